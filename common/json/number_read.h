#pragma once
// Reading JSON number literals: the grammar of a literal, its significant
// digits, and its value as an integer or a correctly rounded double.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/json.h"
#include "json/pow10.h"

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
// literal to be its own shortest form, its double for Shortest. Read and
// written in one function, as most numbers of a large document take this way.
enum class LiteralText : uint8_t {
  Zero,       // a signed zero (also what reads as one)
  OwnDigits,  // its own digits are the shortest form of its double
  Shortest,   // the shortest form of its double, unless equal to its own digits
  TooLarge,   // beyond the double range: an error
};

// Defined at the end of this header, always inlined: called out of line
// (the writing of the text is in number_write.cpp) its DecimalDigits goes
// through memory, about a tenth of a kept number's conversion.
// literal_text_from_double takes the rare rest.
__attribute__((always_inline)) inline LiteralText read_literal_for_text(
    const NumberLiteral& literal, DecimalDigits& digits, double& value);

inline bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Whether `c` can start a number literal: a digit or a minus. One look in a
// table rather than two tests: compilers make the second test a branch, and
// in an array of signed numbers the sign is as good as random, so that
// branch mispredicts half the time.
constexpr std::array<bool, 256> make_number_starts() {
  std::array<bool, 256> table{};
  for (int b = '0'; b <= '9'; ++b) table[b] = true;
  table['-'] = true;
  return table;
}
inline constexpr std::array<bool, 256> NUMBER_START = make_number_starts();
inline bool starts_number(char c) {
  return NUMBER_START[static_cast<unsigned char>(c)];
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
// Bit i set when byte i of the sixteen at q is a digit: moved up by 0x50,
// the digits are the only bytes below -118 as signed bytes (0x80 to 0x89).
inline unsigned digit_lanes(const char* q) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
  __m128i moved = _mm_add_epi8(v, _mm_set1_epi8(0x50));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(moved, _mm_set1_epi8(-118))));
}

// Sixteen bytes at a time where SSE2 is there (every x86-64 processor).
// Integer parts mostly need one step.
inline const char* skip_digits(const char* q, const char* end) {
  while (end - q >= 16) {
    unsigned digits = digit_lanes(q);
    if (digits != 0xFFFF) return q + __builtin_ctz(~digits);
    q += 16;
  }
  return skip_digit_words(q, end);
}

// The same for a fraction, thirty-two bytes in the first step: printed
// doubles often have about sixteen fraction digits, and steps of sixteen
// would end after one look or after two about equally often, a branch that
// mispredicts on every other number.
inline const char* skip_fraction_digits(const char* q, const char* end) {
  if (end - q >= 32) {
    uint32_t digits = digit_lanes(q) | digit_lanes(q + 16) << 16;
    if (digits != 0xFFFFFFFF) return q + __builtin_ctz(~digits);
    q += 32;
  }
  return skip_digits(q, end);
}
#else
inline const char* skip_digits(const char* q, const char* end) {
  return skip_digit_words(q, end);
}
inline const char* skip_fraction_digits(const char* q, const char* end) {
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
  if (q == end || !is_digit(*q)) return false;
  q = skip_digits(q, end);
  // A leading zero stands alone ("0", "0.5"; "01" is no number). Tested
  // without a branch on the first digit, which is a zero in about every other
  // printed fraction.
  if ((*n.digits == '0') & (q - n.digits > 1)) return false;
  n.point = q;
  n.integer = true;
  if (q < end && *q == '.') {
    ++q;
    if (q == end || !is_digit(*q)) return false;
    q = skip_fraction_digits(q, end);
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
    // Negated without a branch (the sign of printed exponents is as good as random).
    int64_t negate = -static_cast<int64_t>(exponent_negative);
    n.exponent = (n.exponent ^ negate) - negate;
    n.integer = false;
  }
  n.end = q;
  return true;
}

// Which rule a literal that scan_number refused breaks, and where.
enum class NumberFault : uint8_t {
  None,
  NoDigit,      // no digit after the sign, or no number at all: at its start
  LeadingZero,  // a digit after a leading zero: at that digit (the literal
                // before it, "0" or "-0", is a number)
  Fraction,     // no digit after the decimal point: where it belongs
  Exponent,     // no digit in the exponent: where it belongs
};
struct NumberStop {
  NumberFault fault;
  const char* at;
};

