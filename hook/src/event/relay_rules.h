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

// How much of `piece` a string value keeps: the piece is whole characters of
// the value's text (as decoded) that start `offset` bytes into it, and
// `offset` is at most MAX_TEXT_BYTES. The characters that end within
// MAX_TEXT_BYTES are kept; a value that keeps less than all of its text gets
// the ellipsis mark after what it keeps. The reader calls this for each piece
// it copies; a piece that ends within the limit costs one comparison.
inline size_t kept_length(size_t offset, std::string_view piece) {
  if (offset + piece.size() <= MAX_TEXT_BYTES) return piece.size();
  size_t cut = MAX_TEXT_BYTES - offset;  // a byte of the piece: back to its character's start
  while (cut > 0 && (static_cast<uint8_t>(piece[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

// Where a whole string value is cut: its length when it is short enough.
inline size_t clip_point(std::string_view text) {
  return kept_length(0, text);
}

// A reader that keeps this many bytes of a longer string value loses nothing
// clip_point needs: it looks no further than byte MAX_TEXT_BYTES.
inline constexpr size_t KEPT_FOR_CLIPPING = MAX_TEXT_BYTES + 1;

}  // namespace quillvane
