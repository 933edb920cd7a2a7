/*
 * Checks the JSON reader and writer mostly by round trip: an input is parsed into a document,
 * encoded again as one line and compared with the expected text. The tables in json_test_tables.h
 * supply accepted, refused and numeric inputs, each with its source line so that a failure points
 * at its row. Other tests go below that path, to the kinds of parsed values, changes to a
 * document's members, the string writer and the formatting of doubles. The tests share no state,
 * so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"
#include "json/json_test_tables.h"
#include "json/json_text.h"
#include "json/number_write.h"

namespace quillvane {
namespace {

using namespace json_test_tables;

// Gives nullopt when the parser refuses the input, so one helper serves accepted and refused cases
// alike. The line is copied into a string because the document ends with this call.
std::optional<std::string> plain_line(std::string_view input) {
  std::optional<JsonDocument> document = parse_json_object(ByteBuffer(input));
  if (!document) return std::nullopt;
  return std::string(encode_json_line(*document).view());
}

TEST(ParseJsonObject, AcceptedInputsAreWrittenInTheLineForm) {
  for (const AcceptedCase& c : accepted_inputs()) {
    SCOPED_TRACE(::testing::Message() << "json_test_tables.h line " << c.line << ": " << c.input);
    std::optional<std::string> line = plain_line(c.input);
    // ASSERT, not EXPECT, because the next check dereferences the optional; the first refused
    // input therefore ends the test, while a wrong line lets the loop go on.
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(*line, c.expected + "\n");
  }
}

TEST(ParseJsonObject, NumbersKeepTheirValueInTheWritersNotation) {
  for (const AcceptedCase& c : number_literals()) {
    SCOPED_TRACE(::testing::Message() << "json_test_tables.h line " << c.line << ": " << c.input);
    std::optional<std::string> line = plain_line("{\"n\":" + c.input + "}");
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(*line, "{\"n\":" + c.expected + "}\n");
    // Inside an array the literal ends at ']' instead of '}', and its text must come out the same.
    std::optional<std::string> nested = plain_line("{\"n\":[" + c.input + "]}");
    ASSERT_TRUE(nested.has_value());
    EXPECT_EQ(*nested, "{\"n\":[" + c.expected + "]}\n");
  }
}

// A number's digits end at the first byte that is not one, wherever that
// byte falls in the run (runs are read up to sixteen bytes at a time): of all
// single bytes, only digits and white space may come before the closing brace.
TEST(ParseJsonObject, DigitRunsEndAtTheFirstOtherByte) {
  // The exponents are negative because their size grows with the digit count: a tiny value is read
  // as zero, but one past the double range is refused.
  for (std::string_view prefix : {"", "-", "0.", "-7.", "1e-", "2E-"}) {
    for (size_t count = 1; count <= 36; ++count) {
      std::string literal(prefix);
      // Cycles through 1 to 9 and so puts no zero in front, which would make the literal invalid;
      // ten digits give 1234567891.
      for (size_t i = 0; i < count; ++i) literal += static_cast<char>('1' + i % 9);
      for (int byte = 0; byte < 256; ++byte) {
        char c = static_cast<char>(byte);
        // A comma, '.', 'e' or second '}' fails too, because here each leaves the text incomplete
        // or with something extra before the last brace.
        bool valid = (c >= '0' && c <= '9') || c == ' ' || c == '\t' || c == '\n' || c == '\r';
        SCOPED_TRACE(::testing::Message() << literal << " then byte " << byte);
        ASSERT_EQ(plain_line("{\"n\":" + literal + c + "}").has_value(), valid);
      }
    }
  }
}

// The written line doesn't show which kind holds a number, so the kinds are checked directly, at
// the largest unsigned and smallest signed values.
TEST(ParseJsonObject, NumberKinds) {
  std::optional<JsonDocument> document = parse_json_object(
      ByteBuffer(R"({"u":18446744073709551615,"s":-9223372036854775808,"z":-0,"d":1.5})"));
  ASSERT_TRUE(document.has_value());
  JsonValue* u = document_find(*document, "u");
  JsonValue* s = document_find(*document, "s");
  JsonValue* z = document_find(*document, "z");
  ASSERT_TRUE(u && s && z);
  EXPECT_EQ(u->kind(), JsonKind::Unsigned);
  EXPECT_EQ(u->u, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(s->kind(), JsonKind::Signed);
  EXPECT_EQ(s->i, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(z->kind(), JsonKind::Double);
  // -0.0 == 0.0 is true, so only the sign bit shows that the minus was kept.
  EXPECT_TRUE(std::signbit(z->d));
}

TEST(ParseJsonObject, RejectedInputs) {
  for (const RejectedCase& c : rejected_inputs()) {
    SCOPED_TRACE(::testing::Message() << "json_test_tables.h line " << c.line << ": " << c.input);
    EXPECT_FALSE(plain_line(c.input).has_value());
  }
}

TEST(ParseJsonObject, HostileNestingIsRefusedWithoutExhaustingTheStack) {
  for (const RejectedCase& c : hostile_nesting()) {
    SCOPED_TRACE(::testing::Message() << "json_test_tables.h line " << c.line);
    EXPECT_FALSE(plain_line(c.input).has_value());
  }
}

TEST(ParseJsonObject, LargeEventIsReadWhole) {
  // 100 MB of text with an escape now and then: no size limit but memory.
  std::string text;
  // Enough for the whole text: the loop adds 38 bytes a turn and overshoots by at most 37, and the
  // tail is 8 more.
  text.reserve(100'000'100);
  text += "{\"big\":\"";
  while (text.size() < 100'000'000) text += "0123456789abcdefghijklmnopqrstuvwxyz\\n";
  text += "\",\"a\":1}";
  std::optional<std::string> line = plain_line(text);
  ASSERT_TRUE(line.has_value());
  // Sorting the members keeps the length, and each newline escape is written back in the same two
  // bytes, so only the final LF is added.
  EXPECT_EQ(line->size(), text.size() + 1);
  EXPECT_EQ(line->substr(0, 14), "{\"a\":1,\"big\":\"");
  EXPECT_EQ(line->substr(line->size() - 7), "yz\\n\"}\n");
}

// The writer's escapes at every offset, alone and in runs, against the byte
// by byte rule; into an empty buffer, so that every escape has to make room.
TEST(WriteJsonString, EscapesEveryByteThatNeedsItAtEveryOffset) {
  auto reference = [](std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out = "\"";
    for (char c : text) {
      auto b = static_cast<uint8_t>(c);
      const char* named = b == '"'    ? "\\\""
                          : b == '\\' ? "\\\\"
                          : b == '\b' ? "\\b"
                          : b == '\f' ? "\\f"
                          : b == '\n' ? "\\n"
                          : b == '\r' ? "\\r"
                          : b == '\t' ? "\\t"
                                      : nullptr;
      if (named != nullptr) {
        out += named;
      } else if (b < 0x20) {
        out += std::string("\\u00") + HEX[b >> 4] + HEX[b & 15];
      } else {
        out += c;
      }
    }
    return out + "\"";
  };
  for (int value = 0; value < 256; ++value) {
    for (size_t pad = 0; pad <= 40; ++pad) {
      // With the closing 'z', the lengths fall on both sides of the writer's 32-byte limit for
      // short texts: a run of 20 after 11 pad bytes makes 32, after 12 it makes 33.
      for (size_t run : {1, 3, 20}) {
        std::string text = std::string(pad, 'a') + std::string(run, static_cast<char>(value)) + "z";
        ByteBuffer out;
        write_json_string(out, text);
        ASSERT_EQ(std::string(out.view()), reference(text))
            << "byte " << value << " after " << pad << ", " << run << " times";
      }
    }
  }
  ByteBuffer out;
  // A default string_view has a null data pointer and must still give the two quotes.
  write_json_string(out, std::string_view());
  EXPECT_EQ(std::string(out.view()), "\"\"");
}

TEST(DocumentMembers, SetFindEraseKeepKeysSortedAndUnique) {
  std::optional<JsonDocument> document = parse_json_object(ByteBuffer(R"({"m":1,"c":2})"));
  ASSERT_TRUE(document.has_value());
  // Covers a key after the present ones, one before them and one already there, whose value is
  // replaced. Erasing an absent key changes nothing.
  document_set(*document, "z", json_bool(true));
  document_set(*document, "a", json_null());
  document_set(*document, "m", arena_string(document->arena, "replaced"));
  document_erase(*document, "c");
  document_erase(*document, "absent");
  EXPECT_EQ(encode_json_line(*document).view(), "{\"a\":null,\"m\":\"replaced\",\"z\":true}\n");
  ASSERT_NE(document_find(*document, "z"), nullptr);
  EXPECT_EQ(document_find(*document, "c"), nullptr);
}

TEST(DocumentMembers, StringsSurviveMovingTheDocument) {
  // Short inputs would sit inside a std::string; the document keeps them on the heap.
  std::optional<JsonDocument> document = parse_json_object(ByteBuffer(R"({"a":"b"})"));
  ASSERT_TRUE(document.has_value());
  // The optional still has a value after this, but a moved-from one, so only `moved` is read.
  JsonDocument moved = std::move(*document);
  EXPECT_EQ(encode_json_line(moved).view(), "{\"a\":\"b\"}\n");
}

TEST(FormatDouble, WritesTheShortestRoundTripDigits) {
  struct Case {
    int line;
    double value;
    std::string expected;
  };
  // Plain notation is expected at 1.5e15 and 1e-5, an exponent at 1e16 and 1e-6. Whole values in
  // plain notation end in ".0", which sets them apart from integers.
  const Case cases[] = {
      {__LINE__, 1.0, "1.0"},
      {__LINE__, -1.0, "-1.0"},
      {__LINE__, 0.0, "0.0"},
      {__LINE__, -0.0, "-0.0"},
      {__LINE__, 100.0, "100.0"},
      {__LINE__, 1e15, "1000000000000000.0"},
      {__LINE__, 1.5e15, "1500000000000000.0"},
      {__LINE__, 1e16, "1e+16"},
      {__LINE__, 1.25e16, "1.25e+16"},
      {__LINE__, 1e-5, "0.00001"},
      {__LINE__, 1.5e-5, "0.000015"},
      {__LINE__, 1e-6, "1e-6"},
      {__LINE__, 0.1 + 0.2, "0.30000000000000004"},
      {__LINE__, 5e-324, "5e-324"},
      {__LINE__, std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {__LINE__, -std::numeric_limits<double>::min(), "-2.2250738585072014e-308"},
      {__LINE__, 123456.789, "123456.789"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "line " << c.line);
    char text[32];
    // The string takes its length from the returned count, so no terminating NUL is needed.
    EXPECT_EQ(std::string(text, format_double(c.value, text)), c.expected);
  }
}

}  // namespace
}  // namespace quillvane
