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
  // Its own digits after all, when the one-product test could not tell.
  if (!d.truncated && same_decimal(d, shortest)) return format_literal_digits(n, d, out);
  char digits[MAX_LITERAL_DIGITS];
  int first_place = 0;
  int count = write_shortest(shortest, digits, first_place);
  return format_decimal(n.negative, digits, count, first_place, out);
}

}  // namespace quillvane
