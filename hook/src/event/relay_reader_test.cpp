#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/memory.h"
#include "base/utf8.h"
#include "event/clip.h"
#include "event/enrich.h"
#include "event/relay_reader.h"
#include "json/json.h"
#include "json/json_test_tables.h"
#include "json/json_text.h"

namespace quillvane {
namespace {

using namespace json_test_tables;

std::optional<std::string> plain_line(std::string_view input) {
  std::optional<JsonDocument> document = parse_json_object(ByteBuffer(input));
  if (!document) return std::nullopt;
  return std::string(encode_json_line(*document).view());
}

// The relay reads with read_event_for_relay; it must accept and refuse the
// same inputs and write the same line as reading the whole document, leaving
// out the members enrichment drops, and clipping it.
std::optional<std::string> clipped_line(std::string_view input) {
  std::optional<JsonDocument> document = parse_json_object(ByteBuffer(input));
  if (!document) return std::nullopt;
  for (std::string_view key : DROPPED_MEMBERS) document_erase(*document, key);
  clip_long_strings(*document);
  return std::string(encode_json_line(*document).view());
}

std::optional<std::string> relay_line(std::string_view input) {
  std::optional<EventDocument> document = read_event_for_relay(ByteBuffer(input));
  if (!document) return std::nullopt;
  clip_long_strings(document->tree);
  return std::string(joined_line(take_event_line(std::move(*document))).view());
}

// The tables of the JSON reader's own tests (common/json/json_test_tables.h):
// the relay's reader accepts and refuses each input as the tree reader does,
// and writes the same line, numbers also inside a container, where it writes
// them its own way.
TEST(ReadEventForRelay, AcceptsRefusesAndWritesAsTheTreeReaderOnItsTables) {
  for (const AcceptedCase& c : accepted_inputs()) {
    SCOPED_TRACE(::testing::Message() << "json_test_tables.h line " << c.line << ": " << c.input);
    ASSERT_TRUE(relay_line(c.input).has_value());
    EXPECT_EQ(relay_line(c.input), clipped_line(c.input));
  }
  for (const AcceptedCase& c : number_literals()) {
    SCOPED_TRACE(::testing::Message() << "json_test_tables.h line " << c.line << ": " << c.input);
    for (const std::string& input : {"{\"n\":" + c.input + "}", "{\"n\":[" + c.input + "]}"}) {
      ASSERT_TRUE(relay_line(input).has_value()) << input;
      EXPECT_EQ(relay_line(input), clipped_line(input)) << input;
    }
  }
  for (const RejectedCase& c : rejected_inputs()) {
    SCOPED_TRACE(::testing::Message() << "json_test_tables.h line " << c.line << ": " << c.input);
    EXPECT_FALSE(relay_line(c.input).has_value());
  }
}

// Of all single bytes after a number's digits, only digits and white space
// may come before the closing brace, kept or in a dropped member.
TEST(ReadEventForRelay, DigitRunsEndAtTheFirstOtherByte) {
  for (std::string_view key : {"n", "tool_response"}) {
    for (std::string_view prefix : {"", "-", "0.", "-7.", "1e-", "2E-"}) {
      for (size_t count = 1; count <= 36; ++count) {
        std::string literal(prefix);
        for (size_t i = 0; i < count; ++i) literal += static_cast<char>('1' + i % 9);
        for (int byte = 0; byte < 256; ++byte) {
          char c = static_cast<char>(byte);
          std::string input = "{\"" + std::string(key) + "\":" + literal + c + "}";
          bool valid = (c >= '0' && c <= '9') || c == ' ' || c == '\t' || c == '\n' || c == '\r';
          SCOPED_TRACE(::testing::Message() << key << ": " << literal << " then byte " << byte);
          ASSERT_EQ(relay_line(input).has_value(), valid);
        }
      }
    }
  }
}

TEST(ReadEventForRelay, HostileNestingIsRefusedWithoutExhaustingTheStack) {
  for (const RejectedCase& c : hostile_nesting()) {
    SCOPED_TRACE(::testing::Message() << "json_test_tables.h line " << c.line);
    EXPECT_FALSE(relay_line(c.input).has_value());
  }
}

TEST(ReadEventForRelay, WritesTheSameLineAsReadingWholeAndClipping) {
  const std::string long_text = std::string(2100, 'x') + "\\n" + std::string(50, 'y');
  const std::string cases[] = {
      // Unsorted and duplicate keys at every depth, long strings everywhere.
      R"({"z":{"b":1,"a":{"d":[{"y":0,"x":1,"y":2}],"c":null},"b":3},"a":[{"k":")" + long_text +
          R"("}],"m":")" + long_text + R"("})",
      R"({"t":{"\u0062":1,"a":2,"b":3}, "s" : [ 1 , 2.50 , -0 , 1e2 , "\u00e9" , true ] })",
      R"({"k":[[[[{"b":[],"a":{}}]]]],"k":{"z":"last"}})",
      R"({"k":{}})",
      R"({"k":[{}]})",
      R"({"tool_response":{"big":")" + long_text + R"("},"cwd":")" + long_text + R"("})",
      "{\"a\":{\"" + long_text + "\":\"" + long_text + "\",\"a\":1}}",
      // The largest member of an unsorted object moves within the line: from
      // the middle, from the end, or it is an earlier duplicate that goes.
      R"({"d":{"z":1,"m":{"c":[1,2,3,"xxxxxxxx"],"b":0},"a":"s"}})",
      R"({"d":{"c":1,"b":2,"a":{"y":[1,2,3,4,5],"x":0}}})",
      R"({"d":{"b":")" + long_text + R"(","a":1,"b":2,"c":[3]}})",
      R"({"d":{"a":[1,2,3,4,5,6],"c":{"k":"v"},"b":[0]}})",
      // Equal keys only: one member is left, and nothing else to move.
      R"({"d":{"a":1,"a":[2]}})",
      // Short members before a container that sorts ahead of them: in arrays
      // of like objects, all of an object's members, equal keys on either
      // side of the container, the next key sorting first, a container after
      // each, nested objects of the same shape, long members, an escaped key,
      // and an object whose text has unused bytes inside.
      R"({"r":[{"id":1,"t":2.5,"samples":[1,2]},{"id":2,"t":-3e+200,"samples":[]}]})",
      R"({"o":{"z":1,"y":"2","a":[1]}})",
      R"({"o":{"t":1,"s":[1],"t":2}})",
      R"({"o":{"t":1,"t":2,"s":{}}})",
      R"({"o":{"s":1,"s":[2]}})",
      R"({"o":{"t":1,"s":[1],"a":2}})",
      R"({"o":{"z":1,"m":[1],"y":2,"b":{"k":1},"c":3}})",
      R"({"o":{"t":1,"s":{"y":1,"x":[2],"w":{"v":0,"u":[]}},"u":3}})",
      R"({"o":{"t":")" + std::string(200, 't') + R"(","s":[1],"r":{"q":1}}})",
      R"({"o":{"u":1,"t":")" + std::string(200, 't') + R"(","v":2,"s":[1]}})",
      R"({"o":{"\u0074\n":1,"s":[1]}})",
      R"({"o":{"n":{"z":1,"a":[1,2,3,4,5,6,7,8]},"m":2,"b":[1]}})",
  };
  for (const std::string& input : cases) {
    SCOPED_TRACE(input.substr(0, 80));
    std::optional<std::string> expected = clipped_line(input);
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(relay_line(input), expected);
  }
  // A large object of unsorted keys holding arrays.
  std::string big = "{\"o\":{";
  for (int i = 3000; i > 0; --i) {
    big += (i == 3000 ? "\"" : ",\"") + std::to_string(i * 7919 % 3001) + "\":[" +
           std::to_string(i) + ",\"v\"]";
  }
  big += "}}";
  EXPECT_EQ(relay_line(big), clipped_line(big));

  // A deep tree whose nested member sorts before a sibling at every level.
  std::string deep = R"({"tree":)";
  for (int level = 40; level > 0; --level) {
    deep += R"({"level":)" + std::to_string(level) + R"(,"note":"n)" + std::to_string(level) +
            R"(","next":)";
  }
  deep += R"("leaf")" + std::string(40, '}') + "}";
  EXPECT_EQ(relay_line(deep), clipped_line(deep));

  // Large enough that input and output pages are given back along the way.
  std::string numbers = R"({"z":1,"n":{"b":[)";
  for (int i = 0; numbers.size() < 24'000'000; ++i) {
    numbers += std::to_string(i) + ",1.5e-7,\"s\",-3,{\"y\":2,\"x\":1},";
  }
  numbers += R"(0],"a":[1e2]},"m":[0.1]})";
  EXPECT_TRUE(relay_line(numbers) == clipped_line(numbers));
}