// Out of line: it runs only after a refusal.
__attribute__((noinline, cold)) inline NumberStop find_number_fault(const char* at,
                                                                    const char* end) {
  const char* q = at;
  if (q != end && *q == '-') ++q;
  if (q == end || !is_digit(*q)) return {NumberFault::NoDigit, at};
  if (*q == '0' && end - q > 1 && is_digit(q[1])) return {NumberFault::LeadingZero, q + 1};
  q = skip_digits(q, end);
  if (q != end && *q == '.') {
    ++q;
    if (q == end || !is_digit(*q)) return {NumberFault::Fraction, q};
    q = skip_digits(q, end);
  }
  if (q != end && (*q == 'e' || *q == 'E')) {
    ++q;
    if (q != end && (*q == '+' || *q == '-')) ++q;
    if (q == end || !is_digit(*q)) return {NumberFault::Exponent, q};
  }
  return {NumberFault::None, nullptr};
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

// Whether an integer literal (no leading zeros) lies within the 64-bit
// ranges, from its digit count and, at the ranges' own count (20 digits
// unsigned, 19 negative), its digits compared with the range's end as
// big-endian words: the first two and the last eight, which overlap.
inline bool integer_fits_64_bits(const NumberLiteral& n) {
  auto count = static_cast<size_t>(n.point - n.digits);
  if (count < (n.negative ? 19u : 20u)) return !(n.negative && *n.digits == '0');  // -0: a double
  if (count > (n.negative ? 19u : 20u)) return false;
  const char* largest = n.negative ? "9223372036854775808" : "18446744073709551615";
  auto word = [](const char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
  };
  for (size_t at : {size_t{0}, size_t{8}, count - 8}) {
    uint64_t digits = word(n.digits + at);
    uint64_t limit = word(largest + at);
    if (digits != limit) return digits < limit;
  }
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

// The rest of read_literal_for_text, for a literal that may not be its
// double's shortest form: that double, correctly rounded. Whether the
// literal's own digits are the shortest form after all is the writer's to
// see (format_number_literal), from the double's shortest digits.
LiteralText literal_text_from_double(const NumberLiteral& literal, DecimalDigits& digits,
                                     double& value);

// The literal's places, its digits and the products that read it, inline: a reader that writes
// the numbers as it reads them takes this way for most numbers of a large document.
namespace number_read_detail {

using Uint128 = unsigned __int128;

inline constexpr int MAX_DIGITS = 19;  // 19 decimal digits always fit in 64 bits

// The value of eight digits, the first in the lowest byte, each byte an
// ASCII digit or zero: pairs, then quads, then the whole, each step one
// multiply in every lane (the more significant half times its weight, plus
// the other, lands in the upper part of the lane).
inline uint32_t eight_digits(uint64_t v) {
  v = ((v & 0x0F0F0F0F0F0F0F0Full) * (10 * 0x100 + 1)) >> 8;
  v = ((v & 0x00FF00FF00FF00FFull) * (100 * 0x10000 + 1)) >> 16;
  return static_cast<uint32_t>(((v & 0x0000FFFF0000FFFFull) * (10000 * 0x100000000ull + 1)) >> 32);
}

inline uint64_t load_word(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline constexpr uint64_t SMALL_POWERS[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// m followed by the digits in [p, end). `readable` is the literal's start:
// a short tail is read as the last bytes of the word ending at `end` when
// that word lies inside the literal, its other bytes cleared.
inline uint64_t fold_run(const char* p, const char* end, uint64_t m, const char* readable) {
  while (end - p >= 8) {
    m = m * 100000000 + eight_digits(load_word(p));
    p += 8;
  }
  auto rest = static_cast<size_t>(end - p);
  if (rest == 0) return m;
  if (end - readable >= 8) {
    uint64_t keep = ~uint64_t{0} << (8 * (8 - rest));  // the tail: the highest bytes
    return m * SMALL_POWERS[rest] + eight_digits(load_word(end - 8) & keep);
  }
  for (; p < end; ++p) m = m * 10 + static_cast<unsigned>(*p - '0');
  return m;
}

// Past these exponents every m x 10^q with 1 <= m < 10^19 is too large or reads as zero.
inline constexpr int64_t Q_TOO_LARGE = 309;
inline constexpr int64_t Q_ZERO = -344;
static_assert(pow10::POW10_E_MIN <= Q_ZERO + 1 && pow10::POW10_E_MAX >= Q_TOO_LARGE - 1,
              "the power-of-ten table covers the reader");

inline double with_sign(double magnitude, bool negative) {
  return negative ? -magnitude : magnitude;
}

inline DecimalDigits find_places(const NumberLiteral& n) {
  DecimalDigits d{0, 0, false, 0, nullptr};
  const char* point = n.point;
  const char* first = n.digits;
  if (*first == '0') {  // a JSON integer part starting with 0 is just "0"
    first = point + 1;
    while (first < n.digits_end && *first == '0') ++first;
    if (first >= n.digits_end) return d;  // zero
  }
  // One past the last significant digit; the first digit stops the walk.
  const char* last = n.digits_end;
  while (last[-1] == '0' || last[-1] == '.') --last;
  int64_t count = last - first - (first < point && last > point ? 1 : 0);
  int64_t last_place = last <= point ? point - last : point + 1 - last;
  if (count > MAX_DIGITS) {
    d.truncated = true;
    last_place += count - MAX_DIGITS;
    count = MAX_DIGITS;
  }
  d.count = static_cast<int>(count);
  d.q = n.exponent + last_place;
  d.first = first;
  return d;
}

// The highest i bytes of a word, i from 0 to 8: the last i of the bytes read.
inline constexpr uint64_t HIGH_BYTES[] = {0,
                                          0xFF00000000000000ull,
                                          0xFFFF000000000000ull,
                                          0xFFFFFF0000000000ull,
                                          0xFFFFFFFF00000000ull,
                                          0xFFFFFFFFFF000000ull,
                                          0xFFFFFFFFFFFF0000ull,
                                          0xFFFFFFFFFFFFFF00ull,
                                          ~uint64_t{0}};

#if defined(__SSE2__)
// Bytes 16 to 31 are 0xFF: sixteen bytes read from FAR_SIDE + f select the
// last f of sixteen.
inline constexpr uint8_t FAR_SIDE[32] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The value of sixteen digit values (0 to 9) in the lanes of `v`, the most
// significant first.
inline uint64_t sixteen_lanes_value(__m128i v) {
  // Even bytes are the more significant digit of each pair.
  __m128i pairs =
      _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(v, _mm_set1_epi16(0xFF)), _mm_set1_epi16(10)),
                    _mm_srli_epi16(v, 8));
  __m128i quads = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010000 | 100));
  __m128i eights =
      _mm_madd_epi16(_mm_packs_epi32(quads, quads), _mm_set1_epi32(0x00010000 | 10000));
  auto both = static_cast<uint64_t>(_mm_cvtsi128_si64(eights));
  return (both & 0xFFFFFFFF) * 100000000 + (both >> 32);
}

// The sixteen digits that end at `last`, `fraction` of them (0 to 16) after
// a point and the others one byte lower, with SSE2 (every x86-64 processor):
// one vector of digits, then pairs, quads and eights, each step one
// multiply-add in every lane.
inline uint64_t last_sixteen(const char* last, int64_t fraction, const char* before_point) {
  __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(last - 16));
  __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(before_point - 16));
  __m128i far = _mm_loadu_si128(reinterpret_cast<const __m128i*>(FAR_SIDE + fraction));
  __m128i v = _mm_or_si128(_mm_and_si128(far, after), _mm_andnot_si128(far, before));
  return sixteen_lanes_value(_mm_sub_epi8(v, _mm_set1_epi8('0')));
}

