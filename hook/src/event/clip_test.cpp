#include <gtest/gtest.h>

#include <string>

#include "event/clip.h"
#include "event/enrich.h"
#include "test_support/environment.h"

namespace quillvane {
namespace {

const std::string MARK = "\xE2\x80\xA6";
const std::string E_ACUTE = "\xC3\xA9";        // 2 bytes
const std::string EURO = "\xE2\x82\xAC";       // 3 bytes
const std::string EMOJI = "\xF0\x9F\x98\x80";  // 4 bytes

std::string repeat(const std::string& unit, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// The string value of "s" after clipping a document {"s": text}.
std::string clipped(const std::string& text) {
  std::optional<JsonDocument> document = parse_json_object(ByteBuffer("{\"s\":\"" + text + "\"}"));
  EXPECT_TRUE(document.has_value());
  if (!document) return {};
  clip_long_strings(*document);
  return std::string(document_find(*document, "s")->text());
}

TEST(ClipLongStrings, CutsAtACharacterBoundaryAndAppendsTheMark) {
  struct Case {
    int line;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {__LINE__, "", ""},
      {__LINE__, repeat("a", 2000), repeat("a", 2000)},
      {__LINE__, repeat("a", 2001), repeat("a", 2000) + MARK},
      {__LINE__, repeat("a", 5000), repeat("a", 2000) + MARK},
      // A two-byte character over bytes 1999 and 2000 is dropped whole.
      {__LINE__, repeat("a", 1999) + E_ACUTE + "tail", repeat("a", 1999) + MARK},
      {__LINE__, repeat(E_ACUTE, 1000), repeat(E_ACUTE, 1000)},
      {__LINE__, repeat(E_ACUTE, 1001), repeat(E_ACUTE, 1000) + MARK},
      // Three- and four-byte characters straddling the cut, at each offset.
      {__LINE__, repeat("a", 1998) + EURO + "x", repeat("a", 1998) + MARK},
      {__LINE__, repeat("a", 1999) + EURO + "x", repeat("a", 1999) + MARK},
      {__LINE__, repeat("a", 1997) + EURO + "x", repeat("a", 1997) + EURO + MARK},
      {__LINE__, repeat("a", 1997) + EMOJI + "x", repeat("a", 1997) + MARK},
      {__LINE__, repeat("a", 1999) + EMOJI, repeat("a", 1999) + MARK},
      {__LINE__, repeat("a", 1996) + EMOJI + "x", repeat("a", 1996) + EMOJI + MARK},
      {__LINE__, repeat(EMOJI, 600), repeat(EMOJI, 500) + MARK},
      // Escapes count as the bytes they stand for.
      {__LINE__, repeat("\\n", 2001), repeat("\n", 2000) + MARK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "line " << c.line << ", " << c.text.size() << " bytes");
    std::string result = clipped(c.text);
    EXPECT_EQ(result.size(), c.expected.size());
    EXPECT_TRUE(result == c.expected);
  }
}

// The relay reads with a limit on kept string bytes; clipping must come out
// exactly as if the whole strings had been kept.
TEST(ClipLongStrings, ReadingWithTheKeptLimitClipsTheSame) {
  const std::string texts[] = {
      repeat("a", 2001),
      repeat("a", 1999) + "\\n" + repeat("b", 10),
      repeat("a", 1998) + "\\u00e9\\u00e9" + repeat("b", 10),
      repeat("a", 1997) + "\\ud83d\\ude00" + repeat("b", 10),
      repeat("\\u20ac", 700),
      repeat("\\t", 2000),
      repeat("\\t", 2001),
      repeat("x", 10) + "\\n" + repeat(EMOJI, 1000) + "\\\"",
      repeat("a", 2000) + "\\n",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(1990, 30));
    std::string input = "{\"k\":[\"" + text + "\"],\"" + text + "\":\"" + text + "\"}";
    std::optional<JsonDocument> whole = parse_json_object(ByteBuffer(input));
    std::optional<JsonDocument> limited = parse_json_object(ByteBuffer(input), 2001);
    ASSERT_TRUE(whole && limited);
    clip_long_strings(*whole);
    clip_long_strings(*limited);
    EXPECT_TRUE(encode_json_line(*whole).view() == encode_json_line(*limited).view());
  }
  // Invalid text past the kept part is still refused.
  EXPECT_FALSE(parse_json_object(ByteBuffer("{\"s\":\"" + repeat("a", 3000) + "\x01\"}"), 2001));
  EXPECT_FALSE(parse_json_object(ByteBuffer("{\"s\":\"" + repeat("\\n", 3000) + "\\q\"}"), 2001));
}

TEST(ClipLongStrings, ReachesEveryDepthButNeverKeys) {
  std::string long_text = repeat("x", 2500);
  std::string long_key = repeat("k", 2500);
  std::string input = R"({"a":[1,")" + long_text + R"(",{"b":[[")" + long_text + R"("]]}],")" +
                      long_key + R"(":")" + long_text + R"(","n":null,"short":"ok"})";
  std::optional<JsonDocument> document = parse_json_object(ByteBuffer(input));
  ASSERT_TRUE(document.has_value());
  clip_long_strings(*document);
  std::string cut = repeat("x", 2000) + MARK;
  std::string expected = R"({"a":[1,")" + cut + R"(",{"b":[[")" + cut + R"("]]}],")" + long_key +
                         R"(":")" + cut + R"(","n":null,"short":"ok"})" + "\n";
  EXPECT_TRUE(encode_json_line(*document).view() == expected);
}

TEST(ClipLongStrings, ValuesAddedByEnrichmentAreClippedToo) {
  testing::EnvironmentGuard guard{"TERM_PROGRAM"};
  testing::set_environment("TERM_PROGRAM", repeat("t", 3000));
  std::optional<JsonDocument> document = parse_json_object(ByteBuffer("{}"));
  ASSERT_TRUE(document.has_value());
  enrich_event(*document, "Stop", "claude");
  // A very long cwd set in place of an empty one.
  document_set(*document, "cwd", arena_string(document->arena, "/" + repeat(E_ACUTE, 1500)));
  clip_long_strings(*document);
  EXPECT_TRUE(document_find(*document, "term_program")->text() == repeat("t", 2000) + MARK);
  EXPECT_TRUE(document_find(*document, "cwd")->text() == "/" + repeat(E_ACUTE, 999) + MARK);
}

}  // namespace
}  // namespace quillvane
