// Reading a decimal literal as a correctly rounded double without the
// standard library's scan when a quick method decides: the literal's
// significant digits are gathered once (eight at a time), then m x 10^q is
// rounded either with one floating-point operation (both operands exact) or
// from a 64 x 128-bit product with the shared power-of-ten table, whose error
// is bounded; when that bound straddles a halfway point between two doubles,
// std::from_chars converts the literal exactly. For the written text the
// same product also tells how far the literal lies from its double, which is
// enough to see whether the literal is that double's shortest form.

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/number_read.h"
#include "json/number_write.h"
#include "json/pow10.h"

namespace quillvane {
namespace {

using namespace number_read_detail;

// Powers of ten a double holds exactly.
constexpr double EXACT_POWERS[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

}  // namespace

DecimalDigits decimal_places(const NumberLiteral& n) {
  return find_places(n);
}

uint64_t digits_value(const NumberLiteral& n, const DecimalDigits& d) {
  return gather_significant_digits(n, d);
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
  Product p = multiply_out(m, q);
  if (!p.decided) return false;
  out = p.bits >= INFINITY_BITS ? with_sign(HUGE_VAL, negative) : from_bits(p.bits, negative);
  return true;
}

LiteralText literal_text_from_double(const NumberLiteral& n, DecimalDigits& d, double& value) {
  if (!literal_double(n, d, value)) return LiteralText::TooLarge;
  return value == 0 ? LiteralText::Zero : LiteralText::Shortest;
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