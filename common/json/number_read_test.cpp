#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "json/number_read.h"
#include "json/number_write.h"

namespace quillvane {
namespace {

// What the reader made of a fraction or exponent literal before it had its
// own conversion: std::from_chars, too large refused, too small a signed
// zero, then the double's shortest text.
std::optional<std::string> reference_text(const std::string& literal) {
  double value = 0;
  auto [ptr, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  if (ptr != literal.data() + literal.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    if (std::isinf(std::strtod(literal.c_str(), nullptr))) return std::nullopt;
    value = literal[0] == '-' ? -0.0 : 0.0;
  }
  char text[40];
  return std::string(text, format_double(value, text));
}

// The literal is read as in a document, with more input after it; `literal`
// keeps that input, so the result's pointers stay valid.
// When it starts with other input up to a comma, the literal follows that.
NumberLiteral scan(std::string& literal) {
  size_t size = literal.size();
  literal += "]}";
  size_t start = literal.find(',') + 1;  // 0 without a comma
  NumberLiteral n{};
  EXPECT_TRUE(scan_number(literal.data() + start, literal.data() + literal.size(), n)) << literal;
  EXPECT_EQ(n.end, literal.data() + size) << literal;
  return n;
}

// The literal's text as a reader that writes numbers as it reads them
// writes it (a printed double copied when copy_printed_shortest can tell),
// after input that is all digits, which that copy reads but must not take
// for the literal's. It must be what format_number_literal writes alone.
std::optional<std::string> written_text(std::string literal) {
  std::string input = "12345678901234567890," + literal;
  NumberLiteral n = scan(input);
  char text[40];
  size_t length = format_number_literal(n, text);
  char written[40];
  size_t written_length = write_number_literal(n, input.data(), written);
  EXPECT_EQ(std::string(written, written_length), std::string(text, length));
  if (length == 0) return std::nullopt;
  return std::string(text, length);
}

// The literal's value as the reader converts it, for literals of any kind.
std::optional<double> read_value(std::string literal) {
  NumberLiteral n = scan(literal);
  double value = 0;
  if (!literal_double(n, decimal_digits(n), value)) return std::nullopt;
  return value;
}

void expect_as_converted(const std::string& literal) {
  SCOPED_TRACE(literal);
  ASSERT_EQ(written_text(literal), reference_text(literal));
  double expected = 0;
  auto [ptr, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), expected);
  std::optional<double> value = read_value(literal);
  if (ec == std::errc()) {
    ASSERT_TRUE(value.has_value());
    ASSERT_EQ(std::memcmp(&*value, &expected, sizeof expected), 0) << *value << " " << expected;
  }
}

std::string random_digits(std::mt19937_64& random, int count) {
  std::string digits(1, static_cast<char>('1' + random() % 9));
  for (int i = 1; i < count; ++i) digits += static_cast<char>('0' + random() % 10);
  return digits;
}

// d.ddd...e<h>, the way programs print doubles in exponent form.
std::string scientific(const std::string& digits, int h) {
  std::string text = digits.substr(0, 1);
  if (digits.size() > 1) text += "." + digits.substr(1);
  return text + "e" + std::to_string(h);
}

std::string shortest_literal(double value) {
  char text[40];
  char* end = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific).ptr;
  return std::string(text, end);
}

TEST(NumberLiteral, DigitsAreGatheredOnce) {
  struct Case {
    int line;
    std::string literal;
    uint64_t m;
    int count;
    int64_t q;
    bool truncated;
  };
  const Case cases[] = {
      {__LINE__, "0.0", 0, 0, 0, false},
      {__LINE__, "-0.000e-7", 0, 0, 0, false},
      {__LINE__, "1.5", 15, 2, -1, false},
      {__LINE__, "1500.0", 15, 2, 2, false},
      {__LINE__, "0.00120", 12, 2, -4, false},
      {__LINE__, "120e-3", 12, 2, -2, false},
      {__LINE__, "12345678.12345678", 1234567812345678, 16, -8, false},
      {__LINE__, "0.1234567890123456789", 1234567890123456789, 19, -19, false},
      {__LINE__, "1234567890123456789.0", 1234567890123456789, 19, 0, false},
      {__LINE__, "12345678901234567890", 1234567890123456789, 19, 1, false},
      {__LINE__, "12345678901234567891", 1234567890123456789, 19, 1, true},
      {__LINE__, "1.23456789012345678901e5", 1234567890123456789, 19, -13, true},
      {__LINE__, "123456789.01234567890000e-1000000", 1234567890123456789, 19, -1000010, false},
      {__LINE__, "9999999999999999999.9", 9999999999999999999u, 19, 0, true},
      {__LINE__, "0.00000000000000000000000001", 1, 1, -26, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "line " << c.line << ": " << c.literal);
    std::string literal = c.literal;
    NumberLiteral n = scan(literal);
    DecimalDigits d = decimal_digits(n);
    EXPECT_EQ(d.m, c.m);
    EXPECT_EQ(d.count, c.count);
    if (c.count != 0) {
      EXPECT_EQ(d.q, c.q);
    }
    EXPECT_EQ(d.truncated, c.truncated);
    if (c.count != 0 && !c.truncated) {
      char digits[20];
      copy_digits(n, d, digits);
      EXPECT_EQ(std::string(digits, static_cast<size_t>(d.count)), std::to_string(c.m));
    }
  }
}

// Significant digits split by the point at every position, 1 to 21 of them,
// the literal ending right after them or going on with an exponent: the
// first eight are read from two overlapping words when the point falls
// among them.
TEST(NumberLiteral, DigitsSplitByThePointAtEveryPosition) {
  std::mt19937_64 random(5);
  for (int count = 1; count <= 21; ++count) {
    for (int integer_digits = 0; integer_digits <= count; ++integer_digits) {
      for (const char* exponent : {"", "e-3", "E+300"}) {
        std::string digits = random_digits(random, count);
        digits.back() = static_cast<char>('1' + random() % 9);
        std::string literal = integer_digits == 0
                                  ? "0.00" + digits
                                  : digits.substr(0, static_cast<size_t>(integer_digits)) + "." +
                                        digits.substr(static_cast<size_t>(integer_digits)) + "0";
        literal += exponent;
        SCOPED_TRACE(literal);
        std::string buffer = literal;
        NumberLiteral n{};
        ASSERT_TRUE(scan_number(buffer.data(), buffer.data() + buffer.size(), n));
        DecimalDigits d = decimal_digits(n);
        EXPECT_EQ(d.m, std::stoull(digits.substr(0, std::min<size_t>(digits.size(), 19))));
        EXPECT_EQ(d.count, std::min(count, 19));
        EXPECT_EQ(d.truncated, count > 19);
        expect_as_converted(literal);
      }
    }
  }
}

TEST(NumberLiteral, EdgesReadAndWriteAsConverted) {
  const char* const literals[] = {
      // The range's ends and their neighbours.
      "1.7976931348623157e308", "-1.7976931348623157e308", "1.7976931348623158e308",
      "1.7976931348623158079e308", "1.7976931348623159e308", "1.8e308", "1e309", "-1e309",
      "179769313486231580793728971405303415079934132710037826936173778980444968292764750946649"
      "017977587207096330286416692887910943127678604508575012525051938932047734186.0",
      "2.2250738585072014e-308", "2.2250738585072011e-308", "2.2250738585072012e-308",
      "2.225073858507201e-308", "2.2250738585072009e-308", "4.9406564584124654e-324", "4.9e-324",
      "5e-324", "-5e-324", "1e-323", "9.8813129168249309e-324", "2.4703282292062328e-324",
      "2.4703282292062327e-324", "-2.4703282292062327e-324", "2.47032822920623272e-324",
      "2.4703282292062327208828439643411068618252990130716238221279284125033775364e-324",
      "7.4109846876186982e-324", "7.4109846876186981e-324", "1e-400", "-1e-400",
      "1e-99999999999999999999", "1e+99999999999999999999", "0e99999999999999999999",
      "1e-0000000000000000000000000000300",
      // Halfway between two doubles, and just off it.
      "9007199254740993.0", "9007199254740993e0", "9007199254740992.5", "9007199254740994.0",
      "9007199254740995.0", "9007199254740993.00000000000000000001", "18014398509481986.0",
      "18014398509481987.0", "18014398509481989e0", "4503599627370496.5", "4503599627370497.5",
      "1.00000000000000011102230246251565404236316680908203125",
      "1.00000000000000011102230246251565404236316680908203124",
      "1.00000000000000011102230246251565404236316680908203126", "1.0000000000000001110e0",
      "1.0000000000000001111e0", "8.98846567431158e307", "1.797693134862315708e308",
      // Decimal neighbours where one rounding more or less shows.
      "7.3177701707893310e15", "9.0071992547409915e15", "1.8014398509481984e16",
      "2.9802322387695312e-8", "2.9802322387695313e-8", "9.5e-5", "8.41e21", "8.41e+21",
      "5.9604644775390625e-8", "3.0517578125e-5", "0.3", "0.30000000000000004",
      "0.30000000000000005", "0.30000000000000001", "0.1e1", "1234.5e-10", "123456789012345678.0",
      "1.2345678901234567e-300", "1.2345678901234567e-310", "4.35679845e-315",
      // Leading zeros, long literals, exponents with many digits.
      "0.000000000000000000000000000000000000001234567890123456789",
      "0.0000000000000000000000000000000000000012345678901234567890123",
      "1234567890123456789012345678901234567890.0", "0.12345678901234567890123456789e-20",
      "1.0000000000000000000000000000000000000001", "0.99999999999999999999999999999999",
      "1e000000000000000000000000000000000000022", "1.5E+0000000000000000000000000000000000300",
      "123456789012345678901234567890e-330", "0.0e1000000000000"};
  for (const char* literal : literals) {
    expect_as_converted(literal);
    if (literal[0] != '-') expect_as_converted(std::string("-") + literal);
  }
}

// Literals already in the notation's exponent form are copied whole; those
// one character off it (case, sign, leading or trailing zeros, digits before
// the point, too many digits, a magnitude written positionally) are not.
TEST(NumberLiteral, ExponentFormCopiedOnlyWhenInTheNotation) {
  const char* const literals[] = {"7.357653985397383e+247",
                                  "-9.13047657758945e+137",
                                  "2.5297735245159593e-286",
                                  "5e+20",
                                  "-5e-7",
                                  "1e+16",
                                  "1.5e+16",
                                  "4.9e-324",
                                  "1.7976931348623157e+308",
                                  "1e-06",
                                  "1.50e+20",
                                  "15e+20",
                                  "1.5E+20",
                                  "1.5e20",
                                  "0.5e+20",
                                  "1.5e+015",
                                  "9.999e+15",
                                  "1e-5",
                                  "1e+15",
                                  "1.2345678901234567e+300",
                                  "1.23456789012345678e+300",
                                  "1.2345678901234567e-310",
                                  "2.00000000000000001e+100",
                                  "9.9999999999999999e+22",
                                  "1e+400",
                                  "1e-400"};
  for (const char* literal : literals) {
    expect_as_converted(literal);
    if (literal[0] != '-') expect_as_converted(std::string("-") + literal);
  }
}

// Positional literals are copied whole when in the notation: a fraction
// without trailing zeros from 10^-5 to below 10^16; those just outside it
// (one more leading zero, seventeen integer digits, a trailing zero) are
// written anew, from their own digits or their double's.
TEST(NumberLiteral, PositionalFormCopiedOnlyWhenInTheNotation) {
  const char* const literals[] = {"0.26520547174899434",
                                  "-10517.111653922237",
                                  "0.5041231111619717",
                                  "0.050784928024628306",
                                  "300.23481799669366",
                                  "0.1",
                                  "0.00001",
                                  "0.000012345678901234567",
                                  "0.0000123456789012345678",
                                  "0.000001",
                                  "0.0000012345678901234567",
                                  "0.00001234567890123",
                                  "0.0000123456789012",
                                  "1234567890123456.7",
                                  "9007199254740993.5",
                                  "12345678901234567.5",
                                  "1234567890123456789.5",
                                  "1.2345678901234567",
                                  "1.23456789012345678",
                                  "12.345678901234567",
                                  "0.30000000000000004",
                                  "0.30000000000000003",
                                  "0.3000000000000000",
                                  "100.0",
                                  "100.50",
                                  "0.1234567890123456789",
                                  "0.12345678901234567891",
                                  "1.7976931348623157"};
  for (const char* literal : literals) {
    expect_as_converted(literal);
    if (literal[0] != '-') expect_as_converted(std::string("-") + literal);
  }
}

// Programs print a double's shortest form: written from its own digits. Its
// neighbours in the last digit are usually not the shortest form of their
// double: converted and written anew.
TEST(NumberLiteral, PrintedDoublesAndTheirDecimalNeighbours) {
  std::mt19937_64 random(20261214);
  for (int i = 0; i < 60000; ++i) {
    uint64_t bits = random() & ~(uint64_t{1} << 63);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value) || value == 0) continue;
    std::string printed = shortest_literal(value);
    expect_as_converted(printed);
    // As JavaScript and Python print it: positional from 10^-5 to 10^16 or so.
    char plain[40];
    expect_as_converted(std::string(plain, std::to_chars(plain, plain + sizeof plain, value).ptr));
    double near_one = value / std::ldexp(1.0, std::ilogb(value));  // in [1, 2)
    expect_as_converted(
        std::string(plain, std::to_chars(plain, plain + sizeof plain, near_one - 1).ptr));
    size_t e = printed.find('e');
    std::string mantissa = printed.substr(0, e);
    if (mantissa.size() < 3) continue;
    for (int step : {-1, 1}) {
      std::string neighbour = mantissa;
      char& last = neighbour.back();
      if ((step < 0 && last == '0') || (step > 0 && last == '9')) continue;
      last = static_cast<char>(last + step);
      expect_as_converted(neighbour + printed.substr(e));
    }
    // The same digits with a trailing zero or two, and in positional notation near 1.
    expect_as_converted(mantissa + "00" + printed.substr(e));
  }
}

