#pragma once
// The JSON rules the relay reads its input by, once, for both readers: a
// scanner (white space, separators, strings with their escapes, number
// literals) and one recursive grammar that sends what it reads to a sink. The
// sink is a template parameter, so each reader is compiled for its own sink
// and pays for no choice at run time:
//
//   json_parse.cpp      the tree sink, behind parse_event_document
//   json_transcode.cpp  the event line's writer, behind read_event_for_relay
//   Checker (below)     keeps nothing: for values the writer leaves out
//
// Strict rules: exactly one object with nothing but white space around it,
// containers at most MAX_NESTING deep; of members with equal keys the later
// one wins. The reader stops at the first error. Strings are decoded in place
// in the input bytes (a decoded string is never longer than its escaped
// form), so strings without escapes are only scanned, never copied; or, for
// the line's writer, copied once straight to their written form.
//
// Only the two readers include this file.

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <system_error>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/utf8.h"
#include "event/byte_scan.h"
#include "event/json.h"
#include "event/json_text.h"
#include "event/number_read.h"
#include "event/number_write.h"

namespace quillvane {
namespace json_grammar {

// Containers deeper than this are refused; the top-level object is level 1.
// The limit also bounds the recursion of everything that walks a document.
constexpr int MAX_NESTING = 127;

// ---- The scanner: moves a cursor over the input bytes.

struct Scanner {
  char* cursor;
  char* end;
};

inline bool is_space(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

inline void skip_space(Scanner& s) {
  while (s.cursor < s.end && is_space(*s.cursor)) ++s.cursor;
}

// True when the cursor is at `c` (and steps past it).
inline bool take(Scanner& s, char c) {
  if (s.cursor == s.end || *s.cursor != c) return false;
  ++s.cursor;
  return true;
}

// After a member or element: a comma (and the space after it) or the closing
// bracket. False on anything else; `closed` tells which of the two it was.
// Space is looked for only past a byte at or below ' ': compact input, as
// programs write it, pays one comparison on each side.
inline bool read_separator(Scanner& s, char close, bool& closed) {
  if (s.cursor == s.end) return false;
  if (static_cast<unsigned char>(*s.cursor) <= ' ') {
    skip_space(s);
    if (s.cursor == s.end) return false;
  }
  char c = *s.cursor++;
  closed = c == close;
  if (!closed && c != ',') return false;
  if (s.cursor != s.end && static_cast<unsigned char>(*s.cursor) <= ' ') skip_space(s);
  return true;
}

enum StringByte : uint8_t { PLAIN = 0, QUOTE, BACKSLASH, CONTROL, NON_ASCII };

constexpr std::array<uint8_t, 256> make_string_classes() {
  std::array<uint8_t, 256> table{};
  for (int b = 0; b < 0x20; ++b) table[b] = CONTROL;
  for (int b = 0x80; b < 0x100; ++b) table[b] = NON_ASCII;
  table['"'] = QUOTE;
  table['\\'] = BACKSLASH;
  return table;
}
inline constexpr std::array<uint8_t, 256> STRING_CLASS = make_string_classes();

// Each byte's value as a hex digit, -1 for bytes that are not one.
constexpr std::array<int8_t, 256> make_hex_values() {
  std::array<int8_t, 256> table{};
  for (int b = 0; b < 256; ++b) table[b] = -1;
  for (int d = 0; d < 10; ++d) table['0' + d] = static_cast<int8_t>(d);
  for (int d = 0; d < 6; ++d) {
    table['a' + d] = static_cast<int8_t>(10 + d);
    table['A' + d] = static_cast<int8_t>(10 + d);
  }
  return table;
}
inline constexpr std::array<int8_t, 256> HEX_VALUE = make_hex_values();

// Reads the four hex digits after "\u"; -1 when they are not there.
inline long read_hex4(const char* at, const char* end) {
  if (end - at < 4) return -1;
  auto digit = [at](int i) { return static_cast<int32_t>(HEX_VALUE[static_cast<uint8_t>(at[i])]); };
  int32_t d0 = digit(0), d1 = digit(1), d2 = digit(2), d3 = digit(3);
  if ((d0 | d1 | d2 | d3) < 0) return -1;
  return (d0 << 12) | (d1 << 8) | (d2 << 4) | d3;
}

// The code point of the \u escape whose hex digits start at `r` (a surrogate
// pair as one, both halves read); advances `r`. -1 when it is not one.
inline long read_unicode_escape(const char*& r, const char* end) {
  long unit = read_hex4(r, end);
  if (unit < 0) return -1;
  r += 4;
  if (unit >= 0xDC00 && unit <= 0xDFFF) return -1;  // low surrogate first
  if (unit < 0xD800 || unit > 0xDBFF) return unit;
  if (end - r < 2 || r[0] != '\\' || r[1] != 'u') return -1;
  long low = read_hex4(r + 2, end);
  if (low < 0xDC00 || low > 0xDFFF) return -1;
  r += 6;
  return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
}

// Decodes the escape at `r` (just after the backslash) to `w`; advances both.
inline bool decode_escape(char*& r, char*& w, const char* end) {
  if (r == end) return false;
  char c = *r++;
  switch (c) {
    case '"':
      *w++ = '"';
      return true;
    case '\\':
      *w++ = '\\';
      return true;
    case '/':
      *w++ = '/';
      return true;
    case 'b':
      *w++ = '\b';
      return true;
    case 'f':
      *w++ = '\f';
      return true;
    case 'n':
      *w++ = '\n';
      return true;
    case 'r':
      *w++ = '\r';
      return true;
    case 't':
      *w++ = '\t';
      return true;
    case 'u':
      break;
    default:
      return false;
  }
  const char* at = r;
  long code_point = read_unicode_escape(at, end);
  if (code_point < 0) return false;
  r = const_cast<char*>(at);
  w += encode_utf8(static_cast<char32_t>(code_point), w);
  return true;
}

// Moves decoded bytes [from, to) down to `w`, as far as the kept part reaches.
// Once the kept part is full, `w` stays at its end and only counts as "long".
inline void copy_kept(char*& w, const char* from, const char* to, char* start, size_t keep) {
  size_t room = keep - std::min(keep, static_cast<size_t>(w - start));
  size_t count = std::min(room, static_cast<size_t>(to - from));
  if (count != 0) std::memmove(w, from, count);
  w += count;
}

// scan_string past its first stop `r`, which is not the closing quote.
inline bool scan_string_rest(Scanner& s, char* const start, char* r, std::string_view& text,
                             size_t keep, bool& plain) {
  char* w = nullptr;
  const char* const end = s.end;
  for (;;) {
    if (r == end) return false;
    switch (STRING_CLASS[static_cast<uint8_t>(*r)]) {
      case QUOTE: {
        size_t length = static_cast<size_t>((w != nullptr ? w : r) - start);
        text = {start, std::min(length, keep)};
        plain = w == nullptr;
        s.cursor = r + 1;
        return true;
      }
      case NON_ASCII: {
        size_t n = utf8_sequence_length(r, end);
        if (n == 0) return false;
        if (w != nullptr) copy_kept(w, r, r + n, start, keep);
        r += n;
        break;
      }
      case BACKSLASH:
        if (w == nullptr) w = r;
        ++r;
        if (!decode_escape(r, w, end)) return false;
        if (static_cast<size_t>(w - start) > keep) w = start + keep;  // forget the excess
        break;
      default:  // raw control byte
        return false;
    }
    char* run = r;
    r = const_cast<char*>(byte_scan::find_string_special(r, end));
    if (w != nullptr) copy_kept(w, run, r, start, keep);
  }
}

// At the opening quote. The decoded text is left at the start of the string's
// own bytes; `w` stays null until the first escape, so an escape-free string
// is only scanned, never moved. Past `keep` decoded bytes nothing is moved
// either: the rest is only checked, and `text` holds the first `keep` bytes.
// `plain` tells whether the string had no escape: its text then holds no
// quote, backslash or control byte, and is written back as it is. Strings of
// plain ASCII, most keys, end at the first stop, here.
inline bool scan_string(Scanner& s, std::string_view& text, size_t keep, bool& plain) {
  char* const start = s.cursor + 1;
  auto r = const_cast<char*>(byte_scan::find_string_special(start, s.end));
  if (r != s.end && *r == '"') {
    text = {start, std::min(static_cast<size_t>(r - start), keep)};
    plain = true;
    s.cursor = r + 1;
    return true;
  }
  return scan_string_rest(s, start, r, text, keep, plain);
}

// Checks the escape at `r` (just after the backslash) and moves past it.
inline bool skip_escape(const char*& r, const char* end) {
  if (r == end) return false;
  switch (*r++) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      return true;
    case 'u':
      return read_unicode_escape(r, end) >= 0;
    default:
      return false;
  }
}

// Checks string bytes from `r` on by the rules of scan_string, through the
// closing quote; the byte after it, or null when a rule is broken. `find` is
// find_string_special in one of its forms.
template <typename Find>
__attribute__((always_inline)) inline const char* skip_string_rest(const char* r, const char* end,
                                                                   Find find) {
  for (;;) {
    r = find(r, end);
    if (r == end) return nullptr;
    switch (STRING_CLASS[static_cast<uint8_t>(*r)]) {
      case QUOTE:
        return r + 1;
      case NON_ASCII: {
        size_t n = utf8_sequence_length(r, end);
        if (n == 0) return nullptr;
        r += n;
        break;
      }
      case BACKSLASH:
        ++r;
        if (!skip_escape(r, end)) return nullptr;
        break;
      default:  // raw control byte
        return nullptr;
    }
  }
}

// The same with the finder best for this processor: for long texts, which
// stop often. Out of line, so that the loop exists once for each finder.
__attribute__((noinline)) inline const char* skip_string_rest(const char* r, const char* end) {
  return byte_scan::with_string_finder([ r, end ](auto find) __attribute__((always_inline)) {
    return skip_string_rest(r, end, find);
  });
}

// At the opening quote: checks the string by the same rules as scan_string
// and moves past it, writing nothing.
inline bool skip_string(Scanner& s) {
  const char* past = skip_string_rest(s.cursor + 1, s.end);
  if (past == nullptr) return false;
  s.cursor = const_cast<char*>(past);
  return true;
}

// Writes the escape at `r` (just after the backslash) to `o` as the event
// line writes the character it stands for (see JSON_ESCAPE: the short form
// where there is one, \u00XX for the other control characters, anything else
// as its UTF-8 bytes), at most six bytes; advances both. Returns the length of
// the character in decoded bytes, 0 when the escape is not valid.
inline size_t copy_escape(const char*& r, const char* end, char*& o) {
  if (r == end) return 0;
  char c = *r++;
  switch (c) {
    case '"':
    case '\\':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':  // written as they came
      o[0] = '\\';
      o[1] = c;
      o += 2;
      return 1;
    case '/':
      *o++ = '/';
      return 1;
    case 'u':
      break;
    default:
      return 0;
  }
  long code_point = read_unicode_escape(r, end);
  if (code_point < 0) return 0;
  if (code_point >= 0x80) {
    size_t length = encode_utf8(static_cast<char32_t>(code_point), o);
    o += length;
    return length;
  }
  auto byte = static_cast<uint8_t>(code_point);
  if (JSON_ESCAPE[byte] == 0) {
    *o++ = static_cast<char>(byte);
  } else {
    o = write_json_escape(o, byte);
  }
  return 1;
}

// At the opening quote: checks the string by the rules of scan_string and
// writes its decoded text to `out` as clip_long_strings and write_json_string
// together would, without decoding it first: each run of plain bytes is copied once, each escape
// written in its final form. A text longer than `limit` decoded bytes keeps
// the characters that end within them and gets `mark` (which needs no escape)
// after them. Room for the longest result is made at once, so `limit` must be
// small: each decoded byte is written as at most six.
inline bool copy_string(Scanner& s, ByteBuffer& out, size_t limit, std::string_view mark) {
  constexpr size_t LONGEST_FORM = 6;  // \u00XX
  const char* r = s.cursor + 1;
  const char* const end = s.end;
  char* o = out.reserve_more(LONGEST_FORM * (limit + 1) + mark.size() + 2);
  *o++ = '"';
  size_t room = limit;  // decoded bytes that may still be kept
  bool clipped = false;
  while (!clipped) {
    const char* run = r;
    r = byte_scan::find_string_special(r, end);
    auto length = static_cast<size_t>(r - run);
    if (length > room) {  // plain bytes: each one is a character
      std::memcpy(o, run, room);
      o += room;
      break;
    }
    std::memcpy(o, run, length);
    o += length;
    room -= length;
    if (r == end) return false;
    switch (STRING_CLASS[static_cast<uint8_t>(*r)]) {
      case QUOTE:
        *o++ = '"';
        out.size = static_cast<size_t>(o - out.data);
        s.cursor = const_cast<char*>(r + 1);
        return true;
      case NON_ASCII: {
        size_t n = utf8_sequence_length(r, end);
        if (n == 0) return false;
        if (n <= room) {
          std::memcpy(o, r, n);
          o += n;
          room -= n;
        } else {
          clipped = true;
        }
        r += n;
        break;
      }
      case BACKSLASH: {
        ++r;
        char* at = o;
        size_t n = copy_escape(r, end, o);
        if (n == 0) return false;
        if (n <= room) {
          room -= n;
        } else {
          o = at;
          clipped = true;
        }
        break;
      }
      default:  // raw control byte
        return false;
    }
  }
  const char* past = skip_string_rest(r, end);
  if (past == nullptr) return false;
  std::memcpy(o, mark.data(), mark.size());
  o += mark.size();
  *o++ = '"';
  out.size = static_cast<size_t>(o - out.data);
  s.cursor = const_cast<char*>(past);
  return true;
}

// At 't', 'f' or 'n': the literal that letter starts.
inline bool scan_literal(Scanner& s, JsonValue& out) {
  std::string_view word;
  switch (*s.cursor) {
    case 't':
      word = "true";
      out = json_bool(true);
      break;
    case 'f':
      word = "false";
      out = json_bool(false);
      break;
    default:
      word = "null";
      out = json_null();
      break;
  }
  if (static_cast<size_t>(s.end - s.cursor) < word.size() ||
      std::memcmp(s.cursor, word.data(), word.size()) != 0) {
    return false;
  }
  s.cursor += word.size();
  return true;
}

// ---- Members in key order, for both sinks.

// A key's first eight bytes as a number (missing bytes as zero), most
// significant first: when two keys' prefixes differ, they are in the order
// of their keys; when they are equal, only the keys themselves can tell.
inline uint64_t key_prefix(std::string_view key) {
  uint64_t prefix = 0;
  for (size_t i = 0; i < 8; ++i) {
    prefix = prefix << 8 | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
  }
  return prefix;
}

// Objects of up to this many members are sorted by insertion, without prefixes.
constexpr ptrdiff_t SMALL_OBJECT = 16;

// For members that carry no key prefix: every prefix is equal.
struct NoKeyPrefix {
  template <typename Member>
  uint64_t operator()(const Member&) const {
    return 0;
  }
};

// Puts [first, last) in key order (unsigned bytes), keeping only the last of
// equal keys: the later duplicate wins. False when the members already were
// in strict order, and nothing moved; otherwise `last` becomes the new end.
// `key_of` gives a member's key, `position_of` a number that grows with the
// member's place in the input (equal keys are told apart by it), and
// `prefix_of` the key_prefix of its key, where the member keeps one: large
// objects then compare most keys as one number.
template <typename Member, typename KeyOf, typename PositionOf, typename PrefixOf = NoKeyPrefix>
bool sort_members(Member* first, Member*& last, KeyOf key_of, PositionOf position_of,
                  PrefixOf prefix_of = {}) {
  auto less = [&key_of](const Member& a, const Member& b) {
    return key_less(key_of(a), key_of(b));
  };
  if (last - first < 2) return false;
  bool ordered = true;
  for (Member* m = first; m + 1 < last && ordered; ++m) ordered = less(m[0], m[1]);
  if (ordered) return false;
  // Either way the later duplicate ends up later. Small objects (most of
  // them) are sorted in place by insertion, which is stable. Large ones go
  // through introsort, which is not, but equal keys are ordered by position:
  // the same order as a stable sort, without the merge and its buffer.
  if (last - first <= SMALL_OBJECT) {
    for (Member* m = first + 1; m < last; ++m) {
      Member moving = *m;
      Member* at = m;
      for (; at > first && less(moving, at[-1]); --at) *at = at[-1];
      *at = moving;
    }
  } else {
    std::sort(first, last, [&](const Member& a, const Member& b) {
      uint64_t prefix_a = prefix_of(a);
      uint64_t prefix_b = prefix_of(b);
      if (prefix_a != prefix_b) return prefix_a < prefix_b;
      int order = key_order(key_of(a), key_of(b));
      return order != 0 ? order < 0 : position_of(a) < position_of(b);
    });
  }
  Member* kept = first;
  for (Member* run = first; run != last;) {
    Member* next = run + 1;
    while (next != last && key_of(*next) == key_of(*run)) ++next;
    *kept++ = next[-1];
    run = next;
  }
  last = kept;
  return true;
}

// ---- The grammar.
//
// A sink receives what the grammar reads (all calls resolved at compile time):
//
//   using Value                           what a value read becomes
//   literal(JsonValue, Value&)            true, false, null
//   number(const NumberLiteral&, Value&)  false when out of range
//   string(std::string_view, Value&)      decoded, at most kept_value_bytes long
//   Object begin_object()                 at '{'
//   key(Object&, std::string_view, bool plain)  before a member's value;
//                                         plain: read without an escape
//   member(Object&, std::string_view key, Value&)  after it
//   end_object(Object&, Value&)           at '}'
//   Array begin_array()                   at '['
//   next_element(Array&)                  before an element
//   element(Array&, Value&)               after it
//   end_array(Array&, Value&)             at ']'
//   consumed(const char* cursor)          the input before cursor is read
//
// and, for the top-level object, whose members become the document's:
//
//   JsonValue top_key(std::string_view)   a member's key as the document keeps it
//   size_t begin_held()                   before a container member value
//   JsonValue held(size_t, Value&)        that value as the document keeps it
//   JsonValue top_scalar(JsonValue)       a scalar member value as the document keeps it
//
// and, for top-level members the document leaves out, whose values are only
// checked (by a Checker sink):
//
//   bool drops(std::string_view key)      true for a member to leave out
//
// A sink with CHECK_ONLY set is given no string text: strings are checked
// where they lie and nothing is written. A sink with COPIES_STRINGS set reads
// string values itself, in place of string():
//
//   bool copy_string(Scanner&, Value&)    at the opening quote; moves past the
//                                         string, false when it breaks a rule
//
// Scalar top-level values are read to plain values by the grammar itself.

template <typename Sink>
struct Grammar {
  Scanner scan;
  Sink& sink;
  size_t kept_value_bytes;  // of each string value; keys are kept whole
};

template <typename Sink>
bool read_value(Grammar<Sink>& g, typename Sink::Value& out, int depth);

// At the opening quote of a member's key: the key, the colon and the space
// around it. With `check_only` the key is checked, and `key` left empty.
template <bool check_only = false>
inline bool read_key(Scanner& s, std::string_view& key, bool& plain) {
  if (s.cursor == s.end || *s.cursor != '"') return false;
  plain = false;
  bool read = check_only ? skip_string(s) : scan_string(s, key, SIZE_MAX, plain);
  if (!read) return false;
  skip_space(s);
  if (!take(s, ':')) return false;
  skip_space(s);
  return true;
}

template <typename Sink>
bool read_object(Grammar<Sink>& g, typename Sink::Value& out, int depth) {
  if (depth >= MAX_NESTING) return false;
  Scanner& s = g.scan;
  ++s.cursor;
  skip_space(s);
  typename Sink::Object object = g.sink.begin_object();
  bool closed = take(s, '}');
  while (!closed) {
    std::string_view key;
    bool plain;
    if (!read_key<Sink::CHECK_ONLY>(s, key, plain)) return false;
    g.sink.key(object, key, plain);
    typename Sink::Value value;
    if (!read_value(g, value, depth + 1)) return false;
    g.sink.member(object, key, value);
    g.sink.consumed(s.cursor);
    if (!read_separator(s, '}', closed)) return false;
  }
  g.sink.end_object(object, out);
  return true;
}

template <typename Sink>
bool read_array(Grammar<Sink>& g, typename Sink::Value& out, int depth) {
  if (depth >= MAX_NESTING) return false;
  Scanner& s = g.scan;
  ++s.cursor;
  skip_space(s);
  typename Sink::Array array = g.sink.begin_array();
  bool closed = take(s, ']');
  while (!closed) {
    g.sink.next_element(array);
    typename Sink::Value item;
    // Numbers, the most frequent elements of long arrays, are read here as
    // read_value would, without its call.
    if (s.cursor != s.end && (is_digit(*s.cursor) || *s.cursor == '-')) {
      NumberLiteral n;
      if (!scan_number(s.cursor, s.end, n) || !g.sink.number(n, item)) return false;
      s.cursor = const_cast<char*>(n.end);
    } else if (!read_value(g, item, depth + 1)) {
      return false;
    }
    g.sink.element(array, item);
    g.sink.consumed(s.cursor);
    if (!read_separator(s, ']', closed)) return false;
  }
  g.sink.end_array(array, out);
  return true;
}

// `depth` counts the containers around the value.
template <typename Sink>
bool read_value(Grammar<Sink>& g, typename Sink::Value& out, int depth) {
  Scanner& s = g.scan;
  if (s.cursor == s.end) return false;
  switch (*s.cursor) {
    case '"': {
      if constexpr (Sink::COPIES_STRINGS) {
        return g.sink.copy_string(s, out);
      } else {
        std::string_view text;
        bool plain = false;
        if (Sink::CHECK_ONLY ? !skip_string(s) : !scan_string(s, text, g.kept_value_bytes, plain)) {
          return false;
        }
        g.sink.string(text, out);
        return true;
      }
    }
    case '{':
      return read_object(g, out, depth);
    case '[':
      return read_array(g, out, depth);
    case 't':
    case 'f':
    case 'n': {
      JsonValue literal;
      if (!scan_literal(s, literal)) return false;
      g.sink.literal(literal, out);
      return true;
    }
    default: {  // numbers, and anything else the reader refuses
      NumberLiteral n;
      if (!scan_number(s.cursor, s.end, n)) return false;
      s.cursor = const_cast<char*>(n.end);
      return g.sink.number(n, out);
    }
  }
}

// A scalar as a plain value: what the tree sink makes of it too.
template <typename Sink>
bool read_scalar(Grammar<Sink>& g, JsonValue& out) {
  Scanner& s = g.scan;
  if (s.cursor == s.end) return false;
  switch (*s.cursor) {
    case '"': {
      std::string_view text;
      bool plain;
      if (!scan_string(s, text, g.kept_value_bytes, plain)) return false;
      out = json_string_view(text);
      return true;
    }
    case 't':
    case 'f':
    case 'n':
      return scan_literal(s, out);
    default: {
      NumberLiteral n;
      if (!scan_number(s.cursor, s.end, n)) return false;
      s.cursor = const_cast<char*>(n.end);
      return number_value(n, out);
    }
  }
}

// Checks a value and keeps nothing of it: every input rule holds (string
// escapes and UTF-8, nesting, number grammar and range), nothing is converted
// or written. Tells the sink `Outer` how far the input has been read.
template <typename Outer>
struct Checker {
  static constexpr bool CHECK_ONLY = true;
  static constexpr bool COPIES_STRINGS = false;
  struct Value {};
  struct Object {};
  struct Array {};

