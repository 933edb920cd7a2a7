// read_event_for_relay (relay_reader.h): RelayFilter is the relay's sink on
// the JSON grammar.

#include "event/relay_reader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/memory.h"
#include "base/utf8.h"
#include "event/line_rules.h"
#include "json/json_grammar.h"
#include "json/json_text.h"
#include "json/member_order.h"
#include "json/number_read.h"
#include "json/number_write.h"

namespace quillvane {
namespace {

using json_grammar::JsonString;
using json_grammar::MemberValue;
using json_grammar::Scanner;

constexpr size_t DISCARD_STEP = size_t{2} << 20;
// Read input is given back in whole huge pages: giving back part of one makes
// the system split it, which costs more than the rest of the pass.
constexpr uintptr_t HUGE_PAGE_BYTES = uintptr_t{2} << 20;
// An array's elements between two looks at the input read (give_back_read_input).
// Containers among them look on their own; long strings do not, so an array
// of long strings holds back up to this many of them for a while.
constexpr unsigned ELEMENTS_PER_CHECK = 256;
// From this much input on, a line that outgrows the heap is expected to grow
// large: it goes straight to huge pages (ByteBuffer::large_step), rather than
// through small ones at a page fault each (on virtual machines where a fault
// costs about 10 us, a fifth of the run of a large event of numbers). At
// worst that holds most of a huge page unused, a quarter of this.
constexpr size_t LARGE_INPUT = size_t{8} << 20;

// A member of an object being written: its key (in `keys`) and where its
// `"key":value` text lies in the output.
struct MemberText {
  size_t key_offset;
  size_t key_length;
  size_t begin;
  size_t end;
  uint64_t key_prefix;  // key_prefix of the key: most comparisons need only this
};

// Objects of more members than this are ordered by a radix sort of their key
// prefixes; smaller ones by comparisons.
constexpr size_t RADIX_SORTED = 64;

// Copies `bytes` to `to`: short ones without a call.
inline void copy_short_or_long(char* to, std::string_view bytes) {
  if (bytes.size() <= 32) {
    copy_short(to, bytes.data(), bytes.size());
  } else {
    std::memcpy(to, bytes.data(), bytes.size());
  }
}

// A nested string's text in the event line's form, written at `o` as the
// walk goes (see walk_string): each run of plain bytes copied once, each
// escape in its final form (JSON_ESCAPE: the short form where there is one,
// \u00XX for the other control characters, anything else as its UTF-8
// bytes). Each piece keeps what kept_length (event/line_rules.h) says; `clipped`
// tells whether any of the text was left out.
struct LineText {
  char* o;
  size_t kept = 0;  // decoded bytes kept so far
  bool clipped = false;

  bool run(const char* from, const char* to) {
    std::string_view piece(from, static_cast<size_t>(to - from));
    size_t length = kept_length(kept, piece);
    std::memcpy(o, from, length);
    o += length;
    kept += length;
    if (length == piece.size()) return true;
    clipped = true;
    return false;
  }
  bool character(const char* at, size_t n) { return run(at, at + n); }
  bool escape(const char*, long code_point) {
    char utf8[4];
    size_t n = 1;
    if (code_point < 0x80) {
      utf8[0] = static_cast<char>(code_point);
    } else {
      n = encode_utf8(static_cast<char32_t>(code_point), utf8);
    }
    if (kept_length(kept, {utf8, n}) != n) {
      clipped = true;
      return false;
    }
    kept += n;
    if (code_point >= 0x80) {
      std::memcpy(o, utf8, n);
      o += n;
    } else if (JSON_ESCAPE[code_point] == 0) {
      *o++ = utf8[0];
    } else {
      o = write_json_escape(o, static_cast<uint8_t>(code_point));
    }
    return true;
  }
};

// Checks the string and writes it to `out` in the event line's form, clipped,
// without decoding it first. Room for the longest result is made at once:
// each decoded byte kept is written as at most six.
inline bool copy_string_to_line(JsonString text, ByteBuffer& out) {
  constexpr size_t LONGEST_FORM = 6;  // \u00XX
  char* o = out.reserve_more(LONGEST_FORM * CUT_TEXT_BYTES + CUT_MARK.size() + 2);
  *o++ = '"';
  LineText line{o};
  if (!text.read(line)) return false;
  o = line.o;
  if (line.clipped) {
    std::memcpy(o, CUT_MARK.data(), CUT_MARK.size());
    o += CUT_MARK.size();
  }
  *o++ = '"';
  out.size = static_cast<size_t>(o - out.data);
  return true;
}

// Where the reader is: among the top-level members (their keys and scalar
// values), or inside a container held for the line.
enum class Place : uint8_t { Top, Line };

struct RelayFilter {
  struct Value {};  // a value read is already text in `out`, or in `top`
  struct Object {
    size_t content;     // where the members' text starts in `out`
    size_t first;       // the object's first entry in `members`
    size_t keys_mark;   // where its keys start in `keys`
    MemberText member;  // the member being read
  };
  struct Array {
    bool first;
    unsigned elements_unchecked;  // since the input read was last looked at
  };
  // A top-level member; each carries its place in the input, as its key
  // lives in the arena, whose addresses say nothing about order.
  struct TopMember {
    JsonMember member;
    size_t position;
  };

