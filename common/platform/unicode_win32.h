#pragma once
// UTF-8 <-> UTF-16 conversion for the Windows API boundary. Text stays UTF-8
// everywhere else and is converted right before a *W call and right after.

#include <optional>
#include <string>
#include <string_view>

namespace quillvane {

// UTF-16 to UTF-8. Strict: absent when `text` holds an unpaired surrogate.
std::optional<std::string> utf8_from_utf16(std::wstring_view text);
// UTF-16 to UTF-8, each unpaired surrogate replaced by U+FFFD.
std::string utf8_from_utf16_lossy(std::wstring_view text);
// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::wstring utf16_from_utf8(std::string_view text);

}  // namespace quillvane