// The value of the last `count` (1 to 16) of the digits that end at `last`,
// `fraction` of them (0 to 16) after a point and the others one byte lower:
// as last_sixteen, the lanes before the first digit cleared. Reads the 17
// bytes before `last`, whatever they are.
inline uint64_t last_digits(const char* last, int64_t fraction, int64_t count) {
  __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(last - 16));
  __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(last - 17));
  __m128i far = _mm_loadu_si128(reinterpret_cast<const __m128i*>(FAR_SIDE + fraction));
  __m128i kept = _mm_loadu_si128(reinterpret_cast<const __m128i*>(FAR_SIDE + count));
  __m128i v = _mm_or_si128(_mm_and_si128(far, after), _mm_andnot_si128(far, before));
  return sixteen_lanes_value(_mm_and_si128(_mm_sub_epi8(v, _mm_set1_epi8('0')), kept));
}
#else
inline uint64_t clamped_bytes(int64_t count) {
  return HIGH_BYTES[count < 0 ? 0 : count > 8 ? 8 : count];
}

// The same a word at a time.
inline uint64_t last_sixteen(const char* last, int64_t fraction, const char* before_point) {
  uint64_t low_mask = clamped_bytes(fraction);
  uint64_t high_mask = clamped_bytes(fraction - 8);
  uint64_t low = (load_word(last - 8) & low_mask) | (load_word(before_point - 8) & ~low_mask);
  uint64_t high = (load_word(last - 16) & high_mask) | (load_word(before_point - 16) & ~high_mask);
  return static_cast<uint64_t>(eight_digits(high)) * 100000000 + eight_digits(low);
}
#endif

