#pragma once
// The structural index (structural_scan_portable.h) with the byte classes
// found sixteen bytes at a time with SSE2, part of every x86-64 processor.
// SSE2 has no byte shuffle for the table lookups of a vector UTF-8 check:
// blocks of plain ASCII are passed over whole, the others checked byte by
// byte.

#include <emmintrin.h>

#include <cstdint>

#include "json/structural_scan_portable.h"

namespace quillvane {
namespace structural_scan {
namespace sse2 {

struct Classes16 {
  unsigned quote, backslash, op, space, control, non_ascii;
};

inline Classes16 classify16(__m128i v) {
  auto mask = [](__m128i m) { return static_cast<unsigned>(_mm_movemask_epi8(m)); };
  auto is = [v](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  // '[' and ']' are '{' and '}' without bit 5.
  __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
  __m128i brackets = _mm_or_si128(_mm_cmpeq_epi8(folded, _mm_set1_epi8('{')),
                                  _mm_cmpeq_epi8(folded, _mm_set1_epi8('}')));
  __m128i op = _mm_or_si128(brackets, _mm_or_si128(is(':'), is(',')));
  __m128i space = _mm_or_si128(_mm_or_si128(is(' '), is('\t')), _mm_or_si128(is('\n'), is('\r')));
  // Below 0x20 as a signed byte and not negative: a control byte.
  __m128i below = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  unsigned non_ascii = mask(v);
  return {mask(is('"')), mask(is('\\')),           mask(op),
          mask(space),   mask(below) & ~non_ascii, non_ascii};
}

inline ByteClasses classify_bytes(const char* p) {
  ByteClasses c{};
  for (int i = 0; i < 4; ++i) {
    Classes16 k = classify16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)));
    int shift = 16 * i;
    c.quote |= uint64_t{k.quote} << shift;
    c.backslash |= uint64_t{k.backslash} << shift;
    c.op |= uint64_t{k.op} << shift;
    c.space |= uint64_t{k.space} << shift;
    c.control |= uint64_t{k.control} << shift;
    c.non_ascii |= uint64_t{k.non_ascii} << shift;
  }
  return c;
}

inline void index_blocks(const char* p, size_t count, State& state, Block* out) {
  for (size_t i = 0; i < count; ++i, p += BLOCK) {
    ByteClasses c = classify_bytes(p);
    check_utf8_block(p, c.non_ascii, state.utf8);
    out[i] = block_from_classes(c, state);
  }
}

inline NumberClasses classify_number_bytes(const char* p) {
  NumberClasses c{};
  for (int i = 0; i < 4; ++i) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    auto mask = [](__m128i m) { return static_cast<uint64_t>(_mm_movemask_epi8(m)); };
    auto is = [v](char b) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(b)); };
    // Moved up by 0x50, the digits are the only bytes below -118 as signed bytes.
    __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(0x50)), _mm_set1_epi8(-118));
    __m128i exp = _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8('e'));
    int shift = 16 * i;
    c.digit |= mask(digit) << shift;
    c.zero |= mask(is('0')) << shift;
    c.minus |= mask(is('-')) << shift;
    c.plus |= mask(is('+')) << shift;
    c.point |= mask(is('.')) << shift;
    c.exp |= mask(exp) << shift;
    c.comma |= mask(is(',')) << shift;
    c.low_digit |= mask(_mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(0x50)), _mm_set1_epi8(-125)))
                   << shift;
  }
  return c;
}

inline size_t checked_numbers(const char* p, const char* end) {
  return checked_number_run<classify_number_bytes>(p, end);
}

}  // namespace sse2
}  // namespace structural_scan
}  // namespace quillvane
