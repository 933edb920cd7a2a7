#pragma once
// The JSON grammar: one recursive reader that sends what it reads to a sink
// as events, as a SAX reader does. The sink is a template parameter, so each
// reader is compiled for its own sink and pays for no choice at run time
// (json_parse.cpp's TreeSink, the document tree behind parse_json_object,
// is one; programs bring their own).
//
// Strict rules: exactly one object with nothing but white space around it
// (read_document; read_text takes a value of any kind), containers at most as
// deep as the sink's limit. The reader stops at the first error, and says
// where and why: the cursor is left at the token that broke a rule, and
// Grammar::fault names the rule (see Fault). The grammar finds the
// structure; strings and numbers are read by the scanner (json_scanner.h) and
// number_read.h. A string value is handed to the sink where it lies, and the
// sink reads it in the form it needs.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "json/json.h"
#include "json/json_scanner.h"
#include "json/number_read.h"
#include "json/number_scan.h"

namespace quillvane {
namespace json_grammar {

using json_scanner::Scanner;

// Containers deeper than this are refused; the top-level object is level 1.
// The limit also bounds the recursion of everything that walks a document.
// A sink may set its own as `static constexpr int NESTING_LIMIT`.
constexpr int MAX_NESTING = 127;

template <typename Sink, typename = void>
struct NestingLimit : std::integral_constant<int, MAX_NESTING> {};
template <typename Sink>
struct NestingLimit<Sink, std::void_t<decltype(Sink::NESTING_LIMIT)>>
    : std::integral_constant<int, Sink::NESTING_LIMIT> {};

// Why a read stopped; the cursor is then at the token named.
enum class Fault : uint8_t {
  None,
  Value,            // no value starts here (or the text ends)
  MemberName,       // no member name in quotes
  Colon,            // no ':' after a member name
  ObjectSeparator,  // neither ',' nor '}' after a member
  ArraySeparator,   // neither ',' nor ']' after an element
  Nesting,          // a container deeper than the limit
  NotObject,        // the text is not an object (read_document)
  TextAfter,        // more than white space after the value
  String,           // the string here breaks a rule or its sink refused it
                    // (json_scanner::find_string_fault tells which)
  Number,           // the number here is no number or its sink refused it
                    // (find_number_fault tells which)
};

// The line and column (from 1) of the byte at `offset`; columns count
// characters, not UTF-8 continuation bytes.
struct TextPosition {
  size_t line = 1;
  size_t column = 1;
};
inline TextPosition text_position(std::string_view text, size_t offset) {
  TextPosition at;
  offset = std::min(offset, text.size());
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++at.line;
      at.column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++at.column;
    }
  }
  return at;
}

// A string value at its opening quote. The sink reads it with exactly one of
// these, each of which checks every rule and moves past the string; false
// when it breaks one.
struct JsonString {
  Scanner& scan;

  // Decoded in place; `text` holds its first `keep` bytes (see scan_string).
  bool decode(std::string_view& text, size_t keep) {
    bool plain;
    return json_scanner::scan_string(scan, text, keep, plain);
  }
  // Checked only.
  bool skip() { return json_scanner::skip_string(scan); }
  // Walked with the sink's own `text` (see read_string).
  template <typename Text>
  bool read(Text& text) {
    return json_scanner::read_string(scan, text);
  }
};

// A sink receives these events (all calls resolved at compile time):
//
//   using Value, Object, Array            the sink's own record of a value
//                                         read, an open object, an open array
//   Object start_object()                 at '{'
//   MemberValue key(Object&, std::string_view, bool plain)  before a member's
//                                         value, the key decoded; plain: read
//                                         without an escape. Says whether the
//                                         sink wants the value's events or
//                                         only its check (then no member event)
//   member(Object&, std::string_view key, Value&)  after the value
//   end_object(Object&, Value&)           at '}'
//   Array start_array()                   at '['
//   next_element(Array&)                  before an element
//   element(Array&, Value&)               after it
//   end_array(Array&, Value&)             at ']'
//   bool string(JsonString, Value&)       a string value, read by the sink
//   bool number(const NumberLiteral&, Value&)  false when out of range
//   literal(JsonValue, Value&)            true, false, null
//
// Events that return bool end the reading when they return false.
//
// A sink may also take a run of numbers in an array at once (the elements
// of long arrays are mostly numbers, written without space between them):
//
//   using NumberRun                       the sink's record of a run
//   NumberRun start_number_run(Array&)    at a number element, after
//                                         next_element
//   bool run_number(NumberRun&, const NumberLiteral&)  each number, as number
//   void run_comma(NumberRun&)            a comma between two of them
//   end_number_run(Array&, NumberRun&)    after the last; no element event
//                                         is sent for the run's numbers

// What a sink wants of a member's value: its events, or only the check that
// it breaks no rule (as for any value, nothing converted or kept).
enum class MemberValue : uint8_t { Events, CheckOnly };