// 16 to 19 digits, the usual printed double, without a loop: the last sixteen
// read back from their end, the first one to three from the word at `first`,
// moved to the top of a word. When the point falls among the digits (at
// `point_at` from `first`; `count` when it does not), the bytes on its far
// side come from one byte on. Everything read lies inside the digits.
inline uint64_t fold_long(const char* first, int count, int64_t point_at) {
  bool split = point_at < count;
  const char* last = first + count + (split ? 1 : 0);
  const char* before_point = last - (split ? 1 : 0);  // the last digits, one byte lower
  int64_t fraction = split && count - point_at < 16 ? count - point_at : 16;
  uint64_t after_mask = HIGH_BYTES[8 - (point_at < 8 ? point_at : 8)];
  uint64_t top =
      (load_word(first) & ~after_mask) | (load_word(first + (split ? 1 : 0)) & after_mask);
  int lead = count - 16;  // 0 to 3
  top = top << 1 << (8 * (8 - lead) - 1);
  return eight_digits(top) * 10000000000000000ull + last_sixteen(last, fraction, before_point);
}

// The literal's d.count significant digits from d.first, the point skipped,
// gathered into one number: m of DecimalDigits.
inline uint64_t gather_significant_digits(const NumberLiteral& n, const DecimalDigits& d) {
  const char* first = d.first;
  const char* point = n.point;
  if (d.count >= 16) {
    bool split = first < point && first + d.count > point;  // the point among the digits
    return fold_long(first, d.count, split ? point - first : d.count);
  }
  if (first >= point) return fold_run(first, first + d.count, 0, n.begin);
  // The digits start in the integer part and may go on after the '.'.
  int64_t integer_digits = point - first;
  if (d.count <= integer_digits) return fold_run(first, first + d.count, 0, n.begin);
  const char* fraction = point + 1;
  const char* last = fraction + (d.count - integer_digits);
  if (integer_digits < 8 && d.count >= 8 && n.end - first >= 9) {
    // The first eight digits without the '.': the integer digits from the
    // word at `first`, the rest from the word one byte on.
    uint64_t low = (uint64_t{1} << (8 * integer_digits)) - 1;
    uint64_t v = (load_word(first) & low) | (load_word(first + 1) & ~low);
    return fold_run(first + 9, last, eight_digits(v), n.begin);
  }
  uint64_t m = fold_run(first, point, 0, n.begin);
  return fold_run(fraction, last, m, n.begin);
}

// What one 64 x 128-bit product tells of m x 10^q, m >= 1, Q_ZERO < q < Q_TOO_LARGE.
struct Product {
  bool decided;   // false: a halfway point between two doubles lies too close to tell
  uint64_t bits;  // the double's bits without the sign: 0 when it reads as zero,
                  // infinity's or more when too large
};

