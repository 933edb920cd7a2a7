#pragma once
// Finding the next byte of a string that needs attention, sixteen bytes at a
// time with SSE2 (part of every x86-64 processor). Same results as
// byte_scan_portable.h, which also reads runs shorter than sixteen bytes.

#include <emmintrin.h>

#include <cstdint>

#include "json/byte_scan_portable.h"

namespace quillvane {
namespace sse2_scan {

// Bit i set when byte i of `v` is a quote, a backslash, or below 0x20 or at
// least 0x80 (one signed comparison catches both).
inline unsigned string_special_mask(__m128i v) {
  __m128i special = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
      _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
  return static_cast<unsigned>(_mm_movemask_epi8(special));
}

// Bit i set when byte i of `v` is a quote, a backslash or below 0x20.
inline unsigned escape_mask(__m128i v) {
  __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
  __m128i special = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
      control);
  return static_cast<unsigned>(_mm_movemask_epi8(special));
}

// The first byte of [p, end) marked by `mask_of`, or end. Runs shorter than
// a vector go to the word variant `shorter`; in longer ones the last partial
// vector is the one ending at `end`, with the bytes already seen shifted out.
template <unsigned (*mask_of)(__m128i), const char* (*shorter)(const char*, const char*)>
inline const char* find_marked(const char* p, const char* end) {
  if (end - p < 16) return shorter(p, end);
  while (end - p >= 16) {
    unsigned mask = mask_of(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    if (mask != 0) return p + __builtin_ctz(mask);
    p += 16;
  }
  if (p == end) return end;
  auto seen = static_cast<unsigned>(16 - (end - p));
  unsigned mask = mask_of(_mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16))) >> seen;
  return mask != 0 ? p + __builtin_ctz(mask) : end;
}

inline const char* find_string_special(const char* p, const char* end) {
  return find_marked<string_special_mask, portable_scan::find_string_special>(p, end);
}

inline const char* find_escape_needed(const char* p, const char* end) {
  return find_marked<escape_mask, portable_scan::find_escape_needed>(p, end);
}

// Runs scan(find) with find_string_special (see byte_scan_avx2.h).
template <typename Scan>
inline auto with_string_finder(Scan&& scan) {
  return scan(find_string_special);
}

}  // namespace sse2_scan
}  // namespace quillvane
