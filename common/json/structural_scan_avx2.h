#pragma once
// The structural index (structural_scan_portable.h) with AVX2: the byte
// classes 32 bytes at a time, the UTF-8 check by table lookups on pairs of
// bytes (the lookup algorithm of Keiser and Lemire: three 16-entry tables
// name the errors each pair of neighbouring bytes may show; a byte shuffle
// looks them up), and the prefix XOR of the quotes as one carry-less
// multiplication. Used only where the processor has AVX2, PCLMULQDQ, BMI1
// and BMI2 (all processors with AVX2 but a few) and
// the operating system saves the 256-bit registers.

#include <cpuid.h>
#include <immintrin.h>

#include <cstdint>

#include "json/byte_scan_avx2.h"
#include "json/structural_scan_portable.h"

namespace quillvane {
namespace structural_scan {
namespace avx2 {

inline bool detect() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_PCLMUL) == 0) return false;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
  if ((b & bit_BMI) == 0 || (b & bit_BMI2) == 0) return false;
  return avx2_scan::avx2_usable();
}

inline bool usable() {
  static const bool ok = detect();
  return ok;
}

#define QV_AVX2 __attribute__((target("avx2,pclmul,bmi,bmi2"), always_inline)) inline

QV_AVX2 uint64_t prefix_xor_clmul(uint64_t x) {
  __m128i all_ones = _mm_set1_epi8(-1);
  __m128i product = _mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<int64_t>(x)), all_ones, 0);
  return static_cast<uint64_t>(_mm_cvtsi128_si64(product));
}

QV_AVX2 uint64_t mask_of(__m256i low, __m256i high) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(low)) |
         (uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(high))} << 32);
}

struct Vectors {
  __m256i low, high;
};

QV_AVX2 __m256i is(__m256i v, char c) {
  return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(c));
}

QV_AVX2 __m256i op_bytes(__m256i v) {
  // '[' and ']' are '{' and '}' without bit 5.
  __m256i folded = _mm256_or_si256(v, _mm256_set1_epi8(0x20));
  return _mm256_or_si256(_mm256_or_si256(is(folded, '{'), is(folded, '}')),
                         _mm256_or_si256(is(v, ':'), is(v, ',')));
}

QV_AVX2 __m256i space_bytes(__m256i v) {
  return _mm256_or_si256(_mm256_or_si256(is(v, ' '), is(v, '\t')),
                         _mm256_or_si256(is(v, '\n'), is(v, '\r')));
}

QV_AVX2 ByteClasses classify(Vectors in) {
  ByteClasses c;
  c.quote = mask_of(is(in.low, '"'), is(in.high, '"'));
  c.backslash = mask_of(is(in.low, '\\'), is(in.high, '\\'));
  c.op = mask_of(op_bytes(in.low), op_bytes(in.high));
  c.space = mask_of(space_bytes(in.low), space_bytes(in.high));
  c.non_ascii = mask_of(in.low, in.high);
  __m256i limit = _mm256_set1_epi8(0x20);
  c.control =
      mask_of(_mm256_cmpgt_epi8(limit, in.low), _mm256_cmpgt_epi8(limit, in.high)) & ~c.non_ascii;
  return c;
}

// Moved up by 0x50, the digits are the only bytes below -118 as signed bytes.
QV_AVX2 __m256i digit_bytes(__m256i v) {
  return _mm256_cmpgt_epi8(_mm256_set1_epi8(-118), _mm256_add_epi8(v, _mm256_set1_epi8(0x50)));
}

QV_AVX2 __m256i low_digit_bytes(__m256i v) {
  return _mm256_cmpgt_epi8(_mm256_set1_epi8(-125), _mm256_add_epi8(v, _mm256_set1_epi8(0x50)));
}

QV_AVX2 __m256i exp_letter(__m256i v) {
  return _mm256_cmpeq_epi8(_mm256_or_si256(v, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('e'));
}

QV_AVX2 NumberClasses classify_number_bytes(const char* p) {
  Vectors in{_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32))};
  NumberClasses c;
  c.low_digit = mask_of(low_digit_bytes(in.low), low_digit_bytes(in.high));
  c.digit = mask_of(digit_bytes(in.low), digit_bytes(in.high));
  c.zero = mask_of(is(in.low, '0'), is(in.high, '0'));
  c.minus = mask_of(is(in.low, '-'), is(in.high, '-'));
  c.plus = mask_of(is(in.low, '+'), is(in.high, '+'));
  c.point = mask_of(is(in.low, '.'), is(in.high, '.'));
  c.exp = mask_of(exp_letter(in.low), exp_letter(in.high));
  c.comma = mask_of(is(in.low, ','), is(in.high, ','));
  return c;
}

// ---- UTF-8 by table lookups.

// The input shifted by n bytes, the first n from the end of `prev`.
template <int N>
QV_AVX2 __m256i previous(__m256i input, __m256i prev) {
  return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(prev, input, 0x21), 16 - N);
}

QV_AVX2 __m256i high_nibbles(__m256i v) {
  return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
}

QV_AVX2 __m256i table(char a0, char a1, char a2, char a3, char a4, char a5, char a6, char a7,
                      char a8, char a9, char a10, char a11, char a12, char a13, char a14,
                      char a15) {
  return _mm256_setr_epi8(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a0,
                          a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15);
}