// The reading product also tells whether a literal is its double's shortest
// form: the shortest digits and their neighbours a few units off at the same
// place, for random doubles, doubles near 1 (where ties between two decimals
// can be exact) and the powers of two with the doubles next to them (an
// interval lopsided around the value).
TEST(NumberLiteral, ShortestDigitsAndTheirNeighboursAtTheSamePlace) {
  std::mt19937_64 random(91);
  std::vector<double> values;
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = random() & ~(uint64_t{1} << 63);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (std::isfinite(value) && value != 0) values.push_back(value);
  }
  for (int e = -40; e <= 40; ++e) {
    for (int i = 0; i < 50; ++i) {
      uint64_t significand = (random() >> 11) | (uint64_t{1} << 52);
      values.push_back(std::ldexp(static_cast<double>(significand), e - 52));
    }
  }
  for (int e = -1074; e <= 1023; ++e) {
    double power = std::ldexp(1.0, e);
    for (double value : {power, std::nextafter(power, 0.0), std::nextafter(power, 1e308)}) {
      if (value != 0 && std::isfinite(value)) values.push_back(value);
    }
  }
  for (double value : values) {
    std::string printed = shortest_literal(value);
    size_t e = printed.find('e');
    std::string digits = printed.substr(0, 1) + (e > 2 ? printed.substr(2, e - 2) : "");
    int h = std::stoi(printed.substr(e + 1));
    uint64_t m = std::stoull(digits);
    for (uint64_t near = m > 3 ? m - 3 : 1; near <= m + 3; ++near) {
      std::string text = std::to_string(near);
      expect_as_converted(scientific(text, h + static_cast<int>(text.size() - digits.size())));
    }
  }
}

