#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "event/number_text.h"

namespace quillvane {
namespace {

// The standard library's shortest form, as digits and the first digit's power of ten.
std::string reference_digits(double value, int& h) {
  char text[64];
  auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
  std::string digits;
  const char* s = text;
  for (; s < result.ptr && *s != 'e'; ++s) {
    if (*s >= '0' && *s <= '9') digits += *s;
  }
  h = std::stoi(std::string(s + 1, static_cast<const char*>(result.ptr)));
  return digits;
}

void expect_shortest(double value) {
  int expected_h = 0;
  std::string expected = reference_digits(std::fabs(value), expected_h);
  char digits[20];
  int h = 0;
  int n = shortest_digits(value, digits, h);
  ASSERT_EQ(std::string(digits, static_cast<size_t>(n)), expected) << value;
  ASSERT_EQ(h, expected_h) << value;
}

double from_bits(uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

TEST(ShortestDigits, AgreeWithTheStandardLibrary) {
  std::vector<double> edges = {1.0,
                               0.1,
                               0.3,
                               0.1 + 0.2,
                               1e23,
                               9007199254740993.0,
                               5e-324,
                               1e-323,
                               std::numeric_limits<double>::min(),
                               std::numeric_limits<double>::max(),
                               std::numeric_limits<double>::denorm_min(),
                               2.2250738585072011e-308,
                               7.41e-21,
                               1.7976931348623157e308,
                               123456789012345678.0,
                               0.000001,
                               1e15,
                               1e16,
                               1e21,
                               1e22};
  for (int e = -1074; e <= 1023; ++e) edges.push_back(std::ldexp(1.0, e));  // gaps change here
  for (int e = -323; e <= 308; ++e) {
    double power = std::pow(10.0, e);
    edges.push_back(power);
    edges.push_back(std::nextafter(power, 0.0));
    edges.push_back(std::nextafter(power, 1e308));
  }
  // Integers whose midpoints to their neighbours are multiples of ten: the
  // scaled products are exact there, and an excluded midpoint must stay out.
  for (uint64_t bits :
       {uint64_t{0x43598C8D7D80233F}, uint64_t{0x4396DE78F08BFFBD}, uint64_t{0x4363223EA54043AC},
        uint64_t{0x43C4EC4BC3AAED45}, uint64_t{0x3E60000000000000}}) {
    edges.push_back(from_bits(bits));
  }
  for (double value : edges) expect_shortest(value);

  // Binary exponents near zero, where the powers of ten by which the
  // significand is scaled are exact (or almost) and ties are frequent.
  std::mt19937_64 near_one(11);
  for (int e = -80; e <= 80; ++e) {
    for (int i = 0; i < 200; ++i) {
      uint64_t significand = (near_one() >> 11) | (uint64_t{1} << 52);
      expect_shortest(std::ldexp(static_cast<double>(significand), e - 52));
    }
  }

  std::mt19937_64 random(7);
  for (int i = 0; i < 100000; ++i) {
    uint64_t bits = random() & ~(uint64_t{1} << 63);
    double value = from_bits(bits);
    if (!std::isfinite(value) || value == 0) continue;
    expect_shortest(value);
  }
  // Short decimals and their neighbours, where ties and carries live.
  for (int i = 0; i < 30000; ++i) {
    double value = static_cast<double>(random() % 100000000) *
                   std::pow(10.0, static_cast<int>(random() % 60) - 30);
    if (value == 0) continue;
    expect_shortest(value);
    expect_shortest(std::nextafter(value, 0.0));
    expect_shortest(std::nextafter(value, 1e308));
  }
}

}  // namespace
}  // namespace quillvane
