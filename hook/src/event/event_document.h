#pragma once
// The relay's document: the JSON tree of the agent's event, whose nested
// values the relay's reader may already have written in the line's form, and
// the event line made from it.

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "json/json.h"

namespace quillvane {

// The kind of a top-level value the relay's reader has already written as
// line text (read_event_for_relay): value.u is the offset of that text in
// EventDocument::encoded, value.size() its length. The JSON library passes
// such a value by unchanged and never writes it; the line's writers below do.
inline constexpr JsonKind ENCODED_VALUE = static_cast<JsonKind>(JSON_KIND_COUNT);

// The event's tree and the text of its ENCODED_VALUE members. The tree is a
// member, not a base: a plain JsonDocument made from an EventDocument would
// lose that text, and the plain writer would leave those members without a
// value, so the tree is only ever handed on by name (`document.tree`), to the
// code that does not write it (enrichment, clipping, lookups).
struct EventDocument {
  JsonDocument tree;
  ByteBuffer encoded;
};

// The document as compact JSON with sorted keys, followed by one LF: the
// same bytes as encode_json_line gives a tree whose values are all plain.
ByteBuffer encode_event_line(const EventDocument& document);

// The same line as the relay sends it: `pieces`, in order, make it up. The
// text of ENCODED_VALUE values stays in the buffer the reader wrote it to
// (`encoded`, taken over from the document), so a large event is not copied
// once more; only the top-level keys, scalars and punctuation are written to
// `text`. The views stay valid when the line is moved (ByteBuffer keeps its
// bytes on the heap) and for as long as the line lives.
struct EventLine {
  ByteBuffer text;
  ByteBuffer encoded;
  std::vector<std::string_view> pieces;  // none empty
};
// The line in pieces, using up the document (the relay's last use of it).
EventLine take_event_line(EventDocument document);
// The pieces joined: the bytes of the line, as encode_event_line writes them.
ByteBuffer joined_line(const EventLine& line);

}  // namespace quillvane