// Deep trees whose nested member sorts before its siblings: the relay's
// reader moves such a member into place at every level. Each level is drawn
// at random: an unsorted object, one already in order, one whose nested
// member is an earlier duplicate, one of just the nested member, or an array
// with a short or a long element before the nested one. Siblings are short,
// or long (arrays of numbers, never clipped), so that the largest member of
// an object is sometimes the nested one and sometimes a sibling.
TEST(ReadEventForRelay, DeepTreesWithEarlierSortingMembersWriteTheSameLine) {
  std::mt19937_64 random(20261214);
  struct Shape {
    int levels;
    size_t sibling_numbers;  // numbers in a long sibling, 0 for short ones
  };
  const Shape shapes[] = {{1, 0}, {2, 0}, {6, 0}, {30, 0}, {120, 0}, {30, 60'000}};
  for (const Shape& shape : shapes) {
    for (int round = 0; round < 6; ++round) {
      std::string note = "\"n\"";
      if (shape.sibling_numbers != 0) {
        note = "[1";
        for (size_t i = 1; i < shape.sibling_numbers; ++i) note += ",12";
        note += "]";
      }
      std::string text = R"("leaf")";
      for (int level = 0; level < shape.levels; ++level) {
        std::string n = std::to_string(level);
        switch (random() % 7) {
          case 0:
            text = R"({"level":)" + n + R"(,"note":)" + note + R"(,"next":)" + text + "}";
            break;
          case 1:
            text = R"({"a":)" + n + R"(,"next":)" + text + R"(,"z":)" + note + "}";
            break;
          case 2:
            text = R"({"next":{"x":1},"note":)" + note + R"(,"next":)" + text + "}";
            break;
          case 3:
            text = "[" + n + "," + text + "]";
            break;
          case 4:
            text = R"([")" + std::string(1500, 'e') + R"(",)" + text + "]";
            break;
          case 5:
            text = R"({"z":)" + note + R"(,"next":)" + text + "}";
            break;
          default:
            text = R"({"only":)" + text + "}";
            break;
        }
      }
      const std::string inputs[] = {R"({"tree":)" + text + "}",
                                    R"({"z":[)" + text + R"(],"a":{"b":)" + text + "}}"};
      for (const std::string& input : inputs) {
        SCOPED_TRACE(::testing::Message()
                     << shape.levels << " levels, siblings of " << shape.sibling_numbers
                     << " numbers, round " << round << ": " << input.substr(0, 200));
        std::optional<std::string> expected = clipped_line(input);
        ASSERT_TRUE(expected.has_value());
        EXPECT_TRUE(relay_line(input) == expected);  // not printed: megabytes
      }
    }
  }
}

// The line of a large event leaves the heap straight for huge pages; that of
// a smaller one, with the same kept text, grows by steps (base/memory.h).
TEST(ReadEventForRelay, LineOfALargeEventGrowsStraightToHugePages) {
  std::string numbers = "[1";
  while (numbers.size() < 300'000) numbers += ",1.5";
  numbers += "]";
  const struct {
    size_t padding;  // bytes of a top-level string, which stays out of the line
    bool huge;
  } cases[] = {{0, false}, {1 << 20, false}, {9 << 20, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.padding);
    std::string input = R"({"a":)" + numbers + R"(,"z":")" + std::string(c.padding, 'p') + R"("})";
    std::optional<EventDocument> document = read_event_for_relay(ByteBuffer(input));
    ASSERT_TRUE(document.has_value());
    EXPECT_GE(document->encoded.size, numbers.size());
    EXPECT_EQ(document->encoded.capacity >= HUGE_BLOCK_BYTES, c.huge) << document->encoded.capacity;
  }
}

// Objects small and large (sorted by comparisons or by their key prefixes),
// with many equal keys in random order: each key keeps the value of its last
// occurrence, for both readers, at the top level and inside. The reference is a map that every
// member overwrites in input order.
TEST(ReadEventForRelay, LastOfEqualKeysWinsInLargeObjects) {
  // Prefixes of each other, sharing their first eight bytes, with a zero byte
  // (where a shorter key has none), or with bytes above 0x7F once decoded.
  const std::string pool[] = {
      "a",         "ab",          "abc",     "",         "b", "longkey_01", "longkey_02",
      "longkey_0", "longkey_010", "\\u00e9", "\\u00e9z", "Z", "a\\u0000",   "a\\u0000\\u0000b"};
  struct Spelling {
    std::string decoded;
    std::string written;  // in the line
  };
  // Keys with escapes; the others read and are written as they are.
  const std::map<std::string, Spelling> escaped = {
      {"\\u00e9", {"\xC3\xA9", "\xC3\xA9"}},
      {"\\u00e9z", {"\xC3\xA9z", "\xC3\xA9z"}},
      {"a\\u0000", {std::string("a\0", 2), "a\\u0000"}},
      {"a\\u0000\\u0000b", {std::string("a\0\0b", 4), "a\\u0000\\u0000b"}}};
  std::mt19937_64 random(20261214);
  for (size_t count : {5, 16, 17, 40, 300, 3000}) {
    for (int round = 0; round < 4; ++round) {
      std::string members;
      // By decoded key (std::string orders as unsigned bytes): the key as
      // written in the line, and the value.
      std::map<std::string, std::pair<std::string, std::string>> last;
      for (size_t i = 0; i < count; ++i) {
        const std::string& key = pool[random() % std::size(pool)];
        // Values of different lengths, so the writer's largest member varies.
        std::string value = random() % 3 == 0   ? "[" + std::to_string(i) + "]"
                            : random() % 2 == 0 ? std::to_string(i)
                                                : "{\"v\":\"" + std::string(i % 50, 'x') + "\"}";
        if (i != 0) members += ",";
        members += "\"" + key + "\":" + value;
        auto found = escaped.find(key);
        Spelling spelling = found == escaped.end() ? Spelling{key, key} : found->second;
        last[spelling.decoded] = {spelling.written, value};
      }
      std::string expected;
      for (const auto& entry : last) {
        const auto& [written, value] = entry.second;
        expected += (expected.empty() ? "\"" : ",\"") + written + "\":" + value;
      }
      SCOPED_TRACE(::testing::Message() << count << " members, round " << round);
      const std::string inner = "{\"o\":{" + members + "}}";
      EXPECT_EQ(plain_line(inner), "{\"o\":{" + expected + "}}\n");
      EXPECT_EQ(relay_line(inner), "{\"o\":{" + expected + "}}\n");
      const std::string top = "{" + members + "}";
      EXPECT_EQ(plain_line(top), "{" + expected + "}\n");
      EXPECT_EQ(relay_line(top), "{" + expected + "}\n");
    }
  }
}

// A member enrichment drops is only checked by the relay's reader: by every
// input rule, as whole reading checks it, and then left out of the line.
TEST(ReadEventForRelay, DroppedMembersAreCheckedAndLeftOut) {
  const std::string digits_308(308, '9');  // 9.99e307
  const AcceptedCase cases[] = {
      {__LINE__, R"({"tool_response":{"b":[1,2.5,"x\u00e9\n",true,null,{}],"a":-0},"z":1})",
       R"({"z":1})"},
      {__LINE__, "{\"tool_response\":\"caf\xC3\xA9 \\ud83d\\ude00 \\\"q\\\"\",\"z\":1}",
       R"({"z":1})"},
      {__LINE__, R"({"tool_response":12,"transcript_path":"/t.jsonl","z":[1]})", R"({"z":[1]})"},
      {__LINE__, R"({"tool_response":null})", "{}"},
      {__LINE__, R"({"transcript_path":false,"a":{"transcript_path":"kept"}})",
       R"({"a":{"transcript_path":"kept"}})"},
      // Keys compare decoded; only top-level members are dropped.
      {__LINE__, R"({"tool\u005fresponse":[1],"a":1})", R"({"a":1})"},
      {__LINE__, R"({"tool_input":{"tool_response":1},"tool_responses":2})",
       R"({"tool_input":{"tool_response":1},"tool_responses":2})"},
      // Duplicates: every one is dropped; kept members around them stay.
      {__LINE__, R"({"tool_response":1,"a":2,"tool_response":{"x":[3]},"b":4})",
       R"({"a":2,"b":4})"},
      {__LINE__, R"({"b":4,"tool_response":[],"b":5,"tool_response":"s"})", R"({"b":5})"},
      // Numbers: below the double range is zero, not an error; at its edge the
      // literal decides.
      {__LINE__, R"({"tool_response":[1e-400,-1e-400,1e-99999999999999999999,0e99999]})", "{}"},
      {__LINE__, R"({"tool_response":[0.000e400,-0.0e309,0.001e310,100e306,1e308]})", "{}"},
      {__LINE__, R"({"tool_response":[1.7976931348623157e308,-1.7976931348623158e308]})", "{}"},
      {__LINE__, R"({"tool_response":[)" + digits_308 + "," + digits_308 + ".5e0]}", "{}"},
      {__LINE__, R"({"tool_response":[0.)" + digits_308 + "e308]}", "{}"},
      {__LINE__, nested(127, '[', ']', "tool_response"), "{}"},
      {__LINE__, nested(127, '{', '}', "tool_response"), "{}"},
  };
  for (const AcceptedCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "line " << c.line << ": " << c.input.substr(0, 80));
    EXPECT_TRUE(plain_line(c.input).has_value());
    EXPECT_EQ(relay_line(c.input), c.expected + "\n");
    EXPECT_EQ(clipped_line(c.input), c.expected + "\n");
  }
}

TEST(ReadEventForRelay, DroppedMembersFollowEveryInputRule) {
  const std::string digits_309(309, '1');  // with one more digit: 1.1e309
  const RejectedCase cases[] = {
      // Beyond the double range, anywhere in the value.
      {__LINE__, R"({"tool_response":1e309})"},
      {__LINE__, R"({"tool_response":[-1e400]})"},
      {__LINE__, R"({"tool_response":{"a":{"b":[1,1e99999999999]}}})"},
      {__LINE__, R"({"transcript_path":10e308})"},
      {__LINE__, R"({"tool_response":[0.1e310]})"},
      {__LINE__, R"({"tool_response":[1.7976931348623159e308]})"},
      {__LINE__, R"({"tool_response":[-)" + digits_309 + "1]}"},
      {__LINE__, R"({"tool_response":[)" + digits_309 + "0.5]}"},
      // Number grammar.
      {__LINE__, R"({"tool_response":01})"},
      {__LINE__, R"({"tool_response":[1.]})"},
      {__LINE__, R"({"tool_response":[-]})"},
      {__LINE__, R"({"tool_response":[1e+]})"},
      {__LINE__, R"({"tool_response":[NaN]})"},
      {__LINE__, R"({"tool_response":[1,-]})"},
      {__LINE__, R"({"tool_response":[2,-01]})"},
      {__LINE__, R"({"tool_response":[-.5]})"},
      {__LINE__, R"({"tool_response":[--1]})"},
      // The same in a member that is kept.
      {__LINE__, R"({"tool_input":[-]})"},
      {__LINE__, R"({"tool_input":[1,-]})"},
      {__LINE__, R"({"tool_input":[01]})"},
      {__LINE__, R"({"tool_input":[2,-01]})"},
      {__LINE__, R"({"tool_input":[1.]})"},
      {__LINE__, R"({"tool_input":[-.5]})"},
      {__LINE__, R"({"tool_input":[1,1e+]})"},
      {__LINE__, R"({"tool_input":[--1]})"},
      {__LINE__, R"({"tool_input":[1,1e400]})"},
      {__LINE__, R"({"tool_input":[1)"},
      // Strings, values and keys alike.
      {__LINE__, R"({"tool_response":"\x"})"},
      {__LINE__, R"({"tool_response":{"\q":1}})"},
      {__LINE__, R"({"tool_response":["\ud800"]})"},
      {__LINE__, R"({"tool_response":["\udc00\ud800"]})"},
      {__LINE__, R"({"tool_response":["\u12g4"]})"},
      {__LINE__, "{\"tool_response\":[\"\xFF\"]}"},
      {__LINE__, "{\"tool_response\":{\"\xC0\xAF\":1}}"},
      {__LINE__, "{\"tool_response\":\"\xED\xA0\x80\"}"},
      {__LINE__, "{\"tool_response\":\"\xE2\x82\"}"},
      {__LINE__, "{\"tool_response\":\"a\tb\"}"},
      {__LINE__, R"({"tool_response":"open)"},
      {__LINE__, R"({"tool_response":"open\)"},
      // Structure, inside and after the value.
      {__LINE__, R"({"tool_response":})"},
      {__LINE__, R"({"tool_response":[1,]})"},
      {__LINE__, R"({"tool_response":{"a":1,}})"},
      {__LINE__, R"({"tool_response":{"a" 1}})"},
      {__LINE__, R"({"tool_response":[tru]})"},
      {__LINE__, R"({"tool_response":1,})"},
      {__LINE__, R"({"tool_response":1 "a":2})"},
      {__LINE__, R"({"tool_response":1}x)"},
      {__LINE__, R"({"tool_response":[1])"},
      {__LINE__, nested(128, '[', ']', "tool_response")},
      {__LINE__, nested(128, '{', '}', "transcript_path")},
  };
  for (const RejectedCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "line " << c.line << ": " << c.input.substr(0, 80));
    EXPECT_FALSE(plain_line(c.input).has_value());
    EXPECT_FALSE(relay_line(c.input).has_value());
  }
}

// A character outside ASCII at every offset from the string's start, so on
// both sides of the scanners' word and vector edges, after plain text or
// after an escape (from which on the reader moves the decoded text down), in
// a value, a key and a dropped value: accepted exactly when its bytes are
// well-formed UTF-8, and then written as they came. A sequence cut short by
// the end of the input never is.
TEST(ReadEventForRelay, NonAsciiAtEveryOffsetFollowsTheUtf8Rules) {
  const std::string sequences[] = {
      // well-formed: the edges of each length's ranges
      "\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xE2\x82\xAC", "\xED\x9F\xBF", "\xEE\x80\x80",
      "\xF0\x90\x80\x80", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF",
      // overlong, surrogate, above U+10FFFF, stray or cut short by the next byte
      "\xC0\x80", "\xC1\xBF", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xF0\x8F\xBF\xBF",
      "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\x80", "\xBF", "\xFF", "\xC3", "\xE2\x82",
      "\xF0\x9F\x98", "\xE2\x28\xA1"};
  for (const std::string& sequence : sequences) {
    bool valid = is_valid_utf8(sequence);
    for (std::string before : {"", "\\n", "\\u00e9"}) {
      for (size_t pad = 0; pad <= 40; ++pad) {
        std::string text = before + std::string(pad, 'x') + sequence;
        SCOPED_TRACE(::testing::Message() << "text " << ::testing::PrintToString(text));
        std::string value = R"({"k":")" + text + R"(y"})";
        std::string key = R"({"k":{")" + text + R"(y":1}})";
        std::string nested_value = R"({"k":[")" + text + R"(y"]})";
        std::string dropped = R"({"tool_response":")" + text + R"(y","z":1})";
        std::string written = before == "\\u00e9" ? "\xC3\xA9" + text.substr(6) : text;
        EXPECT_EQ(
            relay_line(value),
            valid ? std::optional<std::string>(R"({"k":")" + written + "y\"}\n") : std::nullopt);
        EXPECT_EQ(plain_line(value), relay_line(value));
        EXPECT_EQ(
            relay_line(nested_value),
            valid ? std::optional<std::string>(R"({"k":[")" + written + "y\"]}\n") : std::nullopt);
        EXPECT_EQ(relay_line(key),
                  valid ? std::optional<std::string>(R"({"k":{")" + written + "y\":1}}\n")
                        : std::nullopt);
        EXPECT_EQ(relay_line(dropped),
                  valid ? std::optional<std::string>("{\"z\":1}\n") : std::nullopt);
        EXPECT_FALSE(relay_line(R"({"k":")" + text).has_value());
        EXPECT_FALSE(relay_line(R"({"tool_response":")" + text).has_value());
      }
    }
  }
}