template <typename Sink>
struct Grammar {
  Scanner scan;
  Sink& sink;
  Fault fault = Fault::None;  // why the read stopped, when it did
};

// Records why the read stops; false, for the caller to return.
template <typename Sink>
bool fail(Grammar<Sink>& g, Fault fault) {
  g.fault = fault;
  return false;
}

template <typename Sink>
bool read_value(Grammar<Sink>& g, typename Sink::Value& out, int depth);

// At the opening quote of a member's key: the key, the colon and the space
// around it. Fault::None when read.
inline Fault read_key(Scanner& s, std::string_view& key, bool& plain) {
  if (s.cursor == s.end || *s.cursor != '"') return Fault::MemberName;
  plain = false;
  if (!json_scanner::scan_string(s, key, SIZE_MAX, plain)) return Fault::String;
  json_scanner::skip_space(s);
  if (!json_scanner::take(s, ':')) return Fault::Colon;
  json_scanner::skip_space(s);
  return Fault::None;
}

// A number literal at the cursor, moved past.
inline bool read_number(Scanner& s, NumberLiteral& n) {
  if (!scan_number(s.cursor, s.end, n)) return false;
  s.cursor = const_cast<char*>(n.end);
  return true;
}

// The sink of a value only checked: it keeps nothing, and reads numbers no
// further than to know they are in range. Its limit is that of the sink whose
// value it checks.
template <int Limit>
struct CheckSink {
  static constexpr int NESTING_LIMIT = Limit;
  struct Value {};
  struct Object {};
  struct Array {};
  Object start_object() { return {}; }
  MemberValue key(Object&, std::string_view, bool) { return MemberValue::Events; }
  void member(Object&, std::string_view, Value&) {}
  void end_object(Object&, Value&) {}
  Array start_array() { return {}; }
  void next_element(Array&) {}
  void element(Array&, Value&) {}
  void end_array(Array&, Value&) {}
  bool string(JsonString text, Value&) { return text.skip(); }
  bool number(const NumberLiteral& n, Value&) { return number_in_range(n); }
  void literal(JsonValue, Value&) {}
};

// A member's value the sink does not want: checked by the rules of any value
// at its depth. Out of line: the loops of the check exist once for each limit.
template <int Limit>
__attribute__((noinline)) bool check_value(Scanner& s, int depth, Fault& fault) {
  CheckSink<Limit> sink;
  Grammar<CheckSink<Limit>> check{s, sink};
  typename CheckSink<Limit>::Value ignored;
  bool read = read_value(check, ignored, depth);
  s = check.scan;
  fault = check.fault;
  return read;
}

template <typename Sink>
bool read_object(Grammar<Sink>& g, typename Sink::Value& out, int depth) {
  constexpr int LIMIT = NestingLimit<Sink>::value;
  if (depth >= LIMIT) return fail(g, Fault::Nesting);
  Scanner& s = g.scan;
  ++s.cursor;
  json_scanner::skip_space(s);
  typename Sink::Object object = g.sink.start_object();
  bool closed = json_scanner::take(s, '}');
  while (!closed) {
    std::string_view key;
    bool plain;
    if (Fault fault = read_key(s, key, plain); fault != Fault::None) return fail(g, fault);
    if (g.sink.key(object, key, plain) == MemberValue::Events) {
      typename Sink::Value value;
      if (!read_value(g, value, depth + 1)) return false;
      g.sink.member(object, key, value);
    } else if (!check_value<LIMIT>(s, depth + 1, g.fault)) {
      return false;
    }
    if (!json_scanner::read_separator(s, '}', closed)) return fail(g, Fault::ObjectSeparator);
  }
  g.sink.end_object(object, out);
  return true;
}

// In an array only checked, at an element: past as many numbers and their
// commas as whole 64-byte blocks show to be valid (see
// number_scan::checked_numbers), and the space after the last comma.
// `misses` counts the looks in a row that took less than a block: numbers
// written with space between them, or left to the reader; after two the
// array is read without them.
inline void skip_checked_numbers(Scanner& s, int& misses) {
  size_t length = number_scan::checked_numbers(s.cursor, s.end);
  s.cursor += length;
  misses = length < number_scan::BLOCK ? misses + 1 : 0;
  json_scanner::skip_space(s);
}

// Whether the sink takes runs of numbers (see above).
template <typename Sink, typename = void>
struct TakesNumberRuns : std::false_type {};
template <typename Sink>
struct TakesNumberRuns<Sink, std::void_t<typename Sink::NumberRun>> : std::true_type {};

// A number the sink refused: the read stops at its start.
template <typename Sink>
bool refused_number(Grammar<Sink>& g, const NumberLiteral& n) {
  g.scan.cursor = const_cast<char*>(n.begin);
  return fail(g, Fault::Number);
}