// 16 to 19 significant digits at every decimal exponent of the double range
// and a little past both ends, in both notations.
TEST(NumberLiteral, RandomLongLiteralsAtEveryExponent) {
  std::mt19937_64 random(1214);
  for (int h = -345; h <= 310; ++h) {
    for (int i = 0; i < 40; ++i) {
      std::string digits = random_digits(random, 16 + static_cast<int>(random() % 4));
      expect_as_converted(scientific(digits, h));
      bool fraction = h < 0 || static_cast<size_t>(h) + 1 < digits.size();
      if (h >= -20 && h <= 20 && fraction) {
        std::string positional =
            h >= 0 ? digits.substr(0, static_cast<size_t>(h) + 1) + "." +
                         digits.substr(static_cast<size_t>(h) + 1) + "0"
                   : "0." + std::string(static_cast<size_t>(-h - 1), '0') + digits;
        expect_as_converted(positional);
      }
    }
  }
}

// Exact decimal digits of a big unsigned integer held in base 10^9, least
// significant limb first.
using BigDecimal = std::vector<uint32_t>;

void multiply(BigDecimal& big, uint64_t factor) {
  unsigned __int128 carry = 0;
  for (uint32_t& limb : big) {
    unsigned __int128 product = static_cast<unsigned __int128>(limb) * factor + carry;
    limb = static_cast<uint32_t>(product % 1000000000);
    carry = product / 1000000000;
  }
  while (carry != 0) {
    big.push_back(static_cast<uint32_t>(carry % 1000000000));
    carry /= 1000000000;
  }
}