// String values inside containers go from their escaped form straight to the
// line: every escape and character length at every offset from the string's
// start (both sides of the scanners' block edges, the closing quote right
// after it or a block later) and on both sides of the clip point, comes out
// as the whole reader decodes, clips and writes it.
TEST(ReadEventForRelay, EscapedStringsAreWrittenAsDecodedAndClipped) {
  const std::string pieces[] = {"\\\"",
                                "\\\\",
                                "\\/",
                                "\\b",
                                "\\f",
                                "\\n",
                                "\\r",
                                "\\t",
                                "\\u0000",
                                "\\u001F",
                                "\\u001b",
                                "\\u0022",
                                "\\u005c",
                                "\\u002F",
                                "\\u0041",
                                "\\u007f",
                                "\\u0080",
                                "\\u00e9",
                                "\\u07FF",
                                "\\u0800",
                                "\\u20ac",
                                "\\uFFFF",
                                "\\ud83d\\ude00",
                                "\\uDBFF\\uDFFF",
                                "\xC3\xA9",
                                "\xE2\x82\xAC",
                                "\xF0\x9F\x98\x80",
                                "x"};
  std::vector<size_t> pads;
  for (size_t pad = 0; pad <= 70; ++pad) pads.push_back(pad);
  for (size_t pad = CUT_TEXT_BYTES - 8; pad <= CUT_TEXT_BYTES + 2; ++pad) pads.push_back(pad);
  for (const std::string& piece : pieces) {
    for (size_t pad : pads) {
      for (const std::string& after : {std::string(), piece, std::string("\\nyz")}) {
        std::string text = std::string(pad, 'a') + piece + after;
        SCOPED_TRACE(::testing::Message()
                     << "piece " << ::testing::PrintToString(piece) << " after " << pad << ", then "
                     << ::testing::PrintToString(after));
        std::string input = R"({"k":[")" + text + R"(",{"v":")" + text + R"("}]})";
        std::optional<std::string> expected = clipped_line(input);
        ASSERT_TRUE(expected.has_value());
        ASSERT_TRUE(relay_line(input) == expected);  // (no printout of 4 KB lines)
      }
    }
    // Nothing but the piece, up to the clip point and past it: the longest
    // text an escape can stand for (\u0000 becomes six bytes per byte kept).
    for (size_t count : {size_t{1}, CUT_TEXT_BYTES / 4, CUT_TEXT_BYTES / 2, CUT_TEXT_BYTES - 1,
                         CUT_TEXT_BYTES, CUT_TEXT_BYTES + 1}) {
      std::string text;
      for (size_t i = 0; i < count; ++i) text += piece;
      SCOPED_TRACE(::testing::Message()
                   << "piece " << ::testing::PrintToString(piece) << " " << count << " times");
      std::string input = R"({"k":[")" + text + R"("]})";
      std::optional<std::string> expected = clipped_line(input);
      ASSERT_TRUE(expected.has_value());
      ASSERT_TRUE(relay_line(input) == expected);
    }
  }
}

