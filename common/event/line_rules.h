#pragma once
// What the event line leaves out of the agent's event and how it cuts long
// texts: the relay applies these rules as it writes the line, the application
// end recognises a cut text by them (may_be_cut_text, event_contract.h).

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

// A string value longer than CUT_TEXT_BYTES reaches the line cut at a
// character boundary within that many bytes and followed by CUT_MARK (U+2026);
// keys are never cut.
inline constexpr size_t CUT_TEXT_BYTES = 2000;
inline constexpr std::string_view CUT_MARK = "\xE2\x80\xA6";

// How much of `piece` a string value keeps: the piece is whole characters of
// the value's text (as decoded) that start `offset` bytes into it, and
// `offset` is at most CUT_TEXT_BYTES. The characters that end within
// CUT_TEXT_BYTES are kept; a value that keeps less than all of its text gets
// CUT_MARK after what it keeps. A reader that copies a text piece by piece
// calls this for each piece; a piece that ends within the limit costs one
// comparison.
inline size_t kept_length(size_t offset, std::string_view piece) {
  if (offset + piece.size() <= CUT_TEXT_BYTES) return piece.size();
  size_t cut = CUT_TEXT_BYTES - offset;  // a byte of the piece: back to its character's start
  while (cut > 0 && (static_cast<uint8_t>(piece[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

// Where a whole string value is cut: its length when it is short enough.
inline size_t clip_point(std::string_view text) {
  return kept_length(0, text);
}

// A reader that keeps this many bytes of a longer string value loses nothing
// clip_point needs: it looks no further than byte CUT_TEXT_BYTES.
inline constexpr size_t KEPT_FOR_CLIPPING = CUT_TEXT_BYTES + 1;

}  // namespace quillvane
