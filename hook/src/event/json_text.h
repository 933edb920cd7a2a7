#pragma once
// The writers behind the event line, shared by encode_event_line and the
// relay's reader (which writes nested values as it reads them).

#include <string_view>

#include "base/bytes.h"
#include "event/json.h"

namespace quillvane {

// A string between quotation marks with only the escapes JSON requires.
void write_json_string(ByteBuffer& out, std::string_view text);
// The same for text known to need no escape (no quote, backslash or control
// byte: a string the reader read without an escape); copied as it is.
void write_plain_string(ByteBuffer& out, std::string_view text);

// Any value but JsonKind::Encoded, in the event line's form.
void write_json_value(ByteBuffer& out, const JsonValue& value);

}  // namespace quillvane
