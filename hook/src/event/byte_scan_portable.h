#pragma once
// Finding the next byte of a string that needs attention, eight bytes at a
// time with word arithmetic: for targets without the vector variant (see
// byte_scan.h), and as the reference the vector variant is tested against.

#include <array>
#include <cstdint>
#include <cstring>

namespace quillvane {
namespace portable_scan {

inline constexpr uint64_t WORD_ONES = 0x0101010101010101ull;
inline constexpr uint64_t WORD_HIGHS = 0x8080808080808080ull;

// Reading a string: may any of the 8 bytes be a quote, a backslash, a control
// or a non-ASCII byte? False positives are possible, false negatives are not;
// non-ASCII bytes are flagged anyway, so the cheaper forms of the byte tests do.
inline bool may_hold_string_special(uint64_t v) {
  uint64_t t = (v - 0x20 * WORD_ONES) | ((v ^ ('"' * WORD_ONES)) - WORD_ONES) |
               ((v ^ ('\\' * WORD_ONES)) - WORD_ONES) | v;
  return (t & WORD_HIGHS) != 0;
}

// Writing a string: may any of the 8 bytes need escaping (below 0x20, quote,
// backslash)? The classic "has a byte below n" and "has a zero byte" word
// tests, which let non-ASCII bytes through.
inline bool may_need_escape(uint64_t v) {
  uint64_t quote = v ^ ('"' * WORD_ONES);
  uint64_t backslash = v ^ ('\\' * WORD_ONES);
  uint64_t t = ((v - 0x20 * WORD_ONES) & ~v) | ((quote - WORD_ONES) & ~quote) |
               ((backslash - WORD_ONES) & ~backslash);
  return (t & WORD_HIGHS) != 0;
}

inline bool is_string_special(uint8_t b) {
  return b < 0x20 || b >= 0x80 || b == '"' || b == '\\';
}
inline bool needs_escape(uint8_t b) {
  return b < 0x20 || b == '"' || b == '\\';
}

// Moves past the bytes `stops` is false for: whole words while `may_stop`
// rules them out, then byte by byte.
template <bool (*may_stop)(uint64_t), bool (*stops)(uint8_t)>
inline const char* skip_unmarked(const char* p, const char* end) {
  while (end - p >= 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if (may_stop(v)) break;
    p += 8;
  }
  while (p < end && !stops(static_cast<uint8_t>(*p))) ++p;
  return p;
}

// The first quote, backslash, control byte (below 0x20) or non-ASCII byte in
// [p, end), or end.
inline const char* find_string_special(const char* p, const char* end) {
  return skip_unmarked<may_hold_string_special, is_string_special>(p, end);
}

// The first byte in [p, end) a JSON string must escape (quote, backslash,
// control byte), or end.
inline const char* find_escape_needed(const char* p, const char* end) {
  return skip_unmarked<may_need_escape, needs_escape>(p, end);
}

}  // namespace portable_scan
}  // namespace quillvane
