#include "setup/settings_json.h"

#include <cstdio>

#include "json/json.h"
#include "json/json_grammar.h"
#include "json/json_scanner.h"
#include "json/number_read.h"

namespace quillvane {

namespace {

using json_grammar::Fault;
using json_grammar::JsonString;
using json_grammar::MemberValue;
using json_scanner::StringFault;

bool is_json_space(char c) {
  return json_scanner::is_space(c);
}

// A character of the text as an error names it: printable ASCII as itself, a
// byte otherwise in hex.
std::string shown_char(char c) {
  auto byte = static_cast<unsigned char>(c);
  if (byte > 0x20 && byte < 0x7F) return std::string("'") + c + "'";
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

// The levels of a settings file the hooks need: the top (0), "hooks" (1), an
// event's list (2), a group (3), its handlers (4), a handler (5), the values
// of its members (6) and the items of those (7: the exec form's "args").
constexpr size_t HANDLER_LEVEL = 6;

// The span reader: a sink of the common grammar (json/json_grammar.h), which
// checks every rule. The sink records where each value and member name lies
// and keeps of the tree what SpanTree asks for.
struct SpanSink {
  static constexpr int NESTING_LIMIT = static_cast<int>(SPAN_NESTING_LIMIT);
  using Value = SpanValue;
  struct Object {
    SpanValue value;
    bool keep;  // its members go into the tree
    size_t key_begin = 0;
    size_t key_end = 0;  // of the member being read
  };
  struct Array {
    SpanValue value;
    bool keep;  // its items go into the tree
  };

  std::string_view text;       // as the caller gave it
  const char* base = nullptr;  // the copy the grammar reads (and decodes in)
  SpanTree tree = SpanTree::Whole;
  const json_scanner::Scanner* scan = nullptr;
  size_t level = 0;       // containers open around the cursor
  std::string open;       // their opening brackets, the innermost last
  bool next_keep = true;  // whether the value about to start goes into the tree
  size_t kept = 0;        // values kept
  std::string error;      // the sink's own refusal, at error_offset
  size_t error_offset = 0;

  size_t offset() const { return static_cast<size_t>(scan->cursor - base); }
  // The end of what was read last: the cursor, before the white space the
  // grammar stepped over after it.
  size_t end_of_last() const {
    size_t end = offset();
    while (end > 0 && is_json_space(text[end - 1])) --end;
    return end;
  }

  // At the first byte of a value: whether it goes into the tree. Past the
  // limit nothing more does, and the read is refused.
  bool keep_value(size_t begin) {
    bool keep = next_keep && error.empty();
    if (keep && tree == SpanTree::Hooks && ++kept > SPAN_KEPT_LIMIT) {
      error = "more than " + std::to_string(SPAN_KEPT_LIMIT) + " values in \"hooks\"; nothing read";
      error_offset = begin;
      keep = false;
    }
    return keep;
  }
  // A container's members or items go into the tree down to a handler's.
  bool keep_contents(bool keep) const {
    return keep && (tree == SpanTree::Whole || level <= HANDLER_LEVEL);
  }
  template <typename Container>
  Container start_container(SpanKind kind, char bracket) {
    size_t begin = end_of_last() - 1;  // the bracket, before the space after it
    Container container{{}, keep_contents(keep_value(begin))};
    container.value.kind = kind;
    container.value.begin = begin;
    ++level;
    open += bracket;
    return container;
  }
  template <typename Container>
  void end_container(Container& container, Value& out) {
    --level;
    open.pop_back();
    container.value.end = end_of_last();
    out = std::move(container.value);
  }

  Object start_object() { return start_container<Object>(SpanKind::Object, '{'); }
  MemberValue key(Object& object, std::string_view key, bool) {
    // The key lies where it was written, decoded; the cursor is at its value.
    object.key_begin = static_cast<size_t>(key.data() - base) - 1;
    size_t end = end_of_last() - 1;  // the colon
    while (is_json_space(text[end - 1])) --end;
    object.key_end = end;
    // At the top of a settings file only "hooks" is read further.
    next_keep = object.keep && (tree == SpanTree::Whole || level != 1 || key == "hooks");
    return MemberValue::Events;
  }
  void member(Object& object, std::string_view key, Value& value) {
    if (!object.keep || !error.empty()) return;
    object.value.members.push_back(
        {std::string(key), object.key_begin, object.key_end, std::move(value)});
  }
  void end_object(Object& object, Value& out) { end_container(object, out); }

  Array start_array() { return start_container<Array>(SpanKind::Array, '['); }
  void next_element(Array& array) { next_keep = array.keep; }
  void element(Array& array, Value& item) {
    if (array.keep && error.empty()) array.value.items.push_back(std::move(item));
  }
  void end_array(Array& array, Value& out) { end_container(array, out); }

  bool string(JsonString string, Value& out) {
    out.kind = SpanKind::String;
    out.begin = offset();
    if (keep_value(out.begin)) {
      std::string_view decoded;
      if (!string.decode(decoded, SIZE_MAX)) return false;
      out.string = decoded;
    } else if (!string.skip()) {
      return false;
    }
    out.end = offset();
    return true;
  }
  // A number is kept as its text: its span is all an edit needs.
  bool number(const NumberLiteral& n, Value& out) {
    out.kind = SpanKind::Number;
    out.begin = static_cast<size_t>(n.begin - base);
    out.end = static_cast<size_t>(n.end - base);
    keep_value(out.begin);
    return true;
  }
  void literal(JsonValue literal, Value& out) {
    out.kind = literal.kind() == JsonKind::Null    ? SpanKind::Null
               : literal.kind() == JsonKind::False ? SpanKind::False
                                                   : SpanKind::True;
    out.end = offset();
    out.begin = out.end - (out.kind == SpanKind::False ? 5 : 4);
    keep_value(out.begin);
  }
};

// What a refused text breaks, said at `at` (moved to the very byte).
std::string fault_message(Fault fault, const SpanSink& sink, size_t& at) {
  const std::string_view text = sink.text;
  auto unexpected = [&](std::string_view wanted) {
    if (at >= text.size()) return "the text ends where " + std::string(wanted) + " belongs";
    return "expected " + std::string(wanted) + ", found " + shown_char(text[at]);
  };
  const char* const end = text.data() + text.size();
  switch (fault) {
    case Fault::Value:
      return unexpected("a value");
    case Fault::MemberName:
      return unexpected("a member name in quotes");
    case Fault::Colon:
      return unexpected("':'");
    case Fault::ObjectSeparator:
      return unexpected("',' or '}'");
    case Fault::ArraySeparator:
      return unexpected("',' or ']'");
    case Fault::Nesting:
      return "nested deeper than " + std::to_string(SPAN_NESTING_LIMIT) + " levels";
    case Fault::TextAfter:
      return "text after the value";
    case Fault::String: {
      // Told from the text as it was: the grammar may have decoded before the fault.
      json_scanner::StringStop stop = json_scanner::find_string_fault(text.data() + at, end);
      if (stop.fault == StringFault::None) break;
      at = static_cast<size_t>(stop.at - text.data());
      switch (stop.fault) {
        case StringFault::End:
          return "the text ends inside a string";
        case StringFault::Control:
          return "control character " + shown_char(text[at]) +
                 " in a string (write it as an escape)";
        case StringFault::Utf8:
          return "invalid UTF-8 in a string";
        case StringFault::UnknownEscape:
          return "unknown escape \\" + std::string(1, text[at + 1]);
        case StringFault::HexDigit:
          return unexpected("a hex digit of a \\u escape");
        case StringFault::LowSurrogate:
          return "a \\u escape of a lone low surrogate";
        case StringFault::HighSurrogate:
          return "a \\u escape of a high surrogate without its low half";
        case StringFault::None:
          break;
      }
      break;
    }
    case Fault::Number: {
      NumberStop stop = find_number_fault(text.data() + at, end);
      if (stop.fault == NumberFault::None) break;
      at = static_cast<size_t>(stop.at - text.data());
      switch (stop.fault) {
        case NumberFault::NoDigit:
          return unexpected("a value");
        case NumberFault::LeadingZero:  // "0" is the number; what follows it is not a separator
          if (sink.open.empty()) return "text after the value";
          return unexpected(sink.open.back() == '{' ? "',' or '}'" : "',' or ']'");
        case NumberFault::Fraction:
          return unexpected("a digit after the decimal point");
        case NumberFault::Exponent:
          return unexpected("a digit of the exponent");
        case NumberFault::None:
          break;
      }
      break;
    }
    case Fault::None:
    case Fault::NotObject:
      break;
  }
  return "not readable as JSON";
}

}  // namespace

SpanRead read_json_spans(std::string_view text, SpanTree tree) {
  SpanRead result;
  const size_t start = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  // The grammar decodes names and strings where they lie: in a copy, so that
  // the caller's text stays as it was.
  std::string copy(text);
  SpanSink sink;
  sink.text = text;
  sink.base = copy.data();
  sink.tree = tree;
  json_grammar::Grammar<SpanSink> grammar{{copy.data() + start, copy.data() + copy.size()}, sink};
  sink.scan = &grammar.scan;
  const bool read = json_grammar::read_text(grammar, result.value);
  if (!sink.error.empty()) {
    result = {};
    result.error = std::move(sink.error);
    result.error_offset = sink.error_offset;
  } else if (!read) {
    result = {};
    result.error_offset = sink.offset();
    result.error = fault_message(grammar.fault, sink, result.error_offset);
  }
  return result;
}

std::vector<const SpanMember*> members_named(const SpanValue& object, std::string_view key) {
  std::vector<const SpanMember*> found;
  for (const SpanMember& member : object.members) {
    if (member.key == key) found.push_back(&member);
  }
  return found;
}

const SpanValue* last_member(const SpanValue& object, std::string_view key, SpanKind kind) {
  for (auto member = object.members.rbegin(); member != object.members.rend(); ++member) {
    if (member->key == key) return member->value.kind == kind ? &member->value : nullptr;
  }
  return nullptr;
}

}  // namespace quillvane