  JsonDocument& document;  // the tree of the EventDocument being read
  ByteBuffer& out;         // and its encoded text
  const Scanner* scan = nullptr;
  char* discarded;  // input before this has been given back
  Place place = Place::Top;
  int depth = 0;  // containers open
  std::vector<TopMember> top;
  JsonMember top_member;  // the top-level member being read
  size_t held_at = 0;     // where its container's text starts in `out`
  ByteBuffer keys;        // keys of the open objects, innermost last
  std::vector<MemberText> members;
  std::vector<PrefixEntry> order;  // for putting an object's members in order
  std::vector<PrefixEntry> spare;  // for sort_by_key_prefix
  ByteBuffer scratch;              // their text in that order, but for the largest

  explicit RelayFilter(EventDocument& d)
      : document(d.tree), out(d.encoded), discarded(d.tree.input.data) {
    if (document.input.size >= LARGE_INPUT) out.large_step = HUGE_BLOCK_BYTES;
  }

  Object start_object() {
    enter_container();
    if (place != Place::Line) return {};
    out.push_back('{');
    return {out.size, members.size(), keys.size, {}};
  }
  MemberValue key(Object& object, std::string_view key, bool plain) {
    if (place == Place::Line) {
      write_key(object, key, plain);
      return MemberValue::Events;
    }
    return top_key(key);
  }
  MemberValue top_key(std::string_view key) {
    if (is_dropped_member(key)) return MemberValue::CheckOnly;
    top_member.key = arena_string(document.arena, key);  // the input may go
    return MemberValue::Events;
  }
  void member(Object& object, std::string_view, Value&) {
    if (place == Place::Line) {
      object.member.end = out.size;
      members.push_back(object.member);
    } else {
      top.push_back({top_member, top.size()});
    }
    give_back_read_input();
  }
  void end_object(Object& object, Value&) {
    if (place == Place::Line) {
      order_members(object);
      out.push_back('}');
      members.resize(object.first);
      keys.size = object.keys_mark;
    } else {
      finish_document();
    }
    leave_container();
  }

  Array start_array() {
    enter_container();
    if (place == Place::Line) out.push_back('[');
    return {true, 0};
  }
  // Every array is in the line: the document is an object, and a container
  // directly in it is held for the line.
  void next_element(Array& array) {
    if (!array.first) out.push_back(',');
    array.first = false;
  }
  void element(Array& array, Value&) {
    // Elements are mostly short (numbers): how much input lies behind is
    // looked at every few of them, not at each.
    if (++array.elements_unchecked < ELEMENTS_PER_CHECK) return;
    array.elements_unchecked = 0;
    give_back_read_input();
  }
  void end_array(Array&, Value&) {
    if (place == Place::Line) out.push_back(']');
    leave_container();
  }

  // A run of numbers in an array (see json_grammar::read_number_run) is
  // written at `o`, with room for a number and a comma made before each
  // number rather than for each piece; input is given back when the cursor
  // passes `give_back_at`.
  struct NumberRun {
    char* o;
    char* limit;
    const char* give_back_at;
  };
  static constexpr size_t RUN_ROOM = 33;  // a number's longest text and a comma

  NumberRun start_number_run(Array&) {
    char* o = out.reserve_more(RUN_ROOM);
    return {o, out.data + out.capacity, discarded + DISCARD_STEP};
  }
  // As number() does in the line (every array is in it).
  __attribute__((always_inline)) bool run_number(NumberRun& run, const NumberLiteral& n) {
    if (static_cast<size_t>(run.limit - run.o) < RUN_ROOM) make_run_room(run);
    if (n.integer && integer_fits_64_bits(n)) {
      auto length = static_cast<size_t>(n.end - n.begin);
      copy_short(run.o, n.begin, length);
      run.o += length;
    } else if (!n.integer) {
      size_t length = write_number_literal(n, discarded, run.o);
      if (length == 0) return false;
      run.o += length;
    } else {
      out.size = static_cast<size_t>(run.o - out.data);
      if (!long_integer(n)) return false;
      run.o = out.reserve_more(RUN_ROOM);
      run.limit = out.data + out.capacity;
    }
    if (n.end >= run.give_back_at) {
      give_back_read_input();
      run.give_back_at = discarded + DISCARD_STEP;
    }
    return true;
  }
  void run_comma(NumberRun& run) { *run.o++ = ','; }
  void end_number_run(Array&, NumberRun& run) { out.size = static_cast<size_t>(run.o - out.data); }
  __attribute__((noinline)) void make_run_room(NumberRun& run) {
    out.size = static_cast<size_t>(run.o - out.data);
    run.o = out.reserve_more(RUN_ROOM);
    run.limit = out.data + out.capacity;
  }

