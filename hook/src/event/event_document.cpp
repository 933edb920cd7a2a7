// Writes the event line: compact JSON, keys in byte order (the document keeps
// them sorted), written by json_text.h but for the text the relay's reader
// wrote already.

#include "event/event_document.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

#include "json/json_text.h"

namespace quillvane {

namespace {

// Writes the line's own text to `out`: the top-level keys, scalars and
// punctuation. For each ENCODED_VALUE member `at_encoded(value)` is called
// where the value's text belongs, to write it or to note the place.
template <typename AtEncoded>
void write_line(const EventDocument& document, ByteBuffer& out, AtEncoded at_encoded) {
  write_json_line(out, document.tree.members, [&](ByteBuffer& to, const JsonValue& value) {
    if (value.kind() == ENCODED_VALUE) {
      at_encoded(value);
    } else {
      write_json_value(to, value);
    }
  });
}

std::string_view encoded_text(const ByteBuffer& encoded, const JsonValue& value) {
  return {encoded.data + value.u, value.size()};
}

}  // namespace

ByteBuffer encode_event_line(const EventDocument& document) {
  ByteBuffer out;
  // Most lines are about as long as the input, but clipping can make them far
  // shorter: start small and let large lines grow (in place, see ByteBuffer).
  constexpr size_t FIRST_RESERVE = 64 * 1024;
  out.reserve_more(std::min(document.tree.input.size + 1024, FIRST_RESERVE) +
                   document.encoded.size);
  write_line(document, out,
             [&](const JsonValue& value) { out.append(encoded_text(document.encoded, value)); });
  return out;
}

EventLine take_event_line(EventDocument document) {
  struct Cut {
    size_t text_at;  // where in `text` the value's text belongs
    JsonValue value;
  };
  std::vector<Cut> cuts;
  EventLine line;
  write_line(document, line.text, [&](const JsonValue& value) {
    cuts.push_back({line.text.size, value});
  });
  line.encoded = std::move(document.encoded);
  // Views only now: `text` may have moved while it grew.
  line.pieces.reserve(2 * cuts.size() + 1);
  auto add = [&line](std::string_view piece) {
    if (!piece.empty()) line.pieces.push_back(piece);
  };
  size_t from = 0;
  for (const Cut& cut : cuts) {
    add({line.text.data + from, cut.text_at - from});
    add(encoded_text(line.encoded, cut.value));
    from = cut.text_at;
  }
  add({line.text.data + from, line.text.size - from});
  return line;
}

ByteBuffer joined_line(const EventLine& line) {
  return joined_bytes(line.pieces);
}

}  // namespace quillvane