inline Product multiply_out(uint64_t m, int64_t q) {
  // X = m' x G, where m' is m shifted to the top of 64 bits and G = 10^q x
  // 2^(125 - r) the scaled power, g - 1 <= G < g. The product U = m' x g is
  // exact (190 bits), so X lies in [U - m', U).
  Product p{true, 0};
  int shift = __builtin_clzll(m);
  uint64_t mn = m << shift;
  int e = static_cast<int>(q);
  pow10::Uint128Parts g = pow10::entry(e);
  Uint128 high = static_cast<Uint128>(mn) * g.high;
  Uint128 low = static_cast<Uint128>(mn) * g.low;
  Uint128 upper = high + (low >> 64);  // U / 2^64, in [2^124, 2^126)
  auto upper_low = static_cast<uint64_t>(low);
  // (U - m' - 1) / 2^64: a borrow when the low 64 bits are at most m'.
  Uint128 lower = upper - (upper_low <= mn ? 1 : 0);

  // The value is X / 2^scale; U has `length` bits (189 or 190).
  int scale = shift + 125 - pow10::floor_log2_pow10(e);
  auto upper_high = static_cast<uint64_t>(upper >> 64);  // at least 2^60
  int length = 64 + 128 - __builtin_clzll(upper_high);
  int exponent = length - 1 - scale;  // of U's leading bit
  if (exponent >= -1022) {
    // 53 bits: the double's last is bit 8 or 9 of U's high word, so the
    // rounding and the distance need only that word and U's low one.
    int last_bit = length - 53 - 128;
    uint64_t half = uint64_t{1} << (last_bit - 1);
    uint64_t rounded = upper_high + half;
    uint64_t mantissa = rounded >> last_bit;
    uint64_t below = rounded & ((uint64_t{1} << last_bit) - 1);  // with U's low word
    // No halfway point in [U - m', U]: the borrow into `lower` reaches the
    // high word only when both words below the last bit are zero.
    if (below == 0 && static_cast<uint64_t>(upper) == 0 && lower != upper) {
      p.decided = false;
      return p;
    }
    // The biased exponent adds onto the mantissa's hidden bit, so a mantissa
    // carried to 2^53 moves the exponent up by one.
    p.bits = mantissa + (static_cast<uint64_t>(exponent + 1022) << 52);
    return p;
  }
  // A subnormal: the double's last bit is the fixed 2^-1074.
  int last_bit = scale - 1074 - 64;
  if (last_bit >= 127) return p;  // X < 2^126 x 2^64 <= half the smallest subnormal
  // Rounded half up at last_bit: the count of halfway points at or below.
  // No halfway point in [U - m', U] means every X there rounds the same.
  Uint128 half = static_cast<Uint128>(1) << (last_bit - 1);
  auto mantissa = static_cast<uint64_t>((upper + half) >> last_bit);
  if (static_cast<uint64_t>((lower + half) >> last_bit) != mantissa) {
    p.decided = false;
    return p;
  }
  p.bits = mantissa;  // a carry into 2^52 gives the smallest normal's bits
  return p;
}

inline constexpr uint64_t INFINITY_BITS = 0x7FF0000000000000ull;

inline double from_bits(uint64_t bits, bool negative) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return with_sign(value, negative);
}

