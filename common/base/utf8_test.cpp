#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "base/utf8.h"

namespace quillvane {
namespace {

TEST(Utf8, ValidityFollowsTheWellFormedTable) {
  struct Case {
    int line;
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {__LINE__, "", true},
      {__LINE__, "plain", true},
      {__LINE__, "\xC2\x80\xDF\xBF", true},
      {__LINE__, "\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80", true},
      {__LINE__, "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", true},
      {__LINE__, "\x80", false},
      {__LINE__, "\xC0\x80", false},          // overlong NUL
      {__LINE__, "\xC1\xBF", false},          // overlong
      {__LINE__, "\xE0\x9F\xBF", false},      // overlong
      {__LINE__, "\xED\xA0\x80", false},      // surrogate
      {__LINE__, "\xF0\x8F\xBF\xBF", false},  // overlong
      {__LINE__, "\xF4\x90\x80\x80", false},  // above U+10FFFF
      {__LINE__, "\xF5\x80\x80\x80", false},
      {__LINE__, "\xE2\x82", false},  // cut short
      {__LINE__, "a\xC3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "line " << c.line);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
  }
}

// The rule from the code point a sequence spells: the length its lead byte
// announces, continuation bytes after it, the shortest form for that code
// point, no surrogate, nothing above U+10FFFF.
size_t reference_sequence_length(const uint8_t* bytes, size_t available) {
  uint8_t lead = bytes[0];
  size_t length = lead < 0x80   ? 1
                  : lead < 0xC0 ? 0
                  : lead < 0xE0 ? 2
                  : lead < 0xF0 ? 3
                  : lead < 0xF8 ? 4
                                : 0;
  if (length == 0 || available < length) return 0;
  char32_t code_point = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((bytes[i] & 0xC0) != 0x80) return 0;
    code_point = (code_point << 6) | (bytes[i] & 0x3F);
  }
  const char32_t shortest_from[] = {0, 0, 0x80, 0x800, 0x10000};
  bool surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
  if (code_point < shortest_from[length] || code_point > 0x10FFFF || surrogate) return 0;
  return length;
}

// Every lead byte with every second byte, later bytes that do and do not
// continue, cut short at every length. Each input lies in a heap block of
// exactly its size, so a read past the end shows under the address sanitizer.
TEST(Utf8, SequenceLengthFollowsTheCodePointRules) {
  const uint8_t later[] = {0x7F, 0x80, 0xBF, 0xC0};
  for (int lead = 0; lead < 256; ++lead) {
    for (int second = 0; second < 256; ++second) {
      for (uint8_t third : later) {
        for (uint8_t fourth : later) {
          const uint8_t bytes[] = {static_cast<uint8_t>(lead), static_cast<uint8_t>(second), third,
                                   fourth};
          for (size_t available = 1; available <= 4; ++available) {
            std::unique_ptr<char[]> block(new char[available]);
            std::memcpy(block.get(), bytes, available);
            size_t expected = reference_sequence_length(bytes, available);
            ASSERT_EQ(utf8_sequence_length(block.get(), block.get() + available), expected)
                << std::hex << "bytes " << lead << " " << second << " " << int{third} << " "
                << int{fourth} << std::dec << ", " << available << " available";
            ASSERT_EQ(utf8_sequence_length({block.get(), available}), expected);
          }
        }
      }
    }
  }
  EXPECT_EQ(utf8_sequence_length(std::string_view()), 0u);
}

TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidPart) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    int line;
    std::string bytes;
    std::string expected;
  };
  const Case cases[] = {
      {__LINE__, "ok", "ok"},
      {__LINE__,
       "a\xFF"
       "b",
       "a" + R + "b"},
      {__LINE__,
       "\xE2\x82"
       "x",
       R + "x"},                              // one mark for a cut-short sequence
      {__LINE__, "\xED\xA0\x80", R + R + R},  // surrogate bytes: each on its own
      {__LINE__, "\xF0\x9F\x98", R},
      {__LINE__, "\xC3\xA9\x80", "\xC3\xA9" + R},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "line " << c.line);
    EXPECT_EQ(utf8_lossy(c.bytes), c.expected);
  }
}

TEST(Utf8, TrimRemovesUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_unicode_space(" \t\r\n\v\f x y \xC2\x85\xC2\xA0\xE3\x80\x80\xE2\x80\xA8"), "x y");
  EXPECT_EQ(trim_unicode_space("\xE2\x80\x8B"
                               "x"),
            "\xE2\x80\x8B"
            "x");  // U+200B is not
  EXPECT_EQ(trim_unicode_space("   "), "");
  EXPECT_EQ(trim_unicode_space("\xC3\xA9"), "\xC3\xA9");
}

}  // namespace
}  // namespace quillvane
