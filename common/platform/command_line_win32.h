#pragma once
// Building a Windows command line: a child gets one string and splits it back
// into arguments by the C runtime's rules, so every argument is quoted for them.

#include <string>
#include <string_view>

namespace quillvane {

// Appends `argument` so that the C runtime (and CommandLineToArgvW) splits it
// back unchanged: bare when it holds no white space or quote and is not
// empty, else in quotes, where backslashes count only in front of a quote.
void append_quoted_argument(std::wstring& line, std::wstring_view argument);

}  // namespace quillvane