// Whether the bytes at `c` are a comma and the first byte of a number: the
// next element of a compact run, told with one look at each.
inline bool comma_then_number(const char* c, const char* end) {
  return end - c >= 2 && c[0] == ',' && starts_number(c[1]);
}

// In an array, at a number: that number and those that follow it with only a
// comma between, each checked and sent as read_array would, without its
// separator's look for space or the dispatch on the next element.
template <typename Sink>
bool read_number_run(Grammar<Sink>& g, typename Sink::Array& array) {
  Scanner& s = g.scan;
  typename Sink::NumberRun run = g.sink.start_number_run(array);
  for (;;) {
    NumberLiteral n;
    if (!read_number(s, n)) return fail(g, Fault::Number);
    if (!g.sink.run_number(run, n)) return refused_number(g, n);
    if (!comma_then_number(s.cursor, s.end)) break;
    ++s.cursor;
    g.sink.run_comma(run);
  }
  g.sink.end_number_run(array, run);
  return true;
}

template <typename Sink>
bool read_array(Grammar<Sink>& g, typename Sink::Value& out, int depth) {
  if (depth >= NestingLimit<Sink>::value) return fail(g, Fault::Nesting);
  Scanner& s = g.scan;
  ++s.cursor;
  json_scanner::skip_space(s);
  typename Sink::Array array = g.sink.start_array();
  bool closed = json_scanner::take(s, ']');
  [[maybe_unused]] int misses = 0;
  [[maybe_unused]] int numbers = 0;
  while (!closed) {
    g.sink.next_element(array);
    typename Sink::Value item;
    // Numbers, the most frequent elements of long arrays, are read here as
    // read_value would, without its call.
    bool number = s.cursor != s.end && starts_number(*s.cursor);
    // Only checked, from the third number on (most short arrays never
    // look): whole blocks of numbers at once.
    if constexpr (std::is_same_v<Sink, CheckSink<NestingLimit<Sink>::value>>) {
      if (number && ++numbers > 2 && misses < 2) {
        skip_checked_numbers(s, misses);
        number = s.cursor != s.end && starts_number(*s.cursor);
      }
    }
    if constexpr (TakesNumberRuns<Sink>::value) {
      if (number) {
        if (!read_number_run(g, array)) return false;
        if (!json_scanner::read_separator(s, ']', closed)) return fail(g, Fault::ArraySeparator);
        continue;
      }
    }
    if (number) {
      NumberLiteral n;
      if (!read_number(s, n)) return fail(g, Fault::Number);
      if (!g.sink.number(n, item)) return refused_number(g, n);
    } else if (!read_value(g, item, depth + 1)) {
      return false;
    }
    g.sink.element(array, item);
    if (!json_scanner::read_separator(s, ']', closed)) return fail(g, Fault::ArraySeparator);
  }
  g.sink.end_array(array, out);
  return true;
}

// `depth` counts the containers around the value.
template <typename Sink>
bool read_value(Grammar<Sink>& g, typename Sink::Value& out, int depth) {
  Scanner& s = g.scan;
  if (s.cursor == s.end) return fail(g, Fault::Value);
  switch (*s.cursor) {
    case '"':
      return g.sink.string(JsonString{s}, out) || fail(g, Fault::String);
    case '{':
      return read_object(g, out, depth);
    case '[':
      return read_array(g, out, depth);
    case 't':
    case 'f':
    case 'n': {
      JsonValue literal;
      if (!json_scanner::scan_literal(s, literal)) return fail(g, Fault::Value);
      g.sink.literal(literal, out);
      return true;
    }
    default: {  // numbers, and anything else the reader refuses
      NumberLiteral n;
      if (!read_number(s, n)) {
        return fail(g, starts_number(*s.cursor) ? Fault::Number : Fault::Value);
      }
      return g.sink.number(n, out) || refused_number(g, n);
    }
  }
}

// One JSON text of any kind: a value with nothing but white space around it.
template <typename Sink>
bool read_text(Grammar<Sink>& g, typename Sink::Value& out) {
  Scanner& s = g.scan;
  json_scanner::skip_space(s);
  if (!read_value(g, out, 0)) return false;
  json_scanner::skip_space(s);
  return s.cursor == s.end || fail(g, Fault::TextAfter);
}

// The one JSON text of a document: an object, with nothing but white space
// around it.
template <typename Sink>
bool read_document(Grammar<Sink>& g, typename Sink::Value& out) {
  Scanner& s = g.scan;
  json_scanner::skip_space(s);
  // Anything but an object is refused, whether or not it is valid JSON.
  if (s.cursor == s.end || *s.cursor != '{') return fail(g, Fault::NotObject);
  if (!read_object(g, out, 0)) return false;
  json_scanner::skip_space(s);
  return s.cursor == s.end || fail(g, Fault::TextAfter);
}

}  // namespace json_grammar
}  // namespace quillvane