// Every byte value in each of the four places of a \u escape: accepted
// exactly when it is a hex digit (either case), and then standing for the
// value the digits spell, in a value inside a container, a top-level value
// and a dropped one.
TEST(ReadEventForRelay, UnicodeEscapesTakeHexDigitsAndNothingElse) {
  for (int place = 0; place < 4; ++place) {
    for (int value = 0; value < 256; ++value) {
      std::string digits = "0000";
      digits[place] = static_cast<char>(value);
      SCOPED_TRACE(::testing::Message() << "\\u" << ::testing::PrintToString(digits));
      const std::string hex = "0123456789abcdef0123456789ABCDEF";
      size_t digit = value == 0 ? std::string::npos : hex.find(static_cast<char>(value));
      std::string input = R"({"k":["\u)" + digits + R"("],"m":"\u)" + digits + R"("})";
      std::string dropped = R"({"tool_response":"\u)" + digits + R"(","z":1})";
      if (digit == std::string::npos) {
        EXPECT_FALSE(relay_line(input).has_value());
        EXPECT_FALSE(plain_line(input).has_value());
        EXPECT_FALSE(relay_line(dropped).has_value());
        continue;
      }
      auto code_point = static_cast<char32_t>((digit % 16) << (4 * (3 - place)));
      char bytes[4];
      std::string decoded(bytes, encode_utf8(code_point, bytes));
      ByteBuffer form;
      write_json_string(form, decoded);
      std::string written(form.view());
      EXPECT_EQ(relay_line(input), "{\"k\":[" + written + "],\"m\":" + written + "}\n");
      EXPECT_EQ(plain_line(input), relay_line(input));
      EXPECT_EQ(relay_line(dropped), "{\"z\":1}\n");
    }
  }
}

