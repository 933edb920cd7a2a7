#pragma once
// The writers of compact JSON text: strings with only the escapes JSON
// requires, whole values, and a document's top-level object as one line.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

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

// Any value as compact JSON, object keys in their (sorted) order. A value of
// a kind past JsonKind::Object writes nothing.
void write_json_value(ByteBuffer& out, const JsonValue& value);

// A top-level object's members as one compact line, followed by LF. Each
// value goes through `write_value(out, value)`, so that a document type with
// kinds of its own can write those and hand the rest to write_json_value.
template <typename WriteValue>
void write_json_line(ByteBuffer& out, const std::vector<JsonMember>& members,
                     WriteValue write_value) {
  out.push_back('{');
  for (size_t i = 0; i < members.size(); ++i) {
    const JsonMember& member = members[i];
    if (i != 0) out.push_back(',');
    write_json_string(out, member.key.text());
    out.push_back(':');
    write_value(out, member.value);
  }
  out.push_back('}');
  out.push_back('\n');
}

}  // namespace quillvane
