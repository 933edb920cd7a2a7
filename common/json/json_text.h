#pragma once
// The writers behind the event line, shared by encode_event_line and the
// relay's reader (which writes nested values as it reads them).

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/bytes.h"
#include "json/json.h"

namespace quillvane {

// How a string's bytes are written: for each byte 0 when as it is, else the
// letter after the backslash ('u' for the \u00XX form, in lower-case hex).
constexpr std::array<char, 256> make_json_escapes() {
  std::array<char, 256> table{};
  for (int b = 0; b < 0x20; ++b) table[b] = 'u';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}
inline constexpr std::array<char, 256> JSON_ESCAPE = make_json_escapes();
inline constexpr char LOWER_HEX[] = "0123456789abcdef";

// Writes `byte`, which needs an escape (JSON_ESCAPE is not 0), as that table
// says, at most six bytes; returns the byte after the escape.
inline char* write_json_escape(char* o, uint8_t byte) {
  char letter = JSON_ESCAPE[byte];
  o[0] = '\\';
  if (letter == 'u') {
    const char rest[5] = {'u', '0', '0', LOWER_HEX[byte >> 4], LOWER_HEX[byte & 15]};
    std::memcpy(o + 1, rest, 5);
    return o + 6;
  }
  o[1] = letter;
  return o + 2;
}

// A string between quotation marks with only the escapes JSON requires.
void write_json_string(ByteBuffer& out, std::string_view text);

// Any value but JsonKind::Encoded, in the event line's form.
void write_json_value(ByteBuffer& out, const JsonValue& value);

}  // namespace quillvane
