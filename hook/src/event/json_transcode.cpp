// The relay's reader: the JSON rules of json_grammar.h with the event line's
// writer as the sink. Every array or object inside the top-level object is
// written straight to its final text (keys sorted, strings clipped) as it is
// read; the values of members enrichment drops are only checked. Input already
// read is given back to the system as reading goes on.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/memory.h"
#include "event/clip.h"
#include "event/enrich.h"
#include "event/json.h"
#include "event/json_grammar.h"
#include "event/json_text.h"

namespace quillvane {
namespace {

using namespace json_grammar;

constexpr size_t DISCARD_STEP = size_t{4} << 20;
constexpr uintptr_t PAGE_BYTES = 4096;

// A member of an object being written: its key (in `keys`) and where its
// `"key":value` text lies in the output.
struct MemberText {
  size_t key_offset;
  size_t key_length;
  size_t begin;
  size_t end;
  uint64_t key_prefix;  // set only for sorting (see order_members)
};

// Copies `bytes` to `to`: short ones without a call.
inline void copy_short_or_long(char* to, std::string_view bytes) {
  if (bytes.size() <= 32) {
    copy_short(to, bytes.data(), bytes.size());
  } else {
    std::memcpy(to, bytes.data(), bytes.size());
  }
}

struct LineWriter {
  static constexpr bool CHECK_ONLY = false;
  static constexpr bool COPIES_STRINGS = true;
  struct Value {};  // a value read is already text in `out`
  struct Object {
    size_t content;     // where the members' text starts in `out`
    size_t first;       // the object's first entry in `members`
    size_t keys_mark;   // where its keys start in `keys`
    MemberText member;  // the member being read
  };
  struct Array {
    bool first;
  };

  ByteBuffer& out;
  const ByteBuffer& input;
  char* discarded;  // input before this has been given back
  JsonArena& arena;
  ByteBuffer keys;  // keys of the open objects, innermost last
  std::vector<MemberText> members;
  ByteBuffer scratch;  // for putting an object's members in order

  void literal(JsonValue literal, Value&) { write_json_value(out, literal); }

  // Integers within the 64-bit ranges are written as they were read (JSON
  // allows no other spelling of them); fractions and exponents from their own
  // digits when those are the double's shortest form; the rest through a
  // conversion to double.
  bool number(const NumberLiteral& n, Value&) {
    // Up to 19 digits always fit an unsigned value, up to 18 a negative one; -0 is a double.
    size_t fitting_digits = n.negative ? 18 : 19;
    if (n.integer && static_cast<size_t>(n.point - n.digits) <= fitting_digits &&
        !(n.negative && *n.digits == '0')) {
      copy_integer(n);
      return true;
    }
    if (!n.integer) {
      size_t length = format_number_literal(n, out.reserve_more(32));
      out.size += length;
      return length != 0;
    }
    return long_integer(n);
  }

  // Longer integers are read to learn whether they fit; those that do are
  // copied too, the rest become doubles. Out of line: rare in most events.
  __attribute__((noinline)) bool long_integer(const NumberLiteral& n) {
    JsonValue value;
    if (!number_value(n, value)) return false;
    if (value.kind() == JsonKind::Unsigned || value.kind() == JsonKind::Signed) {
      copy_integer(n);
    } else {
      write_json_value(out, value);
    }
    return true;
  }

  void copy_integer(const NumberLiteral& n) {
    auto length = static_cast<size_t>(n.end - n.begin);  // at most 20 bytes
    copy_short(out.reserve_more(length), n.begin, length);
    out.size += length;
  }

  // Straight from the input to its text in the line, clipped.
  bool copy_string(Scanner& s, Value&) {
    return json_grammar::copy_string(s, out, MAX_TEXT_BYTES, ELLIPSIS_MARK);
  }

  Object begin_object() {
    out.push_back('{');
    return {out.size, members.size(), keys.size, {}};
  }
  // A plain key (most are short) is written with its comma, quotes and colon
  // in one go.
  void key(Object& object, std::string_view key, bool plain) {
    size_t comma = members.size() != object.first ? 1 : 0;
    object.member = {keys.size, key.size(), out.size + comma, 0, 0};
    copy_short_or_long(keys.reserve_more(key.size()), key);
    keys.size += key.size();
    if (plain) {
      char* o = out.reserve_more(key.size() + 4);
      o[0] = ',';
      o[comma] = '"';
      o += comma + 1;
      copy_short_or_long(o, key);
      o += key.size();
      o[0] = '"';
      o[1] = ':';
      out.size = static_cast<size_t>(o + 2 - out.data);
    } else {
      if (comma != 0) out.push_back(',');
      write_json_string(out, key);
      out.push_back(':');
    }
  }
  void member(Object& object, std::string_view, Value&) {
    object.member.end = out.size;
    members.push_back(object.member);
  }
  void end_object(Object& object, Value&) {
    order_members(object);
    out.push_back('}');
    members.resize(object.first);
    keys.size = object.keys_mark;
  }