  // Nested strings straight from the input to their text in the line,
  // clipped; top-level ones kept (KEPT_FOR_CLIPPING bytes, for clip_long_strings
  // after enrichment) and copied out of the input.
  bool string(JsonString text, Value&) {
    if (place == Place::Line) return copy_string_to_line(text, out);
    return top_string(text);
  }
  __attribute__((noinline)) bool top_string(JsonString text) {
    std::string_view kept;
    if (!text.decode(kept, KEPT_FOR_CLIPPING)) return false;
    top_member.value = arena_string(document.arena, kept);
    return true;
  }

  // Integers within the 64-bit ranges are written as they were read (JSON
  // allows no other spelling of them); fractions and exponents from their own
  // digits when those are the double's shortest form; the rest through a
  // conversion to double.
  __attribute__((always_inline)) bool number(const NumberLiteral& n, Value&) {
    if (place != Place::Line) return top_number(n);
    if (n.integer && integer_fits_64_bits(n)) {
      copy_integer(n);
      return true;
    }
    if (!n.integer) {
      // The copy of a printed double may look back into the input up to what was given back.
      size_t length = write_number_literal(n, discarded, out.reserve_more(32));
      out.size += length;
      return length != 0;
    }
    return long_integer(n);
  }

  // Top-level numbers are read as values. Out of line: few in any event.
  __attribute__((noinline)) bool top_number(const NumberLiteral& n) {
    return number_value(n, top_member.value);
  }

  void literal(JsonValue literal, Value&) {
    if (place == Place::Line) {
      write_json_value(out, literal);
    } else {
      top_member.value = literal;
    }
  }

  // A container directly in the top-level object is held for the line: its
  // text is written to `out` and becomes an ENCODED_VALUE when it closes.
  void enter_container() {
    if (place == Place::Top && depth == 1) {
      place = Place::Line;
      held_at = out.size;
    }
    ++depth;
  }
  void leave_container() {
    --depth;
    if (depth == 1 && place == Place::Line) {
      top_member.value = json_tagged(ENCODED_VALUE, out.size - held_at);
      top_member.value.u = held_at;
      place = Place::Top;
    }
  }

  // The top-level members become the document's, sorted and unique.
  void finish_document() {
    TopMember* last = top.data() + top.size();
    sort_members(
        top.data(), last, [](const TopMember& m) { return m.member.key.text(); },
        [](const TopMember& m) { return m.position; });
    document.members.clear();
    document.members.reserve(static_cast<size_t>(last - top.data()));
    for (const TopMember* m = top.data(); m != last; ++m) document.members.push_back(m->member);
  }

  // Integers beyond the 64-bit ranges (and -0) become doubles. Out of
  // line: rare in most events.
  __attribute__((noinline)) bool long_integer(const NumberLiteral& n) {
    JsonValue value;
    if (!number_value(n, value)) return false;
    write_json_value(out, value);
    return true;
  }

  void copy_integer(const NumberLiteral& n) {
    auto length = static_cast<size_t>(n.end - n.begin);  // at most 20 bytes and the sign
    copy_short(out.reserve_more(length), n.begin, length);
    out.size += length;
  }

  // A plain key (most are short) is written with its comma, quotes and colon
  // in one go.
  void write_key(Object& object, std::string_view key, bool plain) {
    size_t comma = members.size() != object.first ? 1 : 0;
    // Eight zero bytes after the key (not kept) let its prefix be read at once.
    char* k = keys.reserve_more(key.size() + 8);
    copy_short_or_long(k, key);
    std::memset(k + key.size(), 0, 8);
    object.member = {keys.size, key.size(), out.size + comma, 0, padded_key_prefix(k)};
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

  // Everything before the cursor has been written out or copied: give it back
  // to the system every few megabytes, so input and output are not both held.
  void give_back_read_input() {
    const char* cursor = scan->cursor;
    if (static_cast<size_t>(cursor - discarded) < DISCARD_STEP) return;
    auto upto =
        reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(cursor) & ~(HUGE_PAGE_BYTES - 1));
    discard_pages(discarded, static_cast<size_t>(upto - discarded), document.input.capacity);
    discarded = upto;
  }

