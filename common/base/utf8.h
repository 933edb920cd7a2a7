#pragma once
// UTF-8 checks and conversions shared by every layer: the JSON reader, the
// environment, the reply text, the Windows text conversions and the listener.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillvane {

// Length of the well-formed UTF-8 sequence at `p` (1 to 4; p < end), or 0
// when it is not one (overlong forms, surrogates, above U+10FFFF, cut short by
// `end`). Inline: the JSON reader calls it for every non-ASCII character.
inline size_t utf8_sequence_length(const char* p, const char* end) {
  auto at = [p](int i) { return static_cast<uint8_t>(p[i]); };
  auto continues = [](uint8_t b) { return (b & 0xC0) == 0x80; };
  uint8_t lead = at(0);
  auto available = static_cast<size_t>(end - p);
  if (lead < 0x80) return 1;
  if (lead < 0xC2) return 0;  // a continuation byte, or an overlong 2-byte lead
  if (lead < 0xE0) return available >= 2 && continues(at(1)) ? 2 : 0;
  if (lead < 0xF0) {
    if (available < 3) return 0;
    // E0 would be overlong below A0; ED would be a surrogate from A0 on.
    uint8_t low = lead == 0xE0 ? 0xA0 : 0x80;
    uint8_t high = lead == 0xED ? 0x9F : 0xBF;
    return at(1) >= low && at(1) <= high && continues(at(2)) ? 3 : 0;
  }
  if (lead > 0xF4 || available < 4) return 0;
  // F0 would be overlong below 90; F4 from 90 on is above U+10FFFF.
  uint8_t low = lead == 0xF0 ? 0x90 : 0x80;
  uint8_t high = lead == 0xF4 ? 0x8F : 0xBF;
  return at(1) >= low && at(1) <= high && continues(at(2)) && continues(at(3)) ? 4 : 0;
}

// The same for the sequence at the start of `bytes` (0 when it is empty).
inline size_t utf8_sequence_length(std::string_view bytes) {
  return bytes.empty() ? 0 : utf8_sequence_length(bytes.data(), bytes.data() + bytes.size());
}

bool is_valid_utf8(std::string_view bytes);

// The code point of `sequence`, which must be exactly one well-formed sequence
// (see utf8_sequence_length).
char32_t decode_utf8_sequence(std::string_view sequence);

// Appends the UTF-8 form of a code point (at most U+10FFFF) to `out`; returns the byte count.
size_t encode_utf8(char32_t code_point, char* out);

// Decodes `bytes` with each invalid sequence replaced by U+FFFD (one mark per
// maximal invalid subpart, as Unicode recommends).
std::string utf8_lossy(std::string_view bytes);

// Removes Unicode White_Space from both ends of valid UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace quillvane
