// Writing numbers in compact notation: the shortest text that
// reads back as a double (100.0, 1e+16, 1e-6, -0.0), and decimal literals
// written from their own digits when that gives the same text.
//
// Shortest round-trip digits of a double with Giulietti's Schubfach method:
// the two neighbours' midpoints and the value itself are scaled by a 128-bit
// power of ten, rounded to odd, which is exact enough to decide which of at
// most three candidate decimals lie inside the rounding interval. No big
// integers and no digit-by-digit search; one table of 668 entries (11 KB),
// shared with the decimal reader.
// It replaces the standard library's floating-point to_chars, whose tables
// alone would make up half of the smallest program's Windows executable.
//
// Notation: v = c * 2^q; in units of 2^(q-2) the value is cb = 4c and the
// midpoints to its neighbours are cbl and cbr. k is chosen so that 10^k is at
// most the interval's width, so the interval holds at least one multiple of
// 10^k and at most one of 10^(k+1).

#include "json/number_write.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>

#include "json/pow10.h"

namespace quillvane {
namespace {

using pow10::floor_log10_pow2;
using pow10::floor_log10_three_quarters_pow2;
using pow10::floor_log2_pow10;
using pow10::Uint128Parts;
using Uint128 = unsigned __int128;

constexpr int Q_MIN = -1074;  // exponent of the subnormals
constexpr uint64_t C_MIN = uint64_t{1} << 52;

// g * cp / 2^127 rounded to odd: truncated, with the lowest bit set when
// something was cut off. The product is first cut to 2^-63: the excess of g
// over the true power of ten stays below that, so a value that is exactly an
// integer reads as one, while a value that is not lies far enough from one
// (Giulietti's bound) that its cut bits are never all zero.
uint64_t round_to_odd(Uint128Parts g, uint64_t cp) {
  Uint128 product = static_cast<Uint128>(g.high) * cp +
                    ((static_cast<Uint128>(g.low) * cp) >> 64);  // g * cp / 2^64
  uint64_t result = static_cast<uint64_t>(product >> 63);
  bool cut = (static_cast<uint64_t>(product) & ((uint64_t{1} << 63) - 1)) != 0;
  return result | static_cast<uint64_t>(cut);
}

constexpr char DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Digits of m >= 1: floor(log10(m)) is floor(bits * log10(2)) or one less.
int decimal_length(uint64_t m) {
  int bits = 64 - __builtin_clzll(m);
  int guess = (bits * 1233) >> 12;
  return guess + (m >= pow10::POWERS_OF_TEN[guess] ? 1 : 0);
}

// Writes the n digits of m ending at out + n, two at a time; blocks of eight
// are split off first so that the pairs come from 32-bit divisions.
void write_digits(uint64_t m, int n, char* out) {
  char* end = out + n;
  while (m >= 100000000) {
    auto block = static_cast<uint32_t>(m % 100000000);
    m /= 100000000;
    for (int i = 0; i < 4; ++i) {
      std::memcpy(end -= 2, DIGIT_PAIRS + 2 * (block % 100), 2);
      block /= 100;
    }
  }
  auto rest = static_cast<uint32_t>(m);
  while (rest >= 100) {
    std::memcpy(end -= 2, DIGIT_PAIRS + 2 * (rest % 100), 2);
    rest /= 100;
  }
  if (rest >= 10) {
    std::memcpy(end - 2, DIGIT_PAIRS + 2 * rest, 2);
  } else {
    end[-1] = static_cast<char>('0' + rest);
  }
}

}  // namespace

ShortestDecimal shortest_decimal(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  uint64_t fraction = bits & (C_MIN - 1);
  int biased = static_cast<int>((bits >> 52) & 0x7FF);
  uint64_t c = biased == 0 ? fraction : fraction | C_MIN;
  int q = biased == 0 ? Q_MIN : biased - 1075;

  // Midpoints count as inside when c is even: reading rounds half to even.
  bool inclusive = (c & 1) == 0;
  uint64_t cb = c << 2;
  uint64_t cbr = cb + 2;
  uint64_t cbl;
  int k;
  if (c != C_MIN || q == Q_MIN) {
    cbl = cb - 2;
    k = floor_log10_pow2(q);
  } else {
    // At a power of two the gap below is half the gap above.
    cbl = cb - 1;
    k = floor_log10_three_quarters_pow2(q);
  }
  int shift = q + floor_log2_pow10(-k) + 2;
  Uint128Parts g = pow10::entry(-k);
  // The value and the midpoints times 4 / 10^k.
  uint64_t vb = round_to_odd(g, cb << shift);
  uint64_t vbl = round_to_odd(g, cbl << shift);
  uint64_t vbr = round_to_odd(g, cbr << shift);
  uint64_t lower = vbl + (inclusive ? 0 : 1);
  uint64_t upper = vbr - (inclusive ? 0 : 1);

  uint64_t s = vb >> 2;  // the value in units of 10^k, truncated
  uint64_t m;
  int exponent = k;
  // A multiple of 10^(k+1) inside the interval is the shortest; at most one fits.
  uint64_t s_tens = s / 10 * 10;
  bool down_inside = lower <= s_tens << 2;
  bool up_inside = (s_tens + 10) << 2 <= upper;
  if (s_tens != 0 && down_inside != up_inside) {
    m = down_inside ? s_tens : s_tens + 10;
  } else {
    // Otherwise s or s + 1; when both lie inside, the nearer, the even one on a tie.
    down_inside = lower <= s << 2;
    up_inside = (s + 1) << 2 <= upper;
    if (down_inside != up_inside) {
      m = down_inside ? s : s + 1;
    } else {
      uint64_t midpoint = (s << 2) + 2;
      m = vb > midpoint || (vb == midpoint && (s & 1) != 0) ? s + 1 : s;
    }
  }

  return {m, exponent};
}

int write_shortest(ShortestDecimal shortest, char* digits, int& h) {
  uint64_t m = shortest.m;
  int exponent = shortest.k;
  while (m % 10 == 0) {
    m /= 10;
    ++exponent;
  }
  int n = decimal_length(m);
  write_digits(m, n, digits);
  h = exponent + n - 1;
  return n;
}

int shortest_digits(double value, char* digits, int& h) {
  return write_shortest(shortest_decimal(value), digits, h);
}

namespace {

constexpr int MAX_LITERAL_DIGITS = 19;  // the most DecimalDigits holds

// The decimal digits of an exponent below 1000, without a call.
char* write_exponent(char* o, int e) {
  if (e >= 100) {
    *o++ = static_cast<char>('0' + e / 100);
    e %= 100;
    *o++ = static_cast<char>('0' + e / 10);
  } else if (e >= 10) {
    *o++ = static_cast<char>('0' + e / 10);
  }
  *o++ = static_cast<char>('0' + e % 10);
  return o;
}

size_t zero_text(bool negative, char* out) {
  std::memcpy(out, negative ? "-0.0" : "0.0", negative ? 4 : 3);
  return negative ? 4 : 3;
}

// Whether the literal's digits (no trailing zeros) are the same decimal as
// m x 10^k, which may end in zeros.
bool same_decimal(const DecimalDigits& d, ShortestDecimal shortest) {
  int64_t zeros = d.q - shortest.k;
  if (zeros < 0 || zeros >= static_cast<int64_t>(std::size(pow10::POWERS_OF_TEN))) return false;
  return static_cast<unsigned __int128>(d.m) * pow10::POWERS_OF_TEN[zeros] == shortest.m;
}

}  // namespace

void copy_digits(const NumberLiteral& n, const DecimalDigits& d, char* out) {
  size_t count = static_cast<size_t>(d.count);
  if (d.first < n.point) {
    size_t integer_digits = std::min(count, static_cast<size_t>(n.point - d.first));
    copy_short(out, d.first, integer_digits);
    copy_short(out + integer_digits, n.point + 1, count - integer_digits);
  } else {
    copy_short(out, d.first, count);
  }
}

size_t format_decimal(bool negative, const char* digits, int n, int h, char* out) {
  char* o = out;
  if (negative) *o++ = '-';
  if (h >= -5 && h <= 15) {
    if (h >= n - 1) {
      copy_short(o, digits, static_cast<size_t>(n));
      o += n;
      for (int i = 0; i < h - n + 1; ++i) *o++ = '0';
      *o++ = '.';
      *o++ = '0';
    } else if (h >= 0) {
      copy_short(o, digits, static_cast<size_t>(h + 1));
      o += h + 1;
      *o++ = '.';
      copy_short(o, digits + h + 1, static_cast<size_t>(n - h - 1));
      o += n - h - 1;
    } else {
      *o++ = '0';
      *o++ = '.';
      for (int i = 0; i < -h - 1; ++i) *o++ = '0';
      copy_short(o, digits, static_cast<size_t>(n));
      o += n;
    }
  } else {
    *o++ = digits[0];
    if (n >= 2) {
      *o++ = '.';
      copy_short(o, digits + 1, static_cast<size_t>(n - 1));
      o += n - 1;
    }
    *o++ = 'e';
    *o++ = h >= 0 ? '+' : '-';
    o = write_exponent(o, h >= 0 ? h : -h);
  }
  return static_cast<size_t>(o - out);
}

size_t format_double(double value, char* out) {
  bool negative = std::signbit(value);
  if (value == 0) return zero_text(negative, out);
  char digits[20];
  int h = 0;
  int n = shortest_digits(value, digits, h);
  return format_decimal(negative, digits, n, h, out);
}

size_t format_literal_digits(const NumberLiteral& n, const DecimalDigits& d, char* out) {
  int64_t h = d.q + d.count - 1;
  if (literal_in_notation(n, h)) {
    auto length = static_cast<size_t>(n.end - n.begin);
    copy_short(out, n.begin, length);
    return length;
  }
  char digits[MAX_LITERAL_DIGITS];
  copy_digits(n, d, digits);
  return format_decimal(n.negative, digits, d.count, static_cast<int>(h), out);
}

size_t format_literal_value(const NumberLiteral& n, const DecimalDigits& d, double value,
                            char* out) {
  if (value == 0) return zero_text(n.negative, out);
  ShortestDecimal shortest = shortest_decimal(value);
  // Its own digits after all (most literals that copy_printed_shortest
  // cannot tell are).
  if (!d.truncated && same_decimal(d, shortest)) return format_literal_digits(n, d, out);
  char digits[MAX_LITERAL_DIGITS];
  int first_place = 0;
  int count = write_shortest(shortest, digits, first_place);
  return format_decimal(n.negative, digits, count, first_place, out);
}

size_t format_number_literal(const NumberLiteral& literal, char* out) {
  const NumberLiteral& n = literal;
  DecimalDigits d;
  double value = 0;
  switch (read_literal_for_text(n, d, value)) {
    case LiteralText::OwnDigits:
      // Copied whole when already written in the notation, as programs print most doubles.
      if (literal_in_notation(n, d.q + d.count - 1)) {
        auto length = static_cast<size_t>(n.end - n.begin);
        copy_short(out, n.begin, length);
        return length;
      }
      return format_literal_digits(n, d, out);
    case LiteralText::Shortest:
      return format_literal_value(n, d, value, out);
    case LiteralText::Zero:
      return format_literal_value(n, d, 0.0, out);
    case LiteralText::TooLarge:
      break;
  }
  return 0;
}

bool written_as_formatted(const NumberLiteral& literal, const char* text, size_t length) {
  char formatted[32];
  size_t formatted_length = format_number_literal(literal, formatted);
  return formatted_length == length && std::memcmp(formatted, text, length) == 0;
}

}  // namespace quillvane
