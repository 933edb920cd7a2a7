/*
 * Checks the conversions in both directions against tables of literal code units and bytes. The
 * first table runs each UTF-16 text through the lossy and strict forms and takes valid ones back
 * again; the second feeds malformed UTF-8 and counts the replacement marks.
 */
#include "platform/unicode_win32.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillvane {
namespace {

struct Utf16Case {
  int line;
  std::wstring utf16;
  std::string utf8;  // lossy form
  // Whether the strict conversion must succeed; the lossy one is checked for every row.
  bool valid;
};

TEST(UnicodeWin32Test, Utf8FromUtf16) {
  // The explicit lengths in the third row keep the embedded NUL, which a plain literal conversion
  // would stop at.
  const std::vector<Utf16Case> cases = {
      {__LINE__, L"", "", true},
      {__LINE__, L"plain", "plain", true},
      {__LINE__, std::wstring(L"a\0b", 3), std::string("a\0b", 3), true},
      {__LINE__, L"\u00E4\u20AC", "\xC3\xA4\xE2\x82\xAC", true},
      {__LINE__, L"\uFFFF", "\xEF\xBF\xBF", true},
      {__LINE__, L"\xD83D\xDE00", "\xF0\x9F\x98\x80", true},  // U+1F600
      {__LINE__, L"\xDBFF\xDFFF", "\xF4\x8F\xBF\xBF", true},  // U+10FFFF
      {__LINE__, L"a\xD800", "a\xEF\xBF\xBD", false},
      {__LINE__, L"\xDC00z", "\xEF\xBF\xBDz", false},
      {__LINE__, L"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD", false},  // pair in the wrong order
      {__LINE__, L"\xD83D\xD83D\xDE00", "\xEF\xBF\xBD\xF0\x9F\x98\x80", false},
  };
  for (const Utf16Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
    EXPECT_EQ(utf8_from_utf16_lossy(c.utf16), c.utf8);
    std::optional<std::string> strict = utf8_from_utf16(c.utf16);
    EXPECT_EQ(strict.has_value(), c.valid);
    // Replaced surrogates cannot be recovered, so only valid rows go back. Testing `strict` too
    // avoids reading an empty optional after the non-fatal check above fails.
    if (c.valid && strict) {
      EXPECT_EQ(*strict, c.utf8);
      EXPECT_EQ(utf16_from_utf8(c.utf8), c.utf16);
    }
  }
}

TEST(UnicodeWin32Test, Utf16FromInvalidUtf8MarksEachBadSequence) {
  struct Case {
    int line;
    std::string utf8;
    std::wstring utf16;
  };
  // The first row splits its literals because a hex escape takes every hex digit that follows, and
  // 'b' is one.
  const std::vector<Case> cases = {
      {__LINE__,
       "a\xFF"
       "b",
       L"a\xFFFD"
       L"b"},
      {__LINE__, "\xE2\x82", L"\xFFFD"},                            // cut short: one mark
      {__LINE__, "\xC0\xAF", L"\xFFFD\xFFFD"},                      // overlong
      {__LINE__, "\xED\xA0\x80", L"\xFFFD\xFFFD\xFFFD"},            // encoded surrogate
      {__LINE__, "\xF4\x90\x80\x80", L"\xFFFD\xFFFD\xFFFD\xFFFD"},  // above U+10FFFF
      {__LINE__, "\xF0\x9F\x98\x80\x80", L"\xD83D\xDE00\xFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
    EXPECT_EQ(utf16_from_utf8(c.utf8), c.utf16);
  }
}

}  // namespace
}  // namespace quillvane
