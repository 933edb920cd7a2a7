#include "event/clip.h"

#include <cstdint>
#include <cstring>

namespace quillvane {
namespace {

void clip_string(JsonValue& value, JsonArena& arena) {
  size_t cut = clip_point(value.text());
  if (cut == value.size()) return;
  char* clipped = static_cast<char*>(arena_allocate(arena, cut + CUT_MARK.size()));
  std::memcpy(clipped, value.str, cut);
  std::memcpy(clipped + cut, CUT_MARK.data(), CUT_MARK.size());
  value = json_string_view({clipped, cut + CUT_MARK.size()});
}

}  // namespace

// Recursion is bounded: documents nest at most 127 levels deep.
void clip_long_strings(JsonValue& value, JsonArena& arena) {
  switch (value.kind()) {
    case JsonKind::String:
      clip_string(value, arena);
      break;
    case JsonKind::Array:
      for (size_t i = 0; i < value.size(); ++i) clip_long_strings(value.items[i], arena);
      break;
    case JsonKind::Object:
      for (size_t i = 0; i < value.size(); ++i) clip_long_strings(value.members[i].value, arena);
      break;
    default:  // scalars, and the relay's ENCODED_VALUE (clipped as it was written)
      break;
  }
}

void clip_long_strings(JsonDocument& document) {
  for (JsonMember& member : document.members) clip_long_strings(member.value, document.arena);
}

}  // namespace quillvane
