#include "platform/command_line_win32.h"

#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>

namespace quillvane {
namespace {

struct QuotingCase {
  int line;
  std::wstring argument;
  std::wstring quoted;
};

// Each argument as written, and as the system splits it back: a program name
// first, since the first word follows other rules.
TEST(CommandLineWin32, ArgumentsSplitBackUnchanged) {
  const QuotingCase cases[] = {
      {__LINE__, L"plain", L"plain"},
      {__LINE__, L"C:\\dir\\file.txt", L"C:\\dir\\file.txt"},
      {__LINE__, L"", L"\"\""},
      {__LINE__, L"two words", L"\"two words\""},
      {__LINE__, L"tab\there", L"\"tab\there\""},
      {__LINE__, L"line\nbreak", L"\"line\nbreak\""},
      {__LINE__, L"vertical\vtab", L"\"vertical\vtab\""},
      {__LINE__, L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {__LINE__, L"back\\\"quote", L"\"back\\\\\\\"quote\""},
      {__LINE__, L"C:\\with space\\", L"\"C:\\with space\\\\\""},
      {__LINE__, L"\\\\server\\share dir\\x", L"\"\\\\server\\share dir\\x\""},
      {__LINE__, L"caf\u00e9 \u20ac", L"\"caf\u00e9 \u20ac\""},
  };
  for (const QuotingCase& c : cases) {
    SCOPED_TRACE(c.line);
    std::wstring quoted;
    append_quoted_argument(quoted, c.argument);
    EXPECT_EQ(quoted, c.quoted);

    std::wstring line = L"program.exe ";
    append_quoted_argument(line, c.argument);
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(words, nullptr);
    EXPECT_EQ(count, 2);
    if (count == 2) {
      EXPECT_EQ(std::wstring(words[1]), c.argument);
    }
    LocalFree(words);
  }
}

}  // namespace
}  // namespace quillvane
