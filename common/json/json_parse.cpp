// Reads a JSON object into a tree of values: the JSON grammar with a sink
// that builds the document. Strings stay in the input bytes; arrays and member
// lists go to the document's arena.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "json/json_grammar.h"
#include "json/member_order.h"
#include "json/number_read.h"

namespace quillvane {
namespace {

using json_grammar::JsonString;

// Elements and members are collected on a stack while their container is
// read, then moved to the arena in one piece.
struct TreeSink {
  using Value = JsonValue;
  using Object = size_t;  // where the object's members start on the stack
  using Array = size_t;   // where the array's elements start on the stack

  JsonArena& arena;
  size_t kept_value_bytes;  // of each string value; keys are kept whole
  std::vector<JsonValue> items;
  std::vector<JsonMember> members;

  void literal(JsonValue literal, Value& out) { out = literal; }
  bool number(const NumberLiteral& literal, Value& out) { return number_value(literal, out); }
  bool string(JsonString string, Value& out) {
    std::string_view text;
    if (!string.decode(text, kept_value_bytes)) return false;
    out = json_string_view(text);
    return true;
  }

  Object start_object() { return members.size(); }
  json_grammar::MemberValue key(Object, std::string_view, bool) {
    return json_grammar::MemberValue::Events;
  }
  void member(Object, std::string_view key, Value& value) {
    JsonMember member;
    member.key = json_string_view(key);
    member.value = value;
    members.push_back(member);
  }
  void end_object(Object mark, Value& out) {
    JsonMember* first = members.data() + mark;
    JsonMember* last = members.data() + members.size();
    // A key is decoded at the start of its own bytes in the input, so its
    // address grows with the member's place.
    sort_members(
        first, last, [](const JsonMember& m) { return m.key.text(); },
        [](const JsonMember& m) { return reinterpret_cast<uintptr_t>(m.key.str); });
    size_t count = static_cast<size_t>(last - first);
    out = json_tagged(JsonKind::Object, count);
    out.members = nullptr;
    if (count != 0) {
      out.members = static_cast<JsonMember*>(arena_allocate(arena, count * sizeof(JsonMember)));
      std::copy(first, last, out.members);
    }
    members.resize(mark);
  }

  Array start_array() { return items.size(); }
  void next_element(Array) {}
  void element(Array, Value& item) { items.push_back(item); }
  void end_array(Array mark, Value& out) {
    size_t count = items.size() - mark;
    out = json_tagged(JsonKind::Array, count);
    out.items = nullptr;
    if (count != 0) {
      out.items = static_cast<JsonValue*>(arena_allocate(arena, count * sizeof(JsonValue)));
      std::copy(items.begin() + static_cast<std::ptrdiff_t>(mark), items.end(), out.items);
    }
    items.resize(mark);
  }
};

}  // namespace

std::optional<JsonDocument> parse_json_object(ByteBuffer input, size_t kept_value_bytes) {
  JsonDocument document;
  document.input = std::move(input);
  TreeSink sink{document.arena, kept_value_bytes, {}, {}};
  json_grammar::Grammar<TreeSink> grammar{
      {document.input.data, document.input.data + document.input.size}, sink};
  // The top-level object's members, sorted and unique like any object's,
  // become the document's.
  JsonValue top;
  if (!json_grammar::read_document(grammar, top)) return std::nullopt;
  document.members.assign(top.members, top.members + top.size());
  return document;
}

}  // namespace quillvane
