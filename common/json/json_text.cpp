// The writers of compact JSON text: strings with only the escapes JSON
// requires, and whole values.

#include "json/json_text.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "json/byte_scan.h"
#include "json/json.h"
#include "json/number_write.h"

namespace quillvane {

namespace {

constexpr size_t LONGEST_ESCAPE = 6;  // \u00XX

// Texts this short (keys, mostly) are written byte by byte, with room for
// the longest form of each made at once.
constexpr size_t SHORT_TEXT = 32;

}  // namespace

// Room for the text as it is, between its quotes, is made once; each escape
// makes room for its own bytes and the rest of the text.
void write_json_string(ByteBuffer& out, std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  if (text.size() <= SHORT_TEXT) {
    char* o = out.reserve_more(LONGEST_ESCAPE * text.size() + 2);
    *o++ = '"';
    for (; p != end; ++p) {
      auto byte = static_cast<uint8_t>(*p);
      if (JSON_ESCAPE[byte] == 0) {
        *o++ = *p;
      } else {
        o = write_json_escape(o, byte);
      }
    }
    *o++ = '"';
    out.size = static_cast<size_t>(o - out.data);
    return;
  }
  char* o = out.reserve_more(text.size() + 2);
  *o++ = '"';
  for (;;) {
    const char* run = p;
    p = byte_scan::find_escape_needed(p, end);
    if (p != run) std::memcpy(o, run, static_cast<size_t>(p - run));
    o += p - run;
    if (p == end) break;
    out.size = static_cast<size_t>(o - out.data);
    o = out.reserve_more(LONGEST_ESCAPE + static_cast<size_t>(end - p));
    o = write_json_escape(o, static_cast<uint8_t>(*p++));
  }
  *o++ = '"';
  out.size = static_cast<size_t>(o - out.data);
}

namespace {

template <typename Integer>
void write_integer(ByteBuffer& out, Integer value) {
  char* at = out.reserve_more(24);
  auto result = std::to_chars(at, at + 24, value);
  out.size += static_cast<size_t>(result.ptr - at);
}

void write_members(ByteBuffer& out, const JsonMember* members, size_t count) {
  out.push_back('{');
  for (size_t i = 0; i < count; ++i) {
    if (i != 0) out.push_back(',');
    write_json_string(out, members[i].key.text());
    out.push_back(':');
    write_json_value(out, members[i].value);
  }
  out.push_back('}');
}

}  // namespace

void write_json_value(ByteBuffer& out, const JsonValue& value) {
  switch (value.kind()) {
    case JsonKind::Null:
      out.append("null", 4);
      break;
    case JsonKind::False:
      out.append("false", 5);
      break;
    case JsonKind::True:
      out.append("true", 4);
      break;
    case JsonKind::Unsigned:
      write_integer(out, value.u);
      break;
    case JsonKind::Signed:
      write_integer(out, value.i);
      break;
    case JsonKind::Double: {
      char* at = out.reserve_more(32);
      out.size += format_double(value.d, at);
      break;
    }
    case JsonKind::String:
      write_json_string(out, value.text());
      break;
    case JsonKind::Array:
      out.push_back('[');
      for (size_t i = 0; i < value.size(); ++i) {
        if (i != 0) out.push_back(',');
        write_json_value(out, value.items[i]);
      }
      out.push_back(']');
      break;
    case JsonKind::Object:
      write_members(out, value.members, value.size());
      break;
  }
}

}  // namespace quillvane
