#pragma once
// What the event line leaves out of the agent's event and how it shortens
// long texts: the rules enrichment, clipping and the relay's reader share.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillvane {

// Top-level members the event line never carries: bulky and private to the
// agent. Nested members of the same names stay.
inline constexpr std::string_view DROPPED_MEMBERS[] = {"tool_response", "transcript_path"};

inline bool is_dropped_member(std::string_view key) {
  for (std::string_view dropped : DROPPED_MEMBERS) {
    if (key == dropped) return true;
  }
  return false;
}

// String values longer than this many bytes are cut at a character boundary
// and end in the ellipsis mark; keys are never cut.
inline constexpr size_t MAX_TEXT_BYTES = 2000;
inline constexpr std::string_view ELLIPSIS_MARK = "\xE2\x80\xA6";  // U+2026

// Where a string value is cut: its length when it is short enough, else the
// start of the character that byte MAX_TEXT_BYTES belongs to (the mark
// follows): the characters that end within MAX_TEXT_BYTES are kept.
inline size_t clip_point(std::string_view text) {
  if (text.size() <= MAX_TEXT_BYTES) return text.size();
  size_t cut = MAX_TEXT_BYTES;
  while (cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

}  // namespace quillvane