// Whether a decimal m x 10^q (Q_ZERO < q < Q_TOO_LARGE, `below` m's last
// digit, not 0) is the shortest form of the normal double it reads as, up
// to trailing zeros, from the one product that reads it (multiply_out's,
// with U's length taken from its top bit: U / 2^64 lies in [2^124, 2^126)).
// The decimal lies inside the double's rounding interval, so when its last
// digit stands above 10^k (k: the interval is at least 10^k and less than
// 10^(k+1) wide) it is the interval's one multiple of 10^(k+1), the
// shortest form. At 10^k itself it is the shortest when it is also the
// multiple of 10^k nearest to the double and the multiples of ten on either
// side of m lie outside the interval. In units of 2^-59 of the double's last
// place, where the interval's half-width is HALF: d, the decimal less the
// double, from the product, and t, 10^q in (1/10, 1) of that place, from the
// high half of the power of ten (10^q x 2^(125 - floor_log2_pow10(q))); each
// comparison must hold by a margin far above the truncations (t by less than
// 2 units, each multiple of t by less than 10, d by far less than one).
// False also when it cannot tell: a product near a halfway point, powers of
// two (an interval lopsided around the value), subnormals and infinity; the
// caller then asks format_number_literal.
//
// Measured in alternating pairs (scripts/bench.sh's bench_startup_pairs,
// January 2027, AMD EPYC), a whole run without it, every printed double of 16
// or 17 digits written by format_number_literal, took 1.23x as long on
// printed_kept_16mb.json and exponents_kept_16mb.json with stdin the file,
// 1.14x and 1.15x with stdin a pipe.
__attribute__((always_inline)) inline bool decimal_is_shortest(uint64_t m, int64_t q,
                                                               uint64_t below) {
  int shift = __builtin_clzll(m);
  uint64_t mn = m << shift;
  int e = static_cast<int>(q);
  pow10::Uint128Parts g = pow10::entry(e);
  Uint128 upper =
      static_cast<Uint128>(mn) * g.high + ((static_cast<Uint128>(mn) * g.low) >> 64);  // U / 2^64
  auto upper_high = static_cast<uint64_t>(upper >> 64);
  auto upper_low = static_cast<uint64_t>(upper);
  int top = static_cast<int>(upper_high >> 61);  // U has 189 + top bits
  int r = pow10::floor_log2_pow10(e);
  int exponent = 63 + top - shift + r;  // of U's leading bit
  if (exponent < -1022 || exponent > 1023) return false;
  int last_bit = 8 + top;
  uint64_t half = uint64_t{1} << (last_bit - 1);
  uint64_t rounded = upper_high + half;
  uint64_t mantissa = rounded >> last_bit;
  uint64_t rest = rounded & ((uint64_t{1} << last_bit) - 1);
  // Near a halfway point, or a power of two (also after a carry to 2^53).
  if ((rest == 0 && upper_low == 0) || (mantissa & ((uint64_t{1} << 52) - 1)) == 0) return false;
  int exponent2 = exponent - 52;
  int k = pow10::floor_log10_pow2(exponent2);
  // q above k: true; below k: false; at k: the test above.
  // Printed doubles have q at k or one above about equally often, so the
  // test is made either way and the answer picked without a branch. Its
  // comparisons are the sign of a wrapping difference, which compilers keep
  // as arithmetic: as comparisons they become branches, and for q above k
  // (where the test means nothing) those would go either way at random. At
  // k every difference lies far inside the signed range; the shift is kept
  // in range for the other q.
  auto distance = static_cast<int64_t>((rest - half) << (63 - last_bit)) +
                  static_cast<int64_t>(upper_low >> (last_bit + 1));
  uint64_t t = g.high >> ((exponent2 + 2 - r) & 63);
  auto d = static_cast<uint64_t>(distance >> 4);
  auto sign = static_cast<uint64_t>(distance >> 63);  // all ones when negative
  uint64_t magnitude = (d ^ sign) - sign;
  constexpr uint64_t HALF = uint64_t{1} << 58;
  constexpr uint64_t MARGIN = 64;
  auto less = [](uint64_t a, uint64_t b) { return (a - b) >> 63; };
  uint64_t at_k = less(2 * magnitude, t - MARGIN) & less(HALF + MARGIN, below * t - d) &
                  less(HALF + MARGIN, (10 - below) * t + d) & static_cast<uint64_t>(q == k) &
                  static_cast<uint64_t>(m >= 10);
  return (static_cast<uint64_t>(q > k) | at_k) != 0;
}

// Decimal literals of up to this many significant digits that land well inside
// the normal double range are their own shortest round-trip form: two such
// decimals never share a double.
inline constexpr int EXACT_DIGITS = 15;
inline constexpr int64_t EXACT_MAGNITUDE = 300;

}  // namespace number_read_detail

inline LiteralText read_literal_for_text(const NumberLiteral& n, DecimalDigits& d, double& value) {
  using namespace number_read_detail;
  d = find_places(n);
  if (d.count == 0) return LiteralText::Zero;  // whatever its exponent
  int64_t h = d.q + d.count - 1;               // power of ten of the first digit
  if (!d.truncated && d.count <= EXACT_DIGITS && h <= EXACT_MAGNITUDE && h >= -EXACT_MAGNITUDE) {
    return LiteralText::OwnDigits;
  }
  d.m = gather_significant_digits(n, d);
  return literal_text_from_double(n, d, value);
}

}  // namespace quillvane
