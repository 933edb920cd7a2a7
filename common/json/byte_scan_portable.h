#pragma once
// Finding the next byte of a string that needs attention, eight bytes at a
// time with word arithmetic: for targets without the vector variant (see
// byte_scan.h), and as the reference the vector variant is tested against.

#include <cstdint>
#include <cstring>

namespace quillvane {
namespace portable_scan {

inline constexpr uint64_t WORD_ONES = 0x0101010101010101ull;
inline constexpr uint64_t WORD_HIGHS = 0x8080808080808080ull;

// In both tests below bit 7 of a byte of the result is set when the byte
// stops the scan. Borrows can set bits above a stopping byte too, but never
// below the first one, so the lowest bit set is always exact.

// Reading a string: quote, backslash, control or non-ASCII byte. The cheaper
// forms of the byte tests do here, as the only bytes they also flag are
// non-ASCII ones, which are flagged anyway.
inline uint64_t string_special_flags(uint64_t v) {
  uint64_t t = (v - 0x20 * WORD_ONES) | ((v ^ ('"' * WORD_ONES)) - WORD_ONES) |
               ((v ^ ('\\' * WORD_ONES)) - WORD_ONES) | v;
  return t & WORD_HIGHS;
}

// Writing a string: a byte that needs escaping (below 0x20, quote,
// backslash). The classic "has a byte below n" and "has a zero byte" word
// tests, which let non-ASCII bytes through.
inline uint64_t escape_flags(uint64_t v) {
  uint64_t quote = v ^ ('"' * WORD_ONES);
  uint64_t backslash = v ^ ('\\' * WORD_ONES);
  uint64_t t = ((v - 0x20 * WORD_ONES) & ~v) | ((quote - WORD_ONES) & ~quote) |
               ((backslash - WORD_ONES) & ~backslash);
  return t & WORD_HIGHS;
}

inline bool is_string_special(uint8_t b) {
  return b < 0x20 || b >= 0x80 || b == '"' || b == '\\';
}
inline bool needs_escape(uint8_t b) {
  return b < 0x20 || b == '"' || b == '\\';
}

// The words below are loaded with memcpy: byte 0 is the lowest byte.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "word scanning assumes little endian");

// The first byte of [p, end) that `flags_of` marks, or end: whole words, and
// the last partial word as the one ending at `end` with the bytes already
// seen shifted out (they stopped nothing, so they lent no borrow). Only runs
// shorter than a word go byte by byte.
template <uint64_t (*flags_of)(uint64_t), bool (*stops)(uint8_t)>
inline const char* skip_unmarked(const char* p, const char* end) {
  if (end - p < 8) {
    while (p < end && !stops(static_cast<uint8_t>(*p))) ++p;
    return p;
  }
  uint64_t v;
  while (end - p >= 8) {
    std::memcpy(&v, p, 8);
    uint64_t flags = flags_of(v);
    if (flags != 0) return p + __builtin_ctzll(flags) / 8;
    p += 8;
  }
  if (p == end) return end;
  auto seen = static_cast<unsigned>(8 - (end - p));
  std::memcpy(&v, end - 8, 8);
  uint64_t flags = flags_of(v) >> (8 * seen);
  return flags != 0 ? p + __builtin_ctzll(flags) / 8 : end;
}

// The first quote, backslash, control byte (below 0x20) or non-ASCII byte in
// [p, end), or end.
inline const char* find_string_special(const char* p, const char* end) {
  return skip_unmarked<string_special_flags, is_string_special>(p, end);
}

// The first byte in [p, end) a JSON string must escape (quote, backslash,
// control byte), or end.
inline const char* find_escape_needed(const char* p, const char* end) {
  return skip_unmarked<escape_flags, needs_escape>(p, end);
}

// Runs scan(find) with find_string_special (see byte_scan_avx2.h).
template <typename Scan>
inline auto with_string_finder(Scan&& scan) {
  return scan(find_string_special);
}

}  // namespace portable_scan
}  // namespace quillvane