// The one escape decoder behind every way a string is read: the top-level
// value (decoded in place), a value and a key inside a container (written
// straight to the line) and a dropped member's value (only checked). Each
// escape stands for the same character in each, written in the line's form.
TEST(ReadEventForRelay, EveryEscapeReadsAlikeInEveryPlace) {
  struct Case {
    int line;
    std::string escaped;  // as in the input
    std::string written;  // as in the line
  };
  const Case cases[] = {
      {__LINE__, R"(\")", R"(\")"},
      {__LINE__, R"(\\)", R"(\\)"},
      {__LINE__, R"(\/)", "/"},
      {__LINE__, R"(\b)", R"(\b)"},
      {__LINE__, R"(\f)", R"(\f)"},
      {__LINE__, R"(\n)", R"(\n)"},
      {__LINE__, R"(\r)", R"(\r)"},
      {__LINE__, R"(\t)", R"(\t)"},
      {__LINE__, R"(\u0000)", R"(\u0000)"},
      {__LINE__, R"(\u001F)", R"(\u001f)"},
      {__LINE__, R"(\u0008)", R"(\b)"},
      {__LINE__, R"(\u0022)", R"(\")"},
      {__LINE__, R"(\u005C)", R"(\\)"},
      {__LINE__, R"(\u002f)", "/"},
      {__LINE__, R"(\u0041)", "A"},
      {__LINE__, R"(\u007F)", "\x7F"},
      {__LINE__, R"(\u0080)", "\xC2\x80"},
      {__LINE__, R"(\u07ff)", "\xDF\xBF"},
      {__LINE__, R"(\u0800)", "\xE0\xA0\x80"},
      {__LINE__, R"(\uD7FF)", "\xED\x9F\xBF"},
      {__LINE__, R"(\uE000)", "\xEE\x80\x80"},
      {__LINE__, R"(\uFFFF)", "\xEF\xBF\xBF"},
      // Surrogate pairs, either case, from the first to the last.
      {__LINE__, R"(\ud800\udc00)", "\xF0\x90\x80\x80"},
      {__LINE__, R"(\uD83D\uDE00)", "\xF0\x9F\x98\x80"},
      {__LINE__, R"(\udbff\udfff)", "\xF4\x8F\xBF\xBF"},
      // Escapes next to each other and to plain text.
      {__LINE__, R"(a\n\u00e9\tb)", "a\\n\xC3\xA9\\tb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "line " << c.line << ": " << c.escaped);
    const std::string kept = R"({"t":")" + c.escaped + R"(","n":[")" + c.escaped + R"("],"o":{")" +
                             c.escaped + R"(":1}})";
    const std::string w = "\"" + c.written + "\"";
    const std::string expected = R"({"n":[)" + w + R"(],"o":{)" + w + R"(:1},"t":)" + w + "}\n";
    EXPECT_EQ(relay_line(kept), expected);
    EXPECT_EQ(plain_line(kept), expected);
    EXPECT_EQ(relay_line(R"({"tool_response":")" + c.escaped + R"(","z":1})"), "{\"z\":1}\n");
  }
}