// The errors a pair of bytes can show, one bit each; a pair is wrong when
// the tables of its first byte's nibbles and its second byte's high nibble
// share a bit.
constexpr char TOO_SHORT = 1 << 0;   // lead, then no continuation
constexpr char TOO_LONG = 1 << 1;    // ASCII, then a continuation
constexpr char OVERLONG_3 = 1 << 2;  // E0, 80..9F
constexpr char TOO_LARGE = 1 << 3;   // F4 90..BF, F5.. anything
constexpr char SURROGATE = 1 << 4;   // ED, A0..BF
constexpr char OVERLONG_2 = 1 << 5;  // C0 or C1, continuation
constexpr char TOO_LARGE_1000 = 1 << 6;
constexpr char OVERLONG_4 = 1 << 6;                    // F0, 80..8F
constexpr char TWO_CONTS = static_cast<char>(1 << 7);  // continuation, continuation
constexpr char CARRY = TOO_SHORT | TOO_LONG | TWO_CONTS;

QV_AVX2 __m256i pair_errors(__m256i input, __m256i prev1) {
  __m256i byte_1_high = _mm256_shuffle_epi8(
      table(TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG,
            TWO_CONTS, TWO_CONTS, TWO_CONTS, TWO_CONTS, TOO_SHORT | OVERLONG_2, TOO_SHORT,
            TOO_SHORT | OVERLONG_3 | SURROGATE,
            TOO_SHORT | TOO_LARGE | TOO_LARGE_1000 | OVERLONG_4),
      high_nibbles(prev1));
  constexpr char LARGE = CARRY | TOO_LARGE | TOO_LARGE_1000;
  __m256i byte_1_low =
      _mm256_shuffle_epi8(table(CARRY | OVERLONG_3 | OVERLONG_2 | OVERLONG_4, CARRY | OVERLONG_2,
                                CARRY, CARRY, CARRY | TOO_LARGE, LARGE, LARGE, LARGE, LARGE, LARGE,
                                LARGE, LARGE, LARGE, LARGE | SURROGATE, LARGE, LARGE),
                          _mm256_and_si256(prev1, _mm256_set1_epi8(0x0F)));
  constexpr char CONT = TOO_LONG | OVERLONG_2 | TWO_CONTS;
  __m256i byte_2_high = _mm256_shuffle_epi8(
      table(TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT,
            CONT | OVERLONG_3 | TOO_LARGE_1000 | OVERLONG_4, CONT | OVERLONG_3 | TOO_LARGE,
            CONT | SURROGATE | TOO_LARGE, CONT | SURROGATE | TOO_LARGE, TOO_SHORT, TOO_SHORT,
            TOO_SHORT, TOO_SHORT),
      high_nibbles(input));
  return _mm256_and_si256(_mm256_and_si256(byte_1_high, byte_1_low), byte_2_high);
}

// Errors of 32 bytes after `prev`: the pair errors, and continuations where
// a three- or four-byte sequence needs them (the pair tables let two
// continuations in a row pass; here they must match a lead).
QV_AVX2 __m256i utf8_errors(__m256i input, __m256i prev) {
  __m256i special = pair_errors(input, previous<1>(input, prev));
  __m256i third = _mm256_subs_epu8(previous<2>(input, prev), _mm256_set1_epi8(0xE0 - 0x80));
  __m256i fourth = _mm256_subs_epu8(previous<3>(input, prev), _mm256_set1_epi8(0xF0 - 0x80));
  __m256i must_continue = _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(-128));
  return _mm256_xor_si256(must_continue, special);
}

// Nonzero where the last bytes open a sequence the 32 bytes do not finish.
QV_AVX2 __m256i incomplete(__m256i input) {
  __m256i max =
      _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                       -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1),
                       static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
  return _mm256_subs_epu8(input, max);
}

#undef QV_AVX2

__attribute__((target("avx2,pclmul,bmi,bmi2"))) inline void index_blocks(const char* p,
                                                                         size_t count, State& state,
                                                                         Block* out) {
  __m256i prev = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(state.utf8.last));
  __m256i error = _mm256_setzero_si256();
  for (size_t i = 0; i < count; ++i, p += BLOCK) {
    Vectors in{_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
               _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32))};
    ByteClasses c = classify(in);
    if (c.non_ascii == 0) {
      // A sequence left open before plain ASCII is an error.
      error = _mm256_or_si256(error, incomplete(prev));
    } else {
      error = _mm256_or_si256(error, utf8_errors(in.low, prev));
      error = _mm256_or_si256(error, utf8_errors(in.high, in.low));
    }
    prev = in.high;
    Block& b = out[i];
    find_quotes(c, state, b);
    finish_block(c, prefix_xor_clmul(b.quote), state, b);
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(state.utf8.last), prev);
  if (!_mm256_testz_si256(error, error)) state.utf8.error = true;
}

// checked_number_run, its loop here: the classifier is AVX2 code. Not
// inlined: a caller without AVX2 code generation may not inline it.
__attribute__((target("avx2,pclmul,bmi,bmi2"), noinline)) inline size_t checked_numbers(
    const char* p, const char* end) {
  const char* start = p;
  while (end - p >= static_cast<ptrdiff_t>(BLOCK)) {
    size_t length = checked_number_prefix(classify_number_bytes(p));
    p += length;
    if (length < 16) break;
  }
  return static_cast<size_t>(p - start);
}

// At the end of the text: valid, and no sequence left open.
__attribute__((target("avx2,pclmul,bmi,bmi2"))) inline bool utf8_valid_at_end(const Utf8State& u) {
  __m256i open = incomplete(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(u.last)));
  return !u.error && _mm256_testz_si256(open, open);
}

}  // namespace avx2
}  // namespace structural_scan
}  // namespace quillvane
