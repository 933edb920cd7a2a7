#pragma once
// Reading JSON number literals: the grammar of a literal, its significant
// digits, and its value as an integer or a correctly rounded double.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/json.h"

namespace quillvane {

// The parts of a JSON number literal, as the reader found them.
struct NumberLiteral {
  const char* begin;
  const char* end;
  const char* digits;      // first integer digit
  const char* point;       // end of the integer digits
  const char* digits_end;  // end of the fraction digits (== point without a fraction)
  int64_t exponent;        // as written, saturated far outside the double range
  bool negative;
  bool integer;  // no fraction, no exponent
};

// The significant digits of a literal: m x 10^q, leading zeros skipped and
// trailing zeros moved into q.
struct DecimalDigits {
  uint64_t m;         // the first up to 19 significant digits; 0 for a zero
  int count;          // how many digits m holds
  bool truncated;     // more significant digits follow the 19 in m
  int64_t q;          // power of ten of m's last digit (saturated like the exponent)
  const char* first;  // the literal's first significant digit
};
DecimalDigits decimal_digits(const NumberLiteral& literal);
// The same in two steps: everything but m (left 0), then m.
DecimalDigits decimal_places(const NumberLiteral& literal);
uint64_t digits_value(const NumberLiteral& literal, const DecimalDigits& digits);

// m x 10^q (m >= 1) correctly rounded, with the literal's sign: infinity when
// too large, zero when too small. False when the quick methods cannot decide
// (a product too close to a halfway point); then the caller converts exactly.
bool read_decimal(uint64_t m, int64_t q, bool negative, double& out);

// The literal's double as the reader converts it: false when it is too large
// (an error), signed zero when too small.
bool literal_double(const NumberLiteral& literal, const DecimalDigits& digits, double& out);

// How a fraction or exponent literal is written, and what read_literal_for_text
// reads of it for that: its places always, m unless the places alone show the
// literal to be its own shortest form, its double for SHORTEST. Read and
// written in one function, as most numbers of a large event take this way.
enum class LiteralText : uint8_t {
  ZERO,        // a signed zero (also what reads as one)
  OWN_DIGITS,  // its own digits are the shortest form of its double
  SHORTEST,    // the shortest form of its double, unless equal to its own digits
  TOO_LARGE,   // beyond the double range: an error
};

LiteralText read_literal_for_text(const NumberLiteral& literal, DecimalDigits& digits,
                                  double& value);

inline bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The words below are loaded with memcpy: byte 0 is the lowest byte.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "word scanning assumes little endian");

// Index of the lowest byte of `flags` that is not zero (`flags` is not 0).
inline int first_flagged_byte(uint64_t flags) {
  return __builtin_ctzll(flags) / 8;
}

// Moves past a run of decimal digits, eight at a time: in each word, a byte
// is flagged unless its high nibble is 3 and adding 6 leaves it 3 (0x30 to
// 0x39). A carry out of a flagged byte can only disturb the bytes after it,
// so the lowest flag is the first byte that is not a digit.
inline const char* skip_digit_words(const char* q, const char* end) {
  constexpr uint64_t ONES = 0x0101010101010101ull;
  constexpr uint64_t HIGH_NIBBLES = 0xF0 * ONES;
  while (end - q >= 8) {
    uint64_t v;
    std::memcpy(&v, q, 8);
    uint64_t flags =
        ((v & HIGH_NIBBLES) ^ (0x30 * ONES)) | (((v + 0x06 * ONES) & HIGH_NIBBLES) ^ (0x30 * ONES));
    if (flags != 0) return q + first_flagged_byte(flags);
    q += 8;
  }
  while (q < end && is_digit(*q)) ++q;
  return q;
}

#if defined(__SSE2__)
// Sixteen bytes at a time where SSE2 is there (every x86-64 processor):
// moved up by 0x50, the digits are the only bytes below -118 as signed
// bytes (0x80 to 0x89). Printed doubles mostly need one or two steps.
inline const char* skip_digits(const char* q, const char* end) {
  while (end - q >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    __m128i moved = _mm_add_epi8(v, _mm_set1_epi8(0x50));
    auto digits =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(moved, _mm_set1_epi8(-118))));
    if (digits != 0xFFFF) return q + __builtin_ctz(~digits);
    q += 16;
  }
  return skip_digit_words(q, end);
}
#else
inline const char* skip_digits(const char* q, const char* end) {
  return skip_digit_words(q, end);
}
#endif

// How many of the four bytes at q are digits before the first that is not
// (4 when all are), flagged as in skip_digit_words.
inline int leading_digits_of_four(const char* q) {
  uint32_t v;
  std::memcpy(&v, q, 4);
  uint32_t flags =
      ((v & 0xF0F0F0F0u) ^ 0x30303030u) | (((v + 0x06060606u) & 0xF0F0F0F0u) ^ 0x30303030u);
  return flags == 0 ? 4 : __builtin_ctz(flags) / 8;
}

// The value of 1 to 3 digits at q (exponents, mostly), without a loop: moved
// to the top of a word, then pairs and the whole, as the digits of a
// literal's value are.
inline int64_t small_digits_value(const char* q, int count) {
  uint32_t v;
  std::memcpy(&v, q, 4);
  v = (v & 0x0F0F0F0Fu) << (8 * (4 - count));
  v = (v * 10 + (v >> 8)) & 0x00FF00FFu;  // bytes 0 and 2: two digits each
  return (v & 0xFF) * 100 + (v >> 16);
}