TEST(ReadEventForRelay, EveryInvalidEscapeIsRefusedInEveryPlace) {
  const RejectedCase cases[] = {
      // No such escape.
      {__LINE__, R"(\x41)"},
      {__LINE__, R"(\')"},
      {__LINE__, R"(\U0041)"},
      {__LINE__, R"(\0)"},
      {__LINE__, R"(\a)"},
      {__LINE__, "\\\xC3\xA9"},
      {__LINE__, "\\\n"},
      // \u without four hex digits.
      {__LINE__, R"(\u)"},
      {__LINE__, R"(\u12)"},
      {__LINE__, R"(\u12g4)"},
      {__LINE__, R"(\u 123)"},
      {__LINE__, R"(\u-123)"},
      // Lone or misordered surrogates.
      {__LINE__, R"(\ud800)"},
      {__LINE__, R"(\uDBFFx)"},
      {__LINE__, R"(\ud800\n)"},
      {__LINE__, R"(\ud800\u0041)"},
      {__LINE__, R"(\ud800\ud800)"},
      {__LINE__, R"(\ud800\udc0)"},
      {__LINE__, R"(\udc00)"},
      {__LINE__, R"(\uDFFF\uD800)"},
      {__LINE__, "\\ud800\xED\xB0\x80"},
      // Control bytes as they are.
      {__LINE__, std::string(1, '\0')},
      {__LINE__, "\x01"},
      {__LINE__, "\t"},
      {__LINE__, "\n"},
      {__LINE__, "\x1F"},
  };
  for (const RejectedCase& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "line " << c.line << ": " << ::testing::PrintToString(c.input));
    for (const std::string& input :
         {R"({"t":")" + c.input + R"("})", R"({"n":[")" + c.input + R"("]})",
          R"({"o":{")" + c.input + R"(":1}})", R"({"tool_response":")" + c.input + R"(","z":1})",
          R"({"n":[")" + c.input}) {
      EXPECT_FALSE(relay_line(input).has_value()) << input;
      EXPECT_FALSE(plain_line(input).has_value()) << input;
    }
  }
}

// The clip rule as the relay applies it, to a nested value as it copies it
// and to a top-level value after enrichment: the characters that end within
// CUT_TEXT_BYTES decoded bytes, then the mark when anything was left out.
TEST(ReadEventForRelay, NestedAndTopLevelStringsAreClippedAlike) {
  const std::string mark = "\xE2\x80\xA6";
  const std::string e_acute = "\xC3\xA9";
  const std::string euro = "\xE2\x82\xAC";
  const std::string emoji = "\xF0\x9F\x98\x80";
  auto a = [](size_t count) { return std::string(count, 'a'); };
  auto times = [](const std::string& unit, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += unit;
    return out;
  };
  struct Case {
    int line;
    std::string text;     // as in the input
    std::string written;  // as in the line
  };
  const Case cases[] = {
      {__LINE__, a(2000), a(2000)},
      {__LINE__, a(2001), a(2000) + mark},
      {__LINE__, a(2000) + e_acute, a(2000) + mark},
      // Characters of every length ending at the limit are kept...
      {__LINE__, a(1998) + e_acute, a(1998) + e_acute},
      {__LINE__, a(1998) + e_acute + "z", a(1998) + e_acute + mark},
      {__LINE__, a(1997) + euro + "z", a(1997) + euro + mark},
      {__LINE__, a(1996) + emoji, a(1996) + emoji},
      // ...and those straddling it are left out whole.
      {__LINE__, a(1999) + e_acute, a(1999) + mark},
      {__LINE__, a(1998) + euro, a(1998) + mark},
      {__LINE__, a(1999) + euro + "z", a(1999) + mark},
      {__LINE__, a(1997) + emoji, a(1997) + mark},
      {__LINE__, a(1999) + emoji, a(1999) + mark},
      {__LINE__, times(emoji, 501), times(emoji, 500) + mark},
      // Escapes count as the bytes they stand for, not as written.
      {__LINE__, a(1999) + R"(\u00e9)", a(1999) + mark},
      {__LINE__, a(1998) + R"(\u00E9)", a(1998) + e_acute},
      {__LINE__, a(1997) + R"(\ud83d\ude00)", a(1997) + mark},
      {__LINE__, a(1996) + R"(\ud83d\ude00z)", a(1996) + emoji + mark},
      {__LINE__, a(1999) + R"(\n)", a(1999) + R"(\n)"},
      {__LINE__, a(2000) + R"(\n)", a(2000) + mark},
      {__LINE__, times(R"(\u0000)", 2000), times(R"(\u0000)", 2000)},
      {__LINE__, times(R"(\u0000)", 2001), times(R"(\u0000)", 2000) + mark},
      {__LINE__, times(R"(\")", 2001), times(R"(\")", 2000) + mark},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "line " << c.line);
    const std::string input = R"({"t":")" + c.text + R"(","n":[")" + c.text + R"("]})";
    const std::string w = "\"" + c.written + "\"";
    std::optional<std::string> line = relay_line(input);
    ASSERT_TRUE(line.has_value());
    EXPECT_TRUE(*line == R"({"n":[)" + w + R"(],"t":)" + w + "}\n");  // (no printout of 4 KB)
  }
}

