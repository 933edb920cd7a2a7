#pragma once
// The structural index of JSON text, 64 bytes at a time: for each block,
// bit masks of where its quotes, strings, structural characters, scalars and
// white space are, and whether the block keeps UTF-8 valid. The vector
// variants (structural_scan_sse2.h, structural_scan_avx2.h) find the byte
// classes of a block faster; what is made of them, and the state carried
// from one block to the next, is the bit arithmetic here, shared by all.
//
// This variant reads byte by byte: for targets without vectors, and as the
// reference the others are tested against.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quillvane {
namespace structural_scan {

constexpr size_t BLOCK = 64;

// The bytes of a block by class, bit i for byte i, before anything is known
// about strings.
struct ByteClasses {
  uint64_t quote;      // "
  uint64_t backslash;  // '\'
  uint64_t op;         // { } [ ] : ,
  uint64_t space;      // space, tab, line feed, carriage return
  uint64_t control;    // below 0x20 (white space included)
  uint64_t non_ascii;  // 0x80 and above
};

// What a block holds, bit i for byte i.
struct Block {
  uint64_t quote;       // quotes that open or close a string (not escaped)
  uint64_t escaped;     // bytes right after a backslash that escapes them
  uint64_t in_string;   // an opening quote and the string's bytes up to its closing quote
  uint64_t structural;  // outside strings: { } [ ] : , opening quotes, the first byte of a scalar
  uint64_t space;       // white space outside strings
  uint64_t string_control;  // raw bytes below 0x20 inside strings (never allowed there)
};

// The UTF-8 check in progress: for the byte by byte check, how many
// continuation bytes must still follow and the range the next one must be
// in; for the AVX2 check, the last 32 bytes read.
struct Utf8State {
  uint8_t last[32] = {};  // unaligned: mingw does not align the stack to 32
  uint8_t need = 0;
  uint8_t low = 0x80;
  uint8_t high = 0xBF;
  bool error = false;
};

// What one block leaves the next one.
struct State {
  uint64_t escape_carry = 0;  // 1: the next block's first byte is escaped
  uint64_t string_carry = 0;  // all ones: the next block starts inside a string
  uint64_t scalar_carry = 0;  // 1: the last byte was part of a scalar
  Utf8State utf8;
};

// ---- The bit arithmetic all variants share.

// The bytes escaped by a backslash: in a run of backslashes every second one
// escapes the byte after it, counting from the run's start (which may lie in
// an earlier block: `carry`).
inline uint64_t escaped_bytes(uint64_t backslash, uint64_t& carry) {
  constexpr uint64_t EVEN_BITS = 0x5555555555555555ull;
  backslash &= ~carry;  // a backslash that is itself escaped escapes nothing
  uint64_t follows_escape = (backslash << 1) | carry;
  uint64_t odd_starts = backslash & ~EVEN_BITS & ~follows_escape;
  uint64_t even_sequences;
  carry = __builtin_add_overflow(odd_starts, backslash, &even_sequences) ? 1 : 0;
  uint64_t invert = even_sequences << 1;
  return (EVEN_BITS ^ invert) & follows_escape;
}

// Bit i of the result: the XOR of bits 0 to i of x.
inline uint64_t prefix_xor(uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

// A block from its byte classes, in two steps: the quotes that are not
// escaped (in b.quote), then, with `quote_xor` the prefix XOR of these (found
// in the form best for the processor), everything else.
inline void find_quotes(const ByteClasses& c, State& state, Block& b) {
  b.escaped = escaped_bytes(c.backslash, state.escape_carry);
  b.quote = c.quote & ~b.escaped;
}

inline void finish_block(const ByteClasses& c, uint64_t quote_xor, State& state, Block& b) {
  b.in_string = quote_xor ^ state.string_carry;
  state.string_carry = static_cast<uint64_t>(static_cast<int64_t>(b.in_string) >> 63);
  uint64_t outside = ~(b.in_string | b.quote);
  b.space = c.space & outside;
  uint64_t scalar = outside & ~(c.op | c.space);
  uint64_t scalar_start = scalar & ~((scalar << 1) | state.scalar_carry);
  state.scalar_carry = scalar >> 63;
  b.structural = (c.op & outside) | (b.quote & b.in_string) | scalar_start;
  b.string_control = c.control & b.in_string;
}

inline Block block_from_classes(const ByteClasses& c, State& state) {
  Block b;
  find_quotes(c, state, b);
  finish_block(c, prefix_xor(b.quote), state, b);
  return b;
}

// ---- Byte by byte.

enum ByteClass : uint8_t {
  QUOTE = 1,
  BACKSLASH = 2,
  OP = 4,
  SPACE = 8,
  CONTROL = 16,
  NON_ASCII = 32
};

constexpr uint8_t byte_class(unsigned b) {
  uint8_t c = 0;
  if (b == '"') c |= QUOTE;
  if (b == '\\') c |= BACKSLASH;
  if (b == '{' || b == '}' || b == '[' || b == ']' || b == ':' || b == ',') c |= OP;
  if (b == ' ' || b == '\t' || b == '\n' || b == '\r') c |= SPACE;
  if (b < 0x20) c |= CONTROL;
  if (b >= 0x80) c |= NON_ASCII;
  return c;
}

inline ByteClasses classify_bytes(const char* p) {
  ByteClasses c{};
  for (size_t i = 0; i < BLOCK; ++i) {
    uint8_t k = byte_class(static_cast<uint8_t>(p[i]));
    uint64_t bit = uint64_t{1} << i;
    if (k & QUOTE) c.quote |= bit;
    if (k & BACKSLASH) c.backslash |= bit;
    if (k & OP) c.op |= bit;
    if (k & SPACE) c.space |= bit;
    if (k & CONTROL) c.control |= bit;
    if (k & NON_ASCII) c.non_ascii |= bit;
  }
  return c;
}

// The UTF-8 check byte by byte: the rules of utf8_sequence_length (no
// overlong forms, no surrogates, nothing above U+10FFFF), a sequence free to
// cross the block's edges.
inline void check_utf8_bytes(const char* p, size_t n, Utf8State& u) {
  for (size_t i = 0; i < n; ++i) {
    auto b = static_cast<uint8_t>(p[i]);
    if (u.need != 0) {
      if (b < u.low || b > u.high) {
        u.error = true;
        u.need = 0;
        continue;
      }
      --u.need;
      u.low = 0x80;
      u.high = 0xBF;
      continue;
    }
    if (b < 0x80) continue;
    if (b < 0xC2 || b > 0xF4) {
      u.error = true;
    } else if (b < 0xE0) {
      u.need = 1;
    } else if (b < 0xF0) {
      u.need = 2;
      if (b == 0xE0) u.low = 0xA0;   // overlong below
      if (b == 0xED) u.high = 0x9F;  // surrogates from A0 on
    } else {
      u.need = 3;
      if (b == 0xF0) u.low = 0x90;   // overlong below
      if (b == 0xF4) u.high = 0x8F;  // above U+10FFFF from 90 on
    }
  }
}

// A block of plain ASCII with no sequence open needs no look.
inline void check_utf8_block(const char* p, uint64_t non_ascii, Utf8State& u) {
  if (non_ascii != 0 || u.need != 0) check_utf8_bytes(p, BLOCK, u);
}

inline bool utf8_valid_so_far(const Utf8State& u) {
  return !u.error;
}

// At the end of the text: valid, and no sequence left open.
inline bool utf8_valid_at_end(const Utf8State& u) {
  return !u.error && u.need == 0;
}

// ---- Runs of numbers, as compact arrays of numbers hold them.

// The bytes numbers are made of, bit i for byte i of a block.
struct NumberClasses {
  uint64_t digit;
  uint64_t zero;
  uint64_t minus;
  uint64_t plus;
  uint64_t point;
  uint64_t exp;  // e or E
  uint64_t comma;
  uint64_t low_digit;  // 0, 1 or 2
};

// The first byte past each run of digits that starts at a bit of `starts`.
// (Adding a one at a run's first bit carries it to the byte past the run.)
inline uint64_t run_ends(uint64_t digit, uint64_t starts) {
  return (digit + starts) & ~digit;
}

// How many bytes at the block's start are numbers each followed by a comma,
// the first number at the block's first byte, with no white space: the
// length up to the last such comma, 0 when there is none. Every number
// counted keeps the rules of JSON and is in the double range, which the
// block's size decides: its integer part has fewer than 64 digits, and its
// exponent is negative, or below 100, or below 300 with at most nine
// integer digits. Anything else ends the count before the number that has
// it, for the byte by byte reader to judge.
inline size_t checked_number_prefix(const NumberClasses& c) {
  uint64_t allowed = c.digit | c.minus | c.plus | c.point | c.exp | c.comma;
  uint64_t starts = 1 | (c.comma << 1);
  uint64_t signed_starts = starts & c.minus;
  uint64_t first = (starts & ~c.minus) | (signed_starts << 1);
  uint64_t bad = ~allowed;
  bad |= c.minus & ~(starts | (c.exp << 1));
  bad |= c.plus & ~(c.exp << 1);
  bad |= first & ~c.digit;
  bad |= first & c.zero & (c.digit >> 1);  // a leading zero
  uint64_t integer_end = run_ends(c.digit, first);
  bad |= integer_end & ~(c.point | c.exp | c.comma);
  bad |= c.point & ~integer_end;
  uint64_t fraction_first = c.point << 1;
  bad |= fraction_first & ~c.digit;
  uint64_t fraction_end = run_ends(c.digit, fraction_first);
  bad |= fraction_end & ~(c.exp | c.comma);
  bad |= c.exp & ~(integer_end | fraction_end);
  uint64_t after_exp = c.exp << 1;
  uint64_t exp_sign = after_exp & (c.minus | c.plus);
  uint64_t exp_first = (after_exp & ~exp_sign) | (exp_sign << 1);
  bad |= exp_first & ~c.digit;
  bad |= run_ends(c.digit, exp_first) & ~c.comma;
  uint64_t positive_first = exp_first & ~((after_exp & c.minus) << 1);
  uint64_t large_exp = positive_first & (c.digit >> 1) & (c.digit >> 2);
  bad |= large_exp & ((c.digit >> 3) | ~c.low_digit);  // from 300 on
  // Below 300 the integer part may have up to nine digits: where it has ten
  // or more, both runs carried to the number's comma meet there.
  uint64_t two = c.digit & (c.digit >> 1);
  uint64_t four = two & (two >> 2);
  uint64_t ten = four & (four >> 4) & (two >> 8);
  uint64_t body = allowed & ~c.comma;
  bad |= run_ends(body, first & ten) & run_ends(body, large_exp);
  uint64_t good = bad == 0 ? ~uint64_t{0} : (bad & (0 - bad)) - 1;
  uint64_t commas = c.comma & good;
  return commas == 0 ? 0 : static_cast<size_t>(64 - __builtin_clzll(commas));
}

// From p on, as far as checked_number_prefix takes whole blocks at a time
// while it takes at least 16 bytes of each.
template <NumberClasses (*classify)(const char*)>
__attribute__((always_inline)) inline size_t checked_number_run(const char* p, const char* end) {
  const char* start = p;
  while (end - p >= static_cast<ptrdiff_t>(BLOCK)) {
    size_t length = checked_number_prefix(classify(p));
    p += length;
    if (length < 16) break;
  }
  return static_cast<size_t>(p - start);
}

inline NumberClasses classify_number_bytes(const char* p) {
  NumberClasses c{};
  for (size_t i = 0; i < BLOCK; ++i) {
    auto b = static_cast<uint8_t>(p[i]);
    uint64_t bit = uint64_t{1} << i;
    if (b >= '0' && b <= '9') c.digit |= bit;
    if (b == '0') c.zero |= bit;
    if (b == '-') c.minus |= bit;
    if (b == '+') c.plus |= bit;
    if (b == '.') c.point |= bit;
    if (b == 'e' || b == 'E') c.exp |= bit;
    if (b == ',') c.comma |= bit;
    if (b >= '0' && b <= '2') c.low_digit |= bit;
  }
  return c;
}

namespace portable {

// Indexes `count` whole blocks from `p` into `out`.
inline void index_blocks(const char* p, size_t count, State& state, Block* out) {
  for (size_t i = 0; i < count; ++i, p += BLOCK) {
    ByteClasses c = classify_bytes(p);
    check_utf8_block(p, c.non_ascii, state.utf8);
    out[i] = block_from_classes(c, state);
  }
}

inline size_t checked_numbers(const char* p, const char* end) {
  return checked_number_run<classify_number_bytes>(p, end);
}

}  // namespace portable
}  // namespace structural_scan
}  // namespace quillvane
