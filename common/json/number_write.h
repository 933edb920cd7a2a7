#pragma once
// Writing numbers in compact notation: the shortest text that reads back as a
// double (100.0, 1e+16, 1e-6, -0.0), and decimal literals written from their
// own digits when that gives the same text.

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "json/number_read.h"

namespace quillvane {

// memcpy for a few bytes (a number's text, or a short key), without a call: two overlapping
// fixed-size copies cover any length between their size and twice it.
inline void copy_short(char* out, const char* in, size_t n) {
  if (n >= 16) {
    std::memcpy(out, in, 16);
    std::memcpy(out + n - 16, in + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(out, in, 8);
    std::memcpy(out + n - 8, in + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(out, in, 4);
    std::memcpy(out + n - 4, in + n - 4, 4);
  } else if (n > 0) {  // 1 to 3 bytes (a loop would become a memcpy call)
    out[0] = in[0];
    out[n / 2] = in[n / 2];
    out[n - 1] = in[n - 1];
  }
}

// Shortest text that reads back as `value`. Writes at most 32 bytes to `out`;
// returns the length.
size_t format_double(double value, char* out);

// The same notation for the value digits[0].digits[1..n) x 10^h (no leading or
// trailing zeros in the digits, n >= 1).
size_t format_decimal(bool negative, const char* digits, int n, int h, char* out);

// The shortest digits (no trailing zeros) that read back as the finite,
// non-zero `value`, the nearest such on a choice; h is the power of ten of the
// first digit. Writes at most 17 digits; returns their count.
int shortest_digits(double value, char* digits, int& h);

// The same decimal before its trailing zeros are removed: m x 10^k.
struct ShortestDecimal {
  uint64_t m;
  int k;
};
ShortestDecimal shortest_decimal(double value);
// Its digits and first digit's power of ten, as shortest_digits gives them.
int write_shortest(ShortestDecimal shortest, char* digits, int& h);

// Copies the digits of m out of the literal (skipping its '.'); writes count bytes.
void copy_digits(const NumberLiteral& literal, const DecimalDigits& digits, char* out);

// Whether the literal, whose first significant digit stands at 10^h, is
// already written in the notation. Positional (h from -5 to 15): a fraction
// without an exponent or trailing zeros (JSON allows no leading zeros before
// it). Otherwise one digit, its fraction without trailing zeros, and an
// exponent as programs print it: 'e', its sign, no leading zeros.
inline bool literal_in_notation(const NumberLiteral& n, int64_t h) {
  const char* e = n.digits_end;
  if (h >= -5 && h <= 15) return e == n.end && e > n.point && e[-1] != '0';
  return n.point == n.digits + 1 && *n.digits != '0' && (e == n.point || e[-1] != '0') &&
         e != n.end && e[0] == 'e' && (e[1] == '+' || e[1] == '-') && e[2] != '0';
}

// The literal's own significant digits (its places from decimal_places) in
// the notation: copied whole when it is already written that way. Writes at
// most 32 bytes; returns the length.
size_t format_literal_digits(const NumberLiteral& literal, const DecimalDigits& digits, char* out);
// The literal's text given its double (decimal_digits and literal_double):
// its own digits when they are the double's shortest form, else that form.
size_t format_literal_value(const NumberLiteral& literal, const DecimalDigits& digits, double value,
                            char* out);

// A fraction or exponent literal in compact notation: from its own
// digits when they are the shortest form of its double, else the double's
// shortest form. Writes at most 32 bytes; returns the length, or 0 when the
// literal is too large for a double.
size_t format_number_literal(const NumberLiteral& literal, char* out);

// Whether `text` is what format_number_literal writes for the literal: the
// check of every copy_printed_shortest makes in debug and sanitizer builds.
bool written_as_formatted(const NumberLiteral& literal, const char* text, size_t length);

// Programs print most doubles as their shortest form, positional
// ("-10517.111653922237") or with an exponent ("7.357653985397383e+247"),
// which is also the notation: such a literal is copied as it is, told from
// the others by its shape and, past 15 digits, by one product of its digits
// (read at once as sixteen SSE2 lanes; decimal_is_shortest). Returns the
// length, or 0 when that does not decide: format_number_literal then
// writes the literal. May read the 17 bytes before the literal's last
// digit, which must not lie before `readable`.
#if defined(__SSE2__)
__attribute__((always_inline)) inline size_t copy_printed_shortest(const NumberLiteral& n,
                                                                   const char* readable,
                                                                   char* out) {
  using namespace number_read_detail;
  const char* last = n.digits_end;  // one past the last digit
  int64_t integer_digits = n.point - n.digits;
  int64_t fraction = last - n.point - 1;  // -1 without a fraction
  // "0." or not: about every other printed fraction starts so, and the uses
  // below are arithmetic on it rather than branches (a zero integer part is
  // the one digit '0').
  bool zero_integer = *n.digits == '0';
  auto zero = static_cast<int64_t>(zero_integer);
  // A fraction without trailing zeros (those are rewritten).
  if (fraction < 1 || last[-1] == '0') return 0;
  // How many digits the literal has after a leading "0.", and the power of
  // ten of its first digit (for "0." that of its first significant digit
  // at most: see below).
  int64_t count;
  int64_t h;
  if (last == n.end) {
    // Positional: from 10^-5 to below 10^16.
    if (integer_digits > 16) return 0;
    count = integer_digits - zero + fraction;
    h = integer_digits - 1 - zero;
  } else {
    // One digit before the point, 'e', the sign and no leading zero: 10^16
    // and above, 10^-6 and below.
    if (integer_digits != 1 || zero_integer || last[0] != 'e' ||
        (last[1] != '+' && last[1] != '-') || last[2] == '0') {
      return 0;
    }
    count = 1 + fraction;
    h = n.exponent;
    if (h >= -5 && h <= 15) return 0;
  }
  if (count <= EXACT_DIGITS && h <= EXACT_MAGNITUDE && h >= -EXACT_MAGNITUDE) {
    // At most 15 significant digits: below 10^-5 when the first five after "0." are zeros.
    if (fraction > 5) {
      uint64_t five = 0;
      std::memcpy(&five, n.point + 1, 5);
      if ((five ^ 0x3030303030ull) + static_cast<uint64_t>(!zero_integer) == 0) return 0;
    }
  } else {
    // The significant digits (with the zeros after "0." that lead them) are
    // the last `count`: the top one to three from the integer part, or from
    // the fraction after "0.".
    // More than sixteen fraction digits only after "0." (where count, at
    // most MAX_DIGITS, bounds them).
    if (count > MAX_DIGITS || fraction > 16 + 16 * zero || last - readable < 17) return 0;
    uint64_t m = last_digits(last, fraction < 16 ? fraction : 16, count < 16 ? count : 16);
    // The digits above those sixteen. Printed doubles have at most one (16
    // and 17 digits are about as frequent), added without a branch: the
    // first digit times 10^16 when there are seventeen. Two or three more
    // take a branch that printed doubles never do.
    const char* first = n.digits + 2 * zero;  // past "0." when it leads
    constexpr uint64_t TEN_TO_16 = 10000000000000000ull;
    if (count > 17) {
      m += static_cast<uint64_t>(small_digits_value(first, static_cast<int>(count - 16))) *
           TEN_TO_16;
    } else {
      m +=
          (static_cast<uint64_t>(first[0] - '0') & -static_cast<uint64_t>(count == 17)) * TEN_TO_16;
    }
    // After "0.", at least 10^-5: m at least 10^(fraction - 5); else no bound.
    uint64_t least = pow10::POWERS_OF_TEN[fraction > 5 ? fraction - 5 : 0];
    if (m < (least & -static_cast<uint64_t>(zero))) return 0;
    if (m >= pow10::POWERS_OF_TEN[EXACT_DIGITS] || h > EXACT_MAGNITUDE || h < -EXACT_MAGNITUDE) {
      int64_t q = n.exponent - fraction;
      if (q <= Q_ZERO || q >= Q_TOO_LARGE) return 0;
      if (!decimal_is_shortest(m, q, static_cast<uint64_t>(last[-1] - '0'))) return 0;
    }
  }
  auto length = static_cast<size_t>(n.end - n.begin);
  copy_short(out, n.begin, length);
  // Debug and sanitizer builds: the copy is what format_number_literal writes.
  assert(written_as_formatted(n, out, length));
  return length;
}
#else
// Without SSE2 lanes every literal takes format_number_literal.
inline size_t copy_printed_shortest(const NumberLiteral&, const char*, char*) {
  return 0;
}
#endif

// format_number_literal after copy_printed_shortest, inline: a reader that
// writes numbers as it reads them takes this way for most of a large document.
__attribute__((always_inline)) inline size_t write_number_literal(const NumberLiteral& n,
                                                                  const char* readable, char* out) {
  size_t length = copy_printed_shortest(n, readable, out);
  return length != 0 ? length : format_number_literal(n, out);
}

}  // namespace quillvane