// Keys of every length up to a few vectors, plain or with an escape or a
// non-ASCII character at the end, in objects that need sorting: written whole
// with their commas, as the whole reader writes them.
TEST(ReadEventForRelay, KeysOfEveryLengthAreWrittenWhole) {
  for (const std::string& last : {std::string(), std::string("\\n"), std::string("\xC3\xA9")}) {
    for (size_t length = 0; length <= 70; ++length) {
      std::string key = std::string(length, 'k') + last;
      SCOPED_TRACE(::testing::Message() << "key " << ::testing::PrintToString(key));
      std::string input =
          R"({"o":{"z":1,")" + key + R"(":[2],"a":{")" + key + R"(":3},")" + key + R"(":"v"}})";
      std::optional<std::string> expected = clipped_line(input);
      ASSERT_TRUE(expected.has_value());
      ASSERT_EQ(relay_line(input), expected);
    }
  }
}

// A broken string inside a container is refused wherever the fault lies: at
// the start, just before the clip point, or in the part the line leaves out.
TEST(ReadEventForRelay, KeptStringsFollowEveryInputRulePastTheClipPoint) {
  const std::string faults[] = {"\\x",
                                "\\'",
                                "\\u12g4",
                                "\\u12",
                                "\\ud800",
                                "\\udc00",
                                "\\ud800x",
                                "\\ud800\\u0041",
                                "\\ude00\\ud83d",
                                "\x01",
                                "\t",
                                "\xFF",
                                "\x80",
                                "\xC0\xAF",
                                "\xED\xA0\x80",
                                "\xF4\x90\x80\x80",
                                "\xE2\x82\"",
                                std::string(1, '\0')};
  const std::string befores[] = {"", std::string(CUT_TEXT_BYTES - 1, 'a'),
                                 std::string(CUT_TEXT_BYTES + 100, 'a'),
                                 "\\n" + std::string(CUT_TEXT_BYTES, 'a') + "\\u00e9"};
  for (const std::string& fault : faults) {
    for (const std::string& before : befores) {
      SCOPED_TRACE(::testing::Message() << "fault " << ::testing::PrintToString(fault) << " after "
                                        << before.size() << " bytes");
      for (const std::string& input :
           {R"({"k":[")" + before + fault + R"(z"]})", R"({"k":{"v":")" + before + fault + R"("}})",
            R"({"k":[")" + before + fault}) {
        EXPECT_FALSE(plain_line(input).has_value());
        EXPECT_FALSE(relay_line(input).has_value());
      }
    }
  }
  // Cut short by the end of the input, in the kept part and past it.
  for (const std::string& before : befores) {
    EXPECT_FALSE(relay_line(R"({"k":[")" + before).has_value());
    EXPECT_FALSE(relay_line(R"({"k":[")" + before + "\\").has_value());
    EXPECT_FALSE(relay_line(R"({"k":[")" + before + "\\u00").has_value());
    EXPECT_FALSE(relay_line(R"({"k":[")" + before + "\\ud83d\\u").has_value());
  }
}

// The relay writes most numbers from their own digits; whatever the literal,
// the text must be what converting it gives.
TEST(ReadEventForRelay, NumbersFromTheirDigitsMatchConvertedNumbers) {
  std::vector<std::string> literals = {"123456789012345",
                                       "1234567890123456",
                                       "12345678901234567",
                                       "1.23456789012345",
                                       "1.234567890123456",
                                       "123456789012345.000000",
                                       "1.234567890123450000001",
                                       "1e300",
                                       "1e301",
                                       "-1e-300",
                                       "1e-301",
                                       "9.99999999999999e300",
                                       "-999999999999999999",
                                       "-9999999999999999999",
                                       "9999999999999999999",
                                       "99999999999999999999",
                                       "-0.000e-5",
                                       "0.0000",
                                       "0e0",
                                       "-0e-0",
                                       "10.0e-1",
                                       "0.001e3",
                                       "100e-2",
                                       "5e-324",
                                       "4.9e-324",
                                       "2.2250738585072014e-308",
                                       "1.7976931348623157e308",
                                       "0.1e1",
                                       "00.1"};
  std::mt19937_64 random(20261213);
  for (int i = 0; i < 20000; ++i) {
    std::string literal = random() % 4 == 0 ? "-" : "";
    size_t integer_digits = 1 + random() % 20;
    literal += std::to_string(1 + random() % 9);
    for (size_t d = 1; d < integer_digits; ++d) literal += char('0' + random() % 10);
    if (random() % 2) {
      literal += '.';
      size_t fraction_digits = 1 + random() % 20;
      for (size_t d = 0; d < fraction_digits; ++d)
        literal += char('0' + random() % (d % 3 ? 10 : 2));
    }
    if (random() % 2) literal += "e" + std::to_string(static_cast<int>(random() % 700) - 350);
    literals.push_back(literal);
  }
  for (const std::string& literal : literals) {
    std::string input = R"({"n":[)" + literal + "]}";
    std::optional<std::string> expected = plain_line(input);
    ASSERT_EQ(relay_line(input), expected) << literal;
    // Under a dropped member the literal is only checked: accepted alike.
    std::optional<std::string> dropped = relay_line(R"({"tool_response":[)" + literal + "]}");
    ASSERT_EQ(dropped.has_value(), expected.has_value()) << literal;
  }
}

// Long arrays of numbers under a dropped member are checked whole blocks at
// a time: a literal of every kind at every place of one, among numbers of
// every shape and with every separator, is accepted exactly when the same
// array is accepted where it is kept.
// Long arrays of numbers are read in runs (compact ones without a look for
// space) when kept and in whole blocks when dropped: either way each literal
// follows the number rules wherever it stands, and a kept array's line is
// the one reading the whole document writes.
TEST(ReadEventForRelay, LongArraysOfNumbersFollowTheNumberRulesKeptAndDropped) {
  const std::string literals[] = {"0",
                                  "-0.0",
                                  "7",
                                  "1e99",
                                  "1e+99",
                                  "1e299",
                                  "9.5e+299",
                                  "1e300",
                                  "1e307",
                                  "1e308",
                                  "1.8e308",
                                  "1e309",
                                  "1e1000",
                                  "1e-400",
                                  "1E-99999",
                                  "123456789e299",
                                  "1234567890e299",
                                  "12345678901234567890123e286",
                                  "18446744073709551615",
                                  "18446744073709551616",
                                  "-9223372036854775809",
                                  "-0",
                                  "0.30000000000000004",
                                  "-1.7976931348623157e+308",
                                  "01",
                                  "-01",
                                  "1.",
                                  ".5",
                                  "-",
                                  "--1",
                                  "+1",
                                  "1e",
                                  "1e+",
                                  "1e5e5",
                                  "1.2.3",
                                  "1e5.5",
                                  "1-2",
                                  "0x1",
                                  "1,",
                                  "true",
                                  "\"s\"",
                                  "[]",
                                  "{}",
                                  "1 2"};
  const char* fillers[] = {"1.25", "-0.5", "7e-3", "10", "3.5E+12", "0"};
  const char* separators[] = {",", ", ", ",\n  "};
  for (const std::string& literal : literals) {
    for (const char* filler : fillers) {
      for (const char* separator : separators) {
        for (size_t at : {0, 2, 3, 5, 9, 14, 20, 27, 39}) {
          std::string array = "[";
          for (size_t i = 0; i < 40; ++i) {
            if (i != 0) array += separator;
            array += i == at ? literal : filler;
          }
          array += "]";
          std::optional<std::string> kept = plain_line(R"({"n":)" + array + "}");
          std::optional<std::string> dropped = relay_line(R"({"tool_response":)" + array + "}");
          ASSERT_EQ(dropped.has_value(), kept.has_value())
              << literal << " at " << at << " among " << filler << " after '" << separator << "'";
          ASSERT_EQ(relay_line(R"({"n":)" + array + "}"), clipped_line(R"({"n":)" + array + "}"))
              << literal << " at " << at << " among " << filler << " after '" << separator << "'";
        }
      }
    }
  }
}

// The relay sends its line in pieces: the text of Encoded members where the
// reader wrote it, and the rest (keys, scalars, punctuation) written anew.
// Joined, the pieces are the line, also after the line has been moved.
TEST(TakeEventLine, PiecesJoinedAreTheLine) {
  std::string numbers = "[0";
  for (int i = 1; numbers.size() < 300'000; ++i) numbers += "," + std::to_string(i * 7);
  numbers += "]";
  struct Case {
    int line;
    std::string input;
  };
  const Case cases[] = {
      {__LINE__, "{}"},
      {__LINE__, R"({"a":1,"b":"s","c":null,"d":-2.5})"},
      {__LINE__, R"({"a":{},"b":[]})"},
      {__LINE__, R"({"a":{"y":1,"x":2},"m":2})"},
      {__LINE__, R"({"a":1,"z":[1,2]})"},
      {__LINE__, R"({"a":[1],"b":2,"c":{"k":"v"},"d":"s","e":[[]],"f":{}})"},
      {__LINE__, R"({"c":[3],"a":[1],"b":[2],"a":{"again":true}})"},
      {__LINE__, R"({"tool_response":{"x":1},"a":[1],"transcript_path":"/t"})"},
      {__LINE__, R"({"tool_input":{"n":)" + numbers + R"(},"session_id":"s","z":)" + numbers + "}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "line " << c.line << ": " << c.input.substr(0, 80));
    std::optional<EventDocument> document = read_event_for_relay(ByteBuffer(c.input));
    ASSERT_TRUE(document.has_value());
    clip_long_strings(document->tree);
    const std::string expected(encode_event_line(*document).view());
    EXPECT_EQ(clipped_line(c.input), expected);
    EventLine taken = take_event_line(std::move(*document));
    const EventLine line = std::move(taken);
    std::string joined;
    size_t in_text = 0;
    for (std::string_view piece : line.pieces) {
      EXPECT_FALSE(piece.empty());
      joined += piece;
      // Each piece lies in one of the two buffers; Encoded text was not copied.
      auto within = [&piece](const ByteBuffer& buffer) {
        return piece.data() >= buffer.data &&
               piece.data() + piece.size() <= buffer.data + buffer.size;
      };
      EXPECT_NE(within(line.text), within(line.encoded));
      if (within(line.text)) in_text += piece.size();
    }
    EXPECT_TRUE(joined == expected);  // not printed: up to 600 KB
    EXPECT_TRUE(joined_line(line).view() == expected);
    EXPECT_EQ(in_text, line.text.size);
  }
}

}  // namespace
}  // namespace quillvane
