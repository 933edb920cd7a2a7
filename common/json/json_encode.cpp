// Writes a document as one compact line, keys in byte order (the document
// keeps them sorted).

#include <algorithm>
#include <cstddef>

#include "json/json.h"
#include "json/json_text.h"

namespace quillvane {

ByteBuffer encode_json_line(const JsonDocument& document) {
  ByteBuffer out;
  // Most lines are about as long as the input: start at that, up to a bound,
  // and let large lines grow (in place, see ByteBuffer).
  constexpr size_t FIRST_RESERVE = 64 * 1024;
  out.reserve_more(std::min(document.input.size + 1024, FIRST_RESERVE));
  write_json_line(out, document.members,
                  [](ByteBuffer& to, const JsonValue& value) { write_json_value(to, value); });
  return out;
}

}  // namespace quillvane