  Array begin_array() {
    out.push_back('[');
    return {true};
  }
  void next_element(Array& array) {
    if (!array.first) out.push_back(',');
    array.first = false;
  }
  void element(Array&, Value&) {}
  void end_array(Array&, Value&) { out.push_back(']'); }

  // Everything before the cursor has been written out or copied: give it back
  // to the system every few megabytes, so input and output are not both held.
  void consumed(const char* cursor) {
    if (static_cast<size_t>(cursor - discarded) < DISCARD_STEP) return;
    auto upto = reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(cursor) & ~(PAGE_BYTES - 1));
    discard_pages(discarded, static_cast<size_t>(upto - discarded), input.capacity);
    discarded = upto;
  }

  // Top-level containers are held as Encoded values; keys and strings are
  // copied so the input can go.
  size_t begin_held() { return out.size; }
  JsonValue held(size_t offset, Value&) {
    JsonValue value = json_tagged(JsonKind::Encoded, out.size - offset);
    value.u = offset;
    return value;
  }
  JsonValue top_key(std::string_view key) { return arena_string(arena, key); }
  JsonValue top_scalar(JsonValue value) {
    return value.is_string() ? arena_string(arena, value.text()) : value;
  }
  // Enrichment erases these anyway: their values are only checked.
  bool drops(std::string_view key) { return is_dropped_member(key); }

  // Puts the object's members in key order, keeping the last of equal keys,
  // and rewrites their text in that order. Objects already in order (the
  // usual case for small ones) are left as they are. The largest member is
  // moved once, within the output, and only the others go through `scratch`:
  // a deep tree of objects whose nested member sorts earlier would otherwise
  // be copied twice at every level.
  void order_members(const Object& object) {
    if (members.size() - object.first < 2) return;  // also keeps null + 0 arithmetic out
    MemberText* first = members.data() + object.first;
    MemberText* last = members.data() + members.size();
    const char* key_bytes = keys.data;
    auto key_of = [key_bytes](const MemberText& m) {
      return std::string_view(key_bytes + m.key_offset, m.key_length);
    };
    auto position_of = [](const MemberText& m) { return m.begin; };
    auto prefix_of = [](const MemberText& m) { return m.key_prefix; };
    // Large objects are sorted by comparisons of key prefixes, mostly. (Had
    // none been set, all would compare equal: slower, never wrong.)
    if (last - first > SMALL_OBJECT) {
      for (MemberText* m = first; m != last; ++m) m->key_prefix = key_prefix(key_of(*m));
    }
    if (!sort_members(first, last, key_of, position_of, prefix_of)) return;
    auto length = [](const MemberText* m) { return m->end - m->begin; };
    const MemberText* largest = first;
    for (const MemberText* m = first; m != last; ++m) {
      if (length(m) > length(largest)) largest = m;
    }
    scratch.size = 0;
    size_t largest_at = object.content;  // where the largest member's text goes
    for (const MemberText* m = first; m != last; ++m) {
      if (m == largest) continue;
      scratch.append(out.data + m->begin, length(m));
      if (m < largest) largest_at += length(m) + 1;
    }
    std::memmove(out.data + largest_at, out.data + largest->begin, length(largest));
    size_t at = object.content;
    const char* saved = scratch.data;
    for (const MemberText* m = first; m != last; ++m) {
      if (m != first) out.data[at++] = ',';
      if (m != largest) {
        std::memcpy(out.data + at, saved, length(m));
        saved += length(m);
      }
      at += length(m);
    }
    out.size = at;
  }
};

}  // namespace

std::optional<EventDocument> read_event_for_relay(ByteBuffer input) {
  EventDocument document;
  document.input = std::move(input);
  LineWriter sink{
      document.encoded, document.input, document.input.data, document.arena, {}, {}, {}};
  Grammar<LineWriter> grammar{
      {document.input.data, document.input.data + document.input.size}, sink, MAX_TEXT_BYTES + 1};
  if (!read_document(grammar, document)) return std::nullopt;
  document.input.release();  // nothing points into it any more
  return document;
}

}  // namespace quillvane
