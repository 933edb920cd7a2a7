#pragma once
// A JSON tree: a top-level object read from input bytes and written back as
// one compact line with sorted keys. Values are small plain structs; strings
// point either into the input bytes (decoded in place) or into the document's
// arena.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace quillvane {

enum class JsonKind : uint8_t {
  Null,
  False,
  True,
  Unsigned,
  Signed,
  Double,
  String,
  Array,
  Object
};

// Kind values from this one on are never made or written by this library: a
// document type built on these values may use them to mark values of its own
// (and write those itself). Code here passes them by unchanged.
inline constexpr uint8_t JSON_KIND_COUNT = static_cast<uint8_t>(JsonKind::Object) + 1;

struct JsonMember;

// 16 bytes: the kind in the low 8 bits of `tag`, a length or element count in
// the upper 56 bits, and a payload that depends on the kind.
struct JsonValue {
  uint64_t tag = 0;
  union {
    const char* str;
    JsonValue* items;
    JsonMember* members;
    uint64_t u;
    int64_t i;
    double d;
  };

  JsonValue() : u(0) {}
  JsonKind kind() const { return static_cast<JsonKind>(tag & 0xff); }
  size_t size() const { return static_cast<size_t>(tag >> 8); }
  std::string_view text() const { return {str, size()}; }
  bool is_string() const { return kind() == JsonKind::String; }
};

struct JsonMember {
  JsonValue key;  // always a string
  JsonValue value;
};

inline JsonValue json_tagged(JsonKind kind, size_t size) {
  JsonValue v;
  v.tag = static_cast<uint64_t>(kind) | (static_cast<uint64_t>(size) << 8);
  return v;
}
inline JsonValue json_null() {
  return json_tagged(JsonKind::Null, 0);
}
inline JsonValue json_bool(bool b) {
  return json_tagged(b ? JsonKind::True : JsonKind::False, 0);
}
inline JsonValue json_unsigned(uint64_t u) {
  JsonValue v = json_tagged(JsonKind::Unsigned, 0);
  v.u = u;
  return v;
}
inline JsonValue json_signed(int64_t i) {
  JsonValue v = json_tagged(JsonKind::Signed, 0);
  v.i = i;
  return v;
}
inline JsonValue json_double(double d) {
  JsonValue v = json_tagged(JsonKind::Double, 0);
  v.d = d;
  return v;
}
// A string value that refers to `bytes`; the caller keeps them alive.
inline JsonValue json_string_view(std::string_view bytes) {
  JsonValue v = json_tagged(JsonKind::String, bytes.size());
  v.str = bytes.data();
  return v;
}

// Bump allocator for nodes and strings that do not live in the input bytes.
// Blocks are never moved, so everything handed out stays put until the arena dies.
struct JsonArena {
  struct Block {
    void* data;
    size_t capacity;
  };
  std::vector<Block> blocks;
  char* next = nullptr;
  size_t left = 0;

  JsonArena() = default;
  JsonArena(const JsonArena&) = delete;
  JsonArena& operator=(const JsonArena&) = delete;
  JsonArena(JsonArena&& other) noexcept;
  JsonArena& operator=(JsonArena&& other) noexcept;
  ~JsonArena();
};

void* arena_allocate(JsonArena& arena, size_t bytes);  // 8-byte aligned
// Copies `bytes` into the arena and returns a string value for the copy.
JsonValue arena_string(JsonArena& arena, std::string_view bytes);

// The top-level object. Members are unique and sorted by the unsigned bytes of
// their keys; nested objects keep the same order in their member arrays.
struct JsonDocument {
  ByteBuffer input;  // the bytes read; string values may point into them
  JsonArena arena;
  std::vector<JsonMember> members;
};

// Reads exactly one JSON text that must be an object. Takes the input bytes
// (byte order mark already removed) and decodes strings in place in them.
//
// `kept_value_bytes` lets a caller that cuts long strings anyway skip the
// work beyond its cut: a string value (never a key) longer than that is still
// checked in full but keeps only its first `kept_value_bytes` bytes.
std::optional<JsonDocument> parse_json_object(ByteBuffer input, size_t kept_value_bytes = SIZE_MAX);

// The document as compact JSON with sorted keys, followed by one LF.
ByteBuffer encode_json_line(const JsonDocument& document);

// Top-level member access, keeping the members unique and sorted.
JsonValue* document_find(JsonDocument& document, std::string_view key);
// Sets `key` to `value`, replacing any previous member. The key bytes are copied into the arena.
void document_set(JsonDocument& document, std::string_view key, JsonValue value);
void document_erase(JsonDocument& document, std::string_view key);

// Compares keys as unsigned bytes, a key before its extensions: negative,
// zero or positive as `a` sorts before, equal to or after `b`. Keys are
// short: eight bytes at a time and then byte by byte, inline, is faster than
// a call to memcmp.
inline int key_order(std::string_view a, std::string_view b) {
  size_t common = a.size() < b.size() ? a.size() : b.size();
  size_t i = 0;
  for (; i + 8 <= common; i += 8) {
    uint64_t x;
    uint64_t y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) break;  // the byte loop below finds where
  }
  for (; i < common; ++i) {
    if (a[i] != b[i]) {
      return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
    }
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

inline bool key_less(std::string_view a, std::string_view b) {
  return key_order(a, b) < 0;
}

}  // namespace quillvane
