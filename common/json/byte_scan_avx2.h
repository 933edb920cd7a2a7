#pragma once
// Finding the next byte of a string that needs attention on x86-64: the SSE2
// variant (byte_scan_sse2.h) for the first 32 bytes, where most runs end, and
// AVX2, 32 bytes at a time, for the rest of a longer run when the processor
// and the operating system allow it. Same results as the other variants.
//
// The processor is asked once, on the first run that long (not at start-up:
// a CPUID costs a trip to the hypervisor on a virtual machine).

#include <cpuid.h>
#include <immintrin.h>

#include <cstdint>

#include "json/byte_scan_sse2.h"

namespace quillvane {
namespace avx2_scan {

// AVX2 in the processor, and its 256-bit registers saved by the operating
// system (XCR0 bits 1 and 2).
inline bool detect_avx2() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return false;
  unsigned xcr0_low = 0, xcr0_high = 0;
  __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
  if ((xcr0_low & 6) != 6) return false;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
  return (b & bit_AVX2) != 0;
}

inline bool avx2_usable() {
  static const bool usable = detect_avx2();
  return usable;
}

// The masks of byte_scan_sse2.h, 32 bytes wide.
__attribute__((target("avx2"))) inline unsigned string_special_mask(__m256i v) {
  __m256i special = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('"')),
                                                    _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\'))),
                                    _mm256_cmpgt_epi8(_mm256_set1_epi8(0x20), v));
  return static_cast<unsigned>(_mm256_movemask_epi8(special));
}

__attribute__((target("avx2"))) inline unsigned escape_mask(__m256i v) {
  __m256i control = _mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(0x1F)), v);
  __m256i special = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('"')),
                                                    _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\'))),
                                    control);
  return static_cast<unsigned>(_mm256_movemask_epi8(special));
}

// The first byte of [p, end) marked by `mask_of`, 32 bytes at a time; the
// last partial block is the one ending at `end`, with the bytes already seen
// shifted out. Runs shorter than a block go to the SSE2 variant `shorter`.
// Not inlined: a caller without AVX2 code generation may not inline it.
template <unsigned (*mask_of)(__m256i), const char* (*shorter)(const char*, const char*)>
__attribute__((target("avx2"), noinline)) const char* find_marked(const char* p, const char* end) {
  if (end - p < 32) return shorter(p, end);
  while (end - p >= 32) {
    unsigned mask = mask_of(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    if (mask != 0) return p + __builtin_ctz(mask);
    p += 32;
  }
  if (p == end) return end;
  auto seen = static_cast<unsigned>(32 - (end - p));
  unsigned mask = mask_of(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(end - 32))) >> seen;
  return mask != 0 ? p + __builtin_ctz(mask) : end;
}

inline const char* long_string_special(const char* p, const char* end) {
  return find_marked<string_special_mask, sse2_scan::find_string_special>(p, end);
}

inline const char* long_escape_needed(const char* p, const char* end) {
  return find_marked<escape_mask, sse2_scan::find_escape_needed>(p, end);
}

// One SSE2 block inline; past it, the AVX2 loop when it may run.
template <unsigned (*mask_of)(__m128i), const char* (*sse2)(const char*, const char*),
          const char* (*avx2)(const char*, const char*)>
inline const char* find_marked_first(const char* p, const char* end) {
  if (end - p >= 48) {
    unsigned mask = mask_of(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    if (mask != 0) return p + __builtin_ctz(mask);
    p += 16;
    if (avx2_usable()) return avx2(p, end);
  }
  return sse2(p, end);
}

inline const char* find_string_special(const char* p, const char* end) {
  return find_marked_first<sse2_scan::string_special_mask, sse2_scan::find_string_special,
                           long_string_special>(p, end);
}

inline const char* find_escape_needed(const char* p, const char* end) {
  return find_marked_first<sse2_scan::escape_mask, sse2_scan::find_escape_needed,
                           long_escape_needed>(p, end);
}

// find_string_special for code compiled for AVX2: the 32-byte loop inline,
// its constants kept in registers from one call to the next.
struct InlineStringFinder {
  __attribute__((target("avx2"))) const char* operator()(const char* p, const char* end) const {
    while (end - p >= 32) {
      unsigned mask = string_special_mask(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
      if (mask != 0) return p + __builtin_ctz(mask);
      p += 32;
    }
    return sse2_scan::find_string_special(p, end);
  }
};

// Flattened: the finder is taken into the scan's loop, whose size would
// otherwise have the compiler call it at every stop.
template <typename Scan>
__attribute__((target("avx2"), flatten)) auto scan_with_avx2(Scan& scan) {
  return scan(InlineStringFinder{});
}

// Runs scan(find), `find` being find_string_special in the form best for this
// processor. Where that is the AVX2 loop, the code of `scan` (which must be
// inlined: an always_inline lambda) is compiled for AVX2 as well and takes
// the loop in, rather than calling a finder at every stop.
template <typename Scan>
inline auto with_string_finder(Scan&& scan) {
  if (avx2_usable()) return scan_with_avx2(scan);
  return scan(sse2_scan::find_string_special);
}

}  // namespace avx2_scan
}  // namespace quillvane