  Outer& outer;

  void literal(JsonValue, Value&) {}
  bool number(const NumberLiteral& n, Value&) { return number_in_range(n); }
  void string(std::string_view, Value&) {}
  Object begin_object() { return {}; }
  void key(Object&, std::string_view, bool) {}
  void member(Object&, std::string_view, Value&) {}
  void end_object(Object&, Value&) {}
  Array begin_array() { return {}; }
  void next_element(Array&) {}
  void element(Array&, Value&) {}
  void end_array(Array&, Value&) {}
  void consumed(const char* cursor) { outer.consumed(cursor); }
};

// A member's value read by a Checker (at depth 1, like any member value).
template <typename Sink>
bool check_value(Grammar<Sink>& g) {
  Checker<Sink> checker{g.sink};
  Grammar<Checker<Sink>> check{g.scan, checker, 0};
  typename Checker<Sink>::Value ignored;
  if (!read_value(check, ignored, 1)) return false;
  g.scan = check.scan;
  return true;
}

// The one JSON text: an object, with nothing but white space around it. Its
// members go to `document`, sorted and unique, except those the sink drops.
template <typename Sink>
bool read_document(Grammar<Sink>& g, EventDocument& document) {
  Scanner& s = g.scan;
  skip_space(s);
  // Anything but an object is refused, whether or not it is valid JSON.
  if (!take(s, '{')) return false;
  skip_space(s);
  // Top-level keys may live in the sink's arena, whose addresses say nothing
  // about order: each member carries its place in the input.
  struct TopMember {
    JsonMember member;
    size_t position;
  };
  std::vector<TopMember> members;
  bool closed = take(s, '}');
  while (!closed) {
    std::string_view key;
    bool plain;
    if (!read_key(s, key, plain)) return false;
    if (g.sink.drops(key)) {
      // Left out of the document: checked, and nothing kept.
      if (!check_value(g)) return false;
      g.sink.consumed(s.cursor);
      if (!read_separator(s, '}', closed)) return false;
      continue;
    }
    JsonMember member;
    member.key = g.sink.top_key(key);  // now: reading the value may give back the key's bytes
    if (s.cursor < s.end && (*s.cursor == '{' || *s.cursor == '[')) {
      size_t mark = g.sink.begin_held();
      typename Sink::Value held;
      if (!read_value(g, held, 1)) return false;
      member.value = g.sink.held(mark, held);
    } else {
      JsonValue scalar;
      if (!read_scalar(g, scalar)) return false;
      member.value = g.sink.top_scalar(scalar);
    }
    members.push_back({member, members.size()});
    g.sink.consumed(s.cursor);
    if (!read_separator(s, '}', closed)) return false;
  }
  skip_space(s);
  if (s.cursor != s.end) return false;
  TopMember* last = members.data() + members.size();
  sort_members(
      members.data(), last, [](const TopMember& m) { return m.member.key.text(); },
      [](const TopMember& m) { return m.position; });
  document.members.clear();
  document.members.reserve(static_cast<size_t>(last - members.data()));
  for (const TopMember* m = members.data(); m != last; ++m) document.members.push_back(m->member);
  return true;
}

}  // namespace json_grammar
}  // namespace quillvane