  // Puts the object's members in key order, keeping the last of equal keys,
  // and rewrites their text in that order. Objects already in order (the
  // usual case for small ones) are left as they are. What is sorted are
  // small entries (key prefix and index), not the members; ties between
  // equal keys go by index, so the order is total and stability is not
  // needed. The largest member moves into place within the output; the
  // others are written once to `scratch` in their new order and copied back
  // in two blocks. Each level of a deep tree moves its largest member again
  // (the depth is at most MAX_NESTING).
  void order_members(const Object& object) {
    const size_t content = object.content;
    size_t count = members.size() - object.first;
    if (count < 2) return;
    const MemberText* first = members.data() + object.first;
    const char* key_bytes = keys.data;
    auto key_of = [key_bytes](const MemberText& m) {
      return std::string_view(key_bytes + m.key_offset, m.key_length);
    };
    // Where keys differ in their prefixes, the prefixes tell their order.
    auto key_compare = [&](const MemberText& a, const MemberText& b) {
      if (a.key_prefix != b.key_prefix) return a.key_prefix < b.key_prefix ? -1 : 1;
      return key_order(key_of(a), key_of(b));
    };
    size_t sorted_run = 1;
    while (sorted_run < count && key_compare(first[sorted_run - 1], first[sorted_run]) < 0) {
      ++sorted_run;
    }
    if (sorted_run == count) return;

    order.resize(count);
    for (size_t i = 0; i < count; ++i) order[i] = {first[i].key_prefix, i};
    // Equal keys are ordered by index: the order is total, and the later
    // duplicate ends up later.
    auto less = [&](const PrefixEntry& a, const PrefixEntry& b) {
      if (a.key_prefix != b.key_prefix) return a.key_prefix < b.key_prefix;
      int by_key = key_order(key_of(first[a.index]), key_of(first[b.index]));
      return by_key != 0 ? by_key < 0 : a.index < b.index;
    };
    if (count <= RADIX_SORTED) {
      std::sort(order.begin(), order.end(), less);
    } else {
      // By prefix, equal ones still by index; then runs of equal prefixes by key.
      sort_by_key_prefix(order, spare);
      for (size_t run = 0; run < count;) {
        size_t next = run + 1;
        while (next < count && order[next].key_prefix == order[run].key_prefix) ++next;
        if (next - run > 1) std::sort(order.begin() + run, order.begin() + next, less);
        run = next;
      }
    }
    // Of equal keys (adjacent now, by index) only the last is kept.
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
      if (i + 1 < count && key_compare(first[order[i].index], first[order[i + 1].index]) == 0) {
        continue;
      }
      order[kept++] = order[i];
    }
    order.resize(kept);

    auto length = [](const MemberText& m) { return m.end - m.begin; };
    // Members before `start` stay where they are.
    size_t start = 0;
    while (start + 1 < kept && order[start].index == start) ++start;
    size_t largest = start;  // in `order`
    for (size_t i = start; i < kept; ++i) {
      if (length(first[order[i].index]) > length(first[order[largest].index])) largest = i;
    }
    const MemberText* big = &first[order[largest].index];
    // The text from `start` on: the members before the largest, each with a
    // comma after it, then the largest, then the others, each with a comma
    // before it.
    scratch.size = 0;
    scratch.reserve_more(1);  // a buffer even when nothing goes to it: memcpy wants one
    size_t before = 0;
    for (size_t i = start; i < kept; ++i) {
      if (i == largest) {
        before = scratch.size;
        continue;
      }
      const MemberText& m = first[order[i].index];
      char* o = scratch.reserve_more(length(m) + 1);
      if (i > largest) *o++ = ',';
      copy_short_or_long(o, {out.data + m.begin, length(m)});
      o += length(m);
      if (i < largest) *o++ = ',';
      scratch.size = static_cast<size_t>(o - scratch.data);
    }
    size_t after = scratch.size - before;
    size_t at = start == 0 ? content : first[start].begin;
    std::memmove(out.data + at + before, out.data + big->begin, length(*big));
    copy_short_or_long(out.data + at, {scratch.data, before});
    copy_short_or_long(out.data + at + before + length(*big), {scratch.data + before, after});
    out.size = at + before + length(*big) + after;
  }
};

}  // namespace

std::optional<EventDocument> read_event_for_relay(ByteBuffer input) {
  EventDocument document;
  document.tree.input = std::move(input);
  RelayFilter sink(document);
  json_grammar::Grammar<RelayFilter> grammar{
      {document.tree.input.data, document.tree.input.data + document.tree.input.size}, sink};
  sink.scan = &grammar.scan;
  RelayFilter::Value ignored;
  if (!json_grammar::read_document(grammar, ignored)) return std::nullopt;
  document.tree.input.release();  // nothing points into it any more
  return document;
}

}  // namespace quillvane
