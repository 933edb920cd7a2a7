#pragma once
// Clipping a document's string values by the rule of event/line_rules.h.

#include <cstddef>
#include <string_view>

#include "base/bytes.h"
#include "event/line_rules.h"
#include "json/json.h"

namespace quillvane {

// Cuts every string value longer than CUT_TEXT_BYTES and appends the ellipsis
// mark. Copies only what it keeps.
void clip_long_strings(JsonValue& value, JsonArena& arena);
void clip_long_strings(JsonDocument& document);

}  // namespace quillvane
