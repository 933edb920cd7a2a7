#pragma once
// A strict JSON reader (RFC 8259) for settings files that reports where each
// value and member name is in the text, so that an edit can replace exactly
// those bytes and leave every other byte of the file as it was. It is a sink
// of the common grammar (json/json_grammar.h), which checks every rule; an
// error names the rule and the byte that breaks it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillvane {

enum class SpanKind { Null, False, True, Number, String, Array, Object };

struct SpanMember;

// One value and the byte span [begin, end) of its text.
struct SpanValue {
  SpanKind kind = SpanKind::Null;
  size_t begin = 0;
  size_t end = 0;
  std::string string;               // a string's value, unescaped
  std::vector<SpanMember> members;  // an object's, in the order written (duplicates kept)
  std::vector<SpanValue> items;     // an array's
};

struct SpanMember {
  std::string key;
  size_t key_begin = 0;  // the opening quote of the name
  size_t key_end = 0;    // after its closing quote
  SpanValue value;
};

// Settings files nest a few levels; far deeper text is refused before the
// reader's recursion could exhaust the stack.
inline constexpr size_t SPAN_NESTING_LIMIT = 512;

struct SpanRead {
  SpanValue value;
  std::string error;  // what is wrong at `error_offset`; empty when read
  size_t error_offset = 0;
};

// How much of the tree the reader keeps. All of the text is checked either way.
enum class SpanTree {
  Whole,  // every value, with its members, items and string
  // A settings file's hooks: the top-level object with the span of each
  // member, and below its "hooks" members the tree down to each handler's
  // members (their strings and numbers, and the scalars of an array such as
  // "args"; a deeper container as its span only).
  // Every other value is its span, so memory grows with the hooks, not the file.
  Hooks,
};

// The most values a SpanTree::Hooks read keeps (about 100 bytes each):
// settings have hundreds; a file with more is refused rather than read into
// memory without bound.
inline constexpr size_t SPAN_KEPT_LIMIT = size_t{1} << 20;

// Reads one value with optional whitespace around it and an optional UTF-8
// byte order mark before it.
SpanRead read_json_spans(std::string_view text, SpanTree tree = SpanTree::Whole);

// The members of `object` named `key`, in order (a name may be written twice).
std::vector<const SpanMember*> members_named(const SpanValue& object, std::string_view key);

// The value of the last member of `object` named `key`, the one the agents
// read when a name is written twice, when it is of `kind`; null otherwise.
const SpanValue* last_member(const SpanValue& object, std::string_view key, SpanKind kind);

}  // namespace quillvane
