#pragma once
// Slow, plain re-implementations of the relay's text rules, written apart from
// the relay's code (no shared helpers, different algorithms where possible) so
// that the fuzz targets can compare the two byte for byte.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reference {

// ---- UTF-8

// The longest run at the start of `bytes` (never empty) that is a well-formed
// sequence or the start of one: one U+FFFD stands for it when it is not complete.
struct Unit {
  size_t length;        // at least 1
  bool complete;        // a whole well-formed sequence
  char32_t code_point;  // when complete
};
Unit next_unit(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);
std::vector<char32_t> decode_lossy(std::string_view bytes);
void append_utf8(std::string& out, char32_t code_point);
std::string encode_utf8(const std::vector<char32_t>& code_points);
bool is_white_space(char32_t code_point);

// The reply as the relay must see it: decoded lossily, White_Space trimmed at
// both ends, encoded again. Empty when nothing is left.
std::string reply_text(std::string_view bytes);

// ---- JSON

struct Member;

struct Value {
  enum class Kind { Null, False, True, Unsigned, Signed, Double, String, Array, Object };
  Kind kind = Kind::Null;
  uint64_t u = 0;
  int64_t i = 0;
  double d = 0;
  std::string text;
  std::vector<Value> items;
  std::vector<Member> members;  // unique keys, ascending by unsigned bytes
};

struct Member {
  std::string key;
  Value value;
};

bool byte_less(std::string_view a, std::string_view b);

// Reads one JSON text that must be an object, under the relay's input rules.
// `keys_ascending_as_written`, when given, tells whether every object in the
// text lists its keys strictly ascending (before duplicates are merged).
std::optional<Value> parse_object_text(std::string_view text,
                                       bool* keys_ascending_as_written = nullptr);

// The event line of `object`: compact JSON text and one LF.
std::string encode_line(const Value& object);
std::string format_double(double value);

struct EnvironmentField {
  std::string key;
  std::optional<std::string> value;  // absent: unset or not UTF-8
};

void enrich(Value& document, std::string_view event_name, std::string_view provider,
            const std::optional<std::string>& current_directory,
            const std::vector<EnvironmentField>& fields);

inline constexpr size_t CLIP_BYTES = 2000;
void clip(Value& value);

}  // namespace reference