std::string decimal_text(const BigDecimal& big) {
  std::string text = std::to_string(big.back());
  for (size_t i = big.size() - 1; i-- > 0;) {
    std::string limb = std::to_string(big[i]);
    text += std::string(9 - limb.size(), '0') + limb;
  }
  return text;
}

// Decimals at and just off the halfway point between two doubles, at every
// binary exponent: the 128-bit product cannot always decide there, and the
// exact conversion must take over.
TEST(NumberLiteral, NearHalfwayPointsAtEveryBinaryExponent) {
  std::mt19937_64 random(77);
  // The midpoint (2c + 1) x 2^p is (2c + 1) x 5^-p x 10^p below 1.
  BigDecimal twos{1};
  BigDecimal fives{1};
  for (int step = 0; step <= 1075; ++step) {
    for (int p : {step, -step}) {
      if (p > 970 || (step == 0 && p < 0)) continue;
      for (int sample = 0; sample < 2; ++sample) {
        uint64_t c = (random() >> 11) | (p == -1075 ? 0 : uint64_t{1} << 52);
        BigDecimal midpoint = p >= 0 ? twos : fives;
        multiply(midpoint, 2 * c + 1);
        std::string digits = decimal_text(midpoint);
        int h = static_cast<int>(digits.size()) - 1 + (p >= 0 ? 0 : p);
        expect_as_converted(scientific(digits, h));
        for (size_t kept : {size_t{16}, size_t{17}, size_t{18}, size_t{19}}) {
          if (digits.size() <= kept) continue;
          std::string below = digits.substr(0, kept);
          expect_as_converted(scientific(below, h));
          std::string above = std::to_string(std::stoull(below) + 1);
          expect_as_converted(scientific(above, h + static_cast<int>(above.size() - kept)));
        }
      }
    }
    multiply(twos, 2);
    multiply(fives, 5);
  }
}

}  // namespace
}  // namespace quillvane