// Checks the JSON number grammar at `at` (the literal ends where it stops
// holding, at the latest at `end`) and fills in the literal's parts; n.end is
// the byte after it.
inline bool scan_number(const char* at, const char* end, NumberLiteral& n) {
  const char* q = at;
  n.begin = q;
  n.negative = *q == '-';
  if (n.negative) ++q;
  n.digits = q;
  if (q < end && *q == '0') {
    ++q;
  } else if (q < end && is_digit(*q)) {
    q = skip_digits(q, end);
  } else {
    return false;
  }
  n.point = q;
  n.integer = true;
  if (q < end && *q == '.') {
    ++q;
    if (q == end || !is_digit(*q)) return false;
    q = skip_digits(q, end);
    n.integer = false;
  }
  n.digits_end = q;
  n.exponent = 0;
  if (q < end && (*q == 'e' || *q == 'E')) {
    ++q;
    bool exponent_negative = false;
    if (q < end && (*q == '+' || *q == '-')) exponent_negative = *q++ == '-';
    if (q == end || !is_digit(*q)) return false;
    int count = end - q >= 4 ? leading_digits_of_four(q) : 4;
    if (count < 4) {
      n.exponent = small_digits_value(q, count);
      q += count;
    } else {
      for (; q < end && is_digit(*q); ++q) {
        if (n.exponent < 1'000'000'000) n.exponent = n.exponent * 10 + (*q - '0');  // saturates
      }
    }
    if (exponent_negative) n.exponent = -n.exponent;
    n.integer = false;
  }
  n.end = q;
  return true;
}

// Power of ten of the first significant digit (the value is d.ddd x 10^h), for
// telling overflow from underflow when a literal is out of the double range.
inline int64_t decimal_magnitude(const NumberLiteral& n) {
  const char* first = n.digits;
  while (first < n.digits_end && (*first == '0' || *first == '.')) ++first;
  if (first < n.point) return (n.point - first - 1) + n.exponent;
  return -(first - n.point) + n.exponent;
}

inline bool double_value(const NumberLiteral& n, JsonValue& out) {
  double value = 0;
  if (!literal_double(n, decimal_digits(n), value)) return false;
  out = json_double(value);
  return true;
}

// The value of an integer's digits [first, last); `overflow` when it exceeds 64 bits.
inline uint64_t integer_digits_value(const char* first, const char* last, bool& overflow) {
  constexpr size_t SAFE_DIGITS = 19;  // 19 digits always fit in 64 bits
  size_t count = static_cast<size_t>(last - first);
  if (count > SAFE_DIGITS + 1) {
    overflow = true;
    return 0;
  }
  uint64_t value = 0;
  const char* safe_end = first + std::min(count, SAFE_DIGITS);
  for (const char* c = first; c < safe_end; ++c) {
    value = value * 10 + static_cast<unsigned>(*c - '0');
  }
  if (count == SAFE_DIGITS + 1) {
    unsigned last_digit = static_cast<unsigned>(last[-1] - '0');
    overflow = value > (std::numeric_limits<uint64_t>::max() - last_digit) / 10;
    value = value * 10 + last_digit;
  }
  return value;
}

// Integer literals within the 64-bit ranges become integers; everything else
// (fractions, exponents, -0, integers beyond the ranges) a correctly rounded
// double. False when the literal is beyond the double range.
inline bool number_value(const NumberLiteral& n, JsonValue& out) {
  constexpr uint64_t MIN_SIGNED_MAGNITUDE = uint64_t{1} << 63;
  if (n.integer) {
    bool overflow = false;
    uint64_t magnitude = integer_digits_value(n.digits, n.point, overflow);
    if (!overflow && !n.negative) {
      out = json_unsigned(magnitude);
      return true;
    }
    if (!overflow && magnitude != 0 && magnitude <= MIN_SIGNED_MAGNITUDE) {
      out = json_signed(static_cast<int64_t>(0 - magnitude));
      return true;
    }
  }
  return double_value(n, out);
}

// Whether number_value would accept the literal, without converting it unless
// it lies at the edge of the double range: below that any literal reads
// (too small ones as zero), above it none does.
inline bool number_in_range(const NumberLiteral& n) {
  constexpr int64_t LARGEST_MAGNITUDE = std::numeric_limits<double>::max_exponent10;  // 308
  // The magnitude is at most the integer part's digit count - 1 + exponent.
  if ((n.point - n.digits) + n.exponent <= LARGEST_MAGNITUDE) return true;
  const char* first = n.digits;
  if (*first == '0') {  // leading zeros of a fraction, or a zero
    while (first < n.digits_end && (*first == '0' || *first == '.')) ++first;
    if (first == n.digits_end) return true;  // zero with any exponent
  }
  int64_t magnitude = decimal_magnitude(n);
  if (magnitude < LARGEST_MAGNITUDE) return true;
  if (magnitude > LARGEST_MAGNITUDE) return false;
  JsonValue value;
  return double_value(n, value);
}

}  // namespace quillvane
