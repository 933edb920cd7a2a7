#include "event/number_text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "event/pow10.h"

namespace quillvane {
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

namespace {

// Whether the literal, whose first significant digit stands at 10^h, is
// already written in the notation. Positional (h from -5 to 15): a fraction
// without an exponent or trailing zeros (JSON allows no leading zeros before
// it). Otherwise one digit, its fraction without trailing zeros, and an
// exponent as programs print it: 'e', its sign, no leading zeros.
inline bool in_notation(const NumberLiteral& n, int64_t h) {
  const char* e = n.digits_end;
  if (h >= -5 && h <= 15) return e == n.end && e > n.point && e[-1] != '0';
  return n.point == n.digits + 1 && *n.digits != '0' && (e == n.point || e[-1] != '0') &&
         e != n.end && e[0] == 'e' && (e[1] == '+' || e[1] == '-') && e[2] != '0';
}

// The literal's own digits in the notation, when they are not already written that way.
size_t rewrite_own_digits(const NumberLiteral& n, const DecimalDigits& d, int h, char* out) {
  char digits[MAX_LITERAL_DIGITS];
  copy_digits(n, d, digits);
  return format_decimal(n.negative, digits, d.count, h, out);
}

}  // namespace

size_t format_number_literal(const NumberLiteral& literal, char* out) {
  const NumberLiteral& n = literal;
  DecimalDigits d;
  double value = 0;
  LiteralText text = read_for_text(n, d, value);
  if (text == LiteralText::SHORTEST) {
    ShortestDecimal shortest = shortest_decimal(value);
    if (d.truncated || !same_decimal(d, shortest)) {
      char digits[MAX_LITERAL_DIGITS];
      int first_place = 0;
      int count = write_shortest(shortest, digits, first_place);
      return format_decimal(n.negative, digits, count, first_place, out);
    }
    // Its own digits after all.
  } else if (text != LiteralText::OWN_DIGITS) {
    return text == LiteralText::ZERO ? zero_text(n.negative, out) : 0;
  }
  // Copied whole when already written in the notation, as programs print most doubles.
  int64_t h = d.q + d.count - 1;
  if (in_notation(n, h)) {
    auto length = static_cast<size_t>(n.end - n.begin);
    copy_short(out, n.begin, length);
    return length;
  }
  return rewrite_own_digits(n, d, static_cast<int>(h), out);
}

}  // namespace quillvane
