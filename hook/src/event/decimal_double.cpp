// Reading a decimal literal as a correctly rounded double without the
// standard library's scan when a quick method decides: the literal's
// significant digits are gathered once (eight at a time), then m x 10^q is
// rounded either with one floating-point operation (both operands exact) or
// from a 64 x 128-bit product with the shared power-of-ten table, whose error
// is bounded; when that bound straddles a halfway point between two doubles,
// std::from_chars converts the literal exactly.

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "event/number_text.h"
#include "event/pow10.h"

namespace quillvane {
namespace {

using Uint128 = unsigned __int128;

constexpr int MAX_DIGITS = 19;  // 19 decimal digits always fit in 64 bits

// The value of eight ASCII digits, the first in the lowest byte: pairs, then
// quads, then the whole, each step one multiply-add in every lane.
uint32_t eight_digits(uint64_t v) {
  v -= 0x3030303030303030ull;
  v = (v * 10) + (v >> 8);  // each even byte: two digits
  v = (((v & 0x000000FF000000FFull) * 0x000F424000000064ull) +
       (((v >> 16) & 0x000000FF000000FFull) * 0x0000271000000001ull)) >>
      32;
  return static_cast<uint32_t>(v);
}

uint64_t load_word(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

constexpr uint64_t SMALL_POWERS[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// m followed by the digits in [p, end). `readable` is the literal's start:
// a short tail is read as the last bytes of the word ending at `end` when
// that word lies inside the literal, its other bytes taken as zeros.
uint64_t fold_run(const char* p, const char* end, uint64_t m, const char* readable) {
  while (end - p >= 8) {
    m = m * 100000000 + eight_digits(load_word(p));
    p += 8;
  }
  auto rest = static_cast<size_t>(end - p);
  if (rest == 0) return m;
  if (end - readable >= 8) {
    uint64_t keep = ~uint64_t{0} << (8 * (8 - rest));  // the tail: the highest bytes
    uint64_t v = (load_word(end - 8) & keep) | (0x3030303030303030ull & ~keep);
    return m * SMALL_POWERS[rest] + eight_digits(v);
  }
  for (; p < end; ++p) m = m * 10 + static_cast<unsigned>(*p - '0');
  return m;
}

// Powers of ten a double holds exactly.
constexpr double EXACT_POWERS[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Past these exponents every m x 10^q with 1 <= m < 10^19 is too large or reads as zero.
constexpr int64_t Q_TOO_LARGE = 309;
constexpr int64_t Q_ZERO = -344;
static_assert(pow10::POW10_E_MIN <= Q_ZERO + 1 && pow10::POW10_E_MAX >= Q_TOO_LARGE - 1,
              "the power-of-ten table covers the reader");

double with_sign(double magnitude, bool negative) {
  return negative ? -magnitude : magnitude;
}

}  // namespace

DecimalDigits decimal_places(const NumberLiteral& n) {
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

uint64_t digits_value(const NumberLiteral& n, const DecimalDigits& d) {
  const char* first = d.first;
  const char* point = n.point;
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

DecimalDigits decimal_digits(const NumberLiteral& n) {
  DecimalDigits d = decimal_places(n);
  if (d.count != 0) d.m = digits_value(n, d);
  return d;
}

bool read_decimal(uint64_t m, int64_t q, bool negative, double& out) {
  if (q >= Q_TOO_LARGE) {
    out = with_sign(HUGE_VAL, negative);
    return true;
  }
  if (q <= Q_ZERO) {
    out = with_sign(0.0, negative);
    return true;
  }
  // Both m and 10^|q| are doubles: one rounding, the processor's.
  if (m <= (uint64_t{1} << 53) && q >= -22 && q <= 22) {
    double value = static_cast<double>(m);
    value = q >= 0 ? value * EXACT_POWERS[q] : value / EXACT_POWERS[-q];
    out = with_sign(value, negative);
    return true;
  }
  // X = m' x G, where m' is m shifted to the top of 64 bits and G = 10^q x
  // 2^(125 - r) the scaled power, g - 1 <= G < g. The product U = m' x g is
  // exact (190 bits), so X lies in [U - m', U).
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

  // The value is X / 2^scale; U has `length` bits.
  int scale = shift + 125 - pow10::floor_log2_pow10(e);
  int length = 64 + 128 -
               (static_cast<uint64_t>(upper >> 64) != 0
                    ? __builtin_clzll(static_cast<uint64_t>(upper >> 64))
                    : 64 + __builtin_clzll(static_cast<uint64_t>(upper)));
  int exponent = length - 1 - scale;  // of U's leading bit
  // The bit of U that becomes the double's last: 53 bits for a normal
  // result, the fixed 2^-1074 for a subnormal one.
  bool normal = exponent >= -1022;
  int last_bit = (normal ? length - 53 : scale - 1074) - 64;
  if (last_bit >= 127) {  // X < 2^126 x 2^64 <= half the smallest subnormal
    out = with_sign(0.0, negative);
    return true;
  }
  // Rounded half up at last_bit: the count of halfway points at or below.
  // No halfway point in [U - m', U] means every X there rounds the same.
  Uint128 half = static_cast<Uint128>(1) << (last_bit - 1);
  auto mantissa = static_cast<uint64_t>((upper + half) >> last_bit);
  if (static_cast<uint64_t>((lower + half) >> last_bit) != mantissa) return false;
  // The biased exponent adds onto the mantissa's hidden bit, so a mantissa
  // carried to 2^53 moves the exponent up by one.
  uint64_t bits = mantissa + (normal ? static_cast<uint64_t>(exponent + 1022) << 52 : 0);
  if (bits >= 0x7FF0000000000000ull) {
    out = with_sign(HUGE_VAL, negative);
    return true;
  }
  double value;
  std::memcpy(&value, &bits, sizeof value);
  out = with_sign(value, negative);
  return true;
}

bool literal_double(const NumberLiteral& n, const DecimalDigits& d, double& out) {
  if (d.count == 0) {
    out = with_sign(0.0, n.negative);
    return true;
  }
  if (!d.truncated && read_decimal(d.m, d.q, n.negative, out)) return !std::isinf(out);
  double value = 0;
  auto [ptr, ec] = std::from_chars(n.begin, n.end, value);
  if (ptr != n.end) return false;
  if (ec == std::errc::result_out_of_range) {
    // Too large is an error; too small reads as zero with the literal's sign.
    if (d.q + d.count - 1 >= 0) return false;
    value = with_sign(0.0, n.negative);
  } else if (ec != std::errc()) {
    return false;
  }
  out = value;
  return true;
}

}  // namespace quillvane
