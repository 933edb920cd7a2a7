#pragma once
// Clipping: string values longer than MAX_TEXT_BYTES are cut at a character
// boundary and end in the ellipsis mark; keys are never cut.

#include <cstddef>
#include <string_view>

#include "base/bytes.h"
#include "event/json.h"

namespace quillvane {

inline constexpr size_t MAX_TEXT_BYTES = 2000;
inline constexpr std::string_view ELLIPSIS_MARK = "\xE2\x80\xA6";  // U+2026

// Where a string value is cut: its length when it is short enough, else the
// start of the character that byte MAX_TEXT_BYTES belongs to (the mark follows).
size_t clip_point(std::string_view text);

// Cuts every string value longer than MAX_TEXT_BYTES and appends the ellipsis
// mark. Copies only what it keeps.
void clip_long_strings(JsonValue& value, JsonArena& arena);
void clip_long_strings(EventDocument& document);

}  // namespace quillvane
