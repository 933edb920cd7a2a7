#pragma once
// The relay's standard input: read to its end by the platform file
// (input_posix.cpp, input_win32.cpp), with the rule for Windows console reads
// kept as plain text handling (input.cpp), so that it is tested everywhere.

#include <cstddef>
#include <optional>
#include <string_view>

#include "base/bytes.h"

namespace quillvane {

// Reads standard input to its end (platform file); absent on a read error.
std::optional<ByteBuffer> read_standard_input();

// How one console read counts towards the input (Windows console; the rule
// itself is plain text handling). The relay asks the console to wake a read
// at once on Ctrl-Z, which is then the read's last character: such a trailing
// Ctrl-Z is dropped, and a read that holds nothing once it is dropped (Ctrl-Z
// alone, at the start of a line or right after an earlier Ctrl-Z) ends the
// input, as does an empty read. "abc" then Ctrl-Z keeps "abc" and reads on;
// a second Ctrl-Z ends it. A Ctrl-Z anywhere else in a read is text.
struct ConsoleRead {
  size_t kept = 0;  // the leading characters of the read that are input
  bool ends_input = false;
};
inline constexpr wchar_t CTRL_Z = 0x1A;
ConsoleRead console_read(std::wstring_view read);

}  // namespace quillvane
