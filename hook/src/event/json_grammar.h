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
#include "event/number_text.h"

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
inline bool is_digit(char c) {
  return c >= '0' && c <= '9';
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

// The words below are loaded with memcpy: byte 0 is the lowest byte.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "word scanning assumes little endian");

// Index of the lowest byte of `flags` that is not zero (`flags` is not 0).
inline int first_flagged_byte(uint64_t flags) {
  return __builtin_ctzll(flags) / 8;
}

// Moves past a run of decimal digits, eight at a time: in each word, a byte
// is flagged unless its high nibble is 3 and adding 6 leaves it 3 (0x30 to
// 0x39). A carry out of a flagged byte can only disturb the bytes after it,
// so the lowest flag is the first byte that is not a digit.
inline const char* skip_digit_words(const char* q, const char* end) {
  constexpr uint64_t ONES = 0x0101010101010101ull;
  constexpr uint64_t HIGH_NIBBLES = 0xF0 * ONES;
  while (end - q >= 8) {
    uint64_t v;
    std::memcpy(&v, q, 8);
    uint64_t flags =
        ((v & HIGH_NIBBLES) ^ (0x30 * ONES)) | (((v + 0x06 * ONES) & HIGH_NIBBLES) ^ (0x30 * ONES));
    if (flags != 0) return q + first_flagged_byte(flags);
    q += 8;
  }
  while (q < end && is_digit(*q)) ++q;
  return q;
}

#if defined(__SSE2__)
// Sixteen bytes at a time where SSE2 is there (every x86-64 processor):
// moved up by 0x50, the digits are the only bytes below -118 as signed
// bytes (0x80 to 0x89). Printed doubles mostly need one or two steps.
inline const char* skip_digits(const char* q, const char* end) {
  while (end - q >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    __m128i moved = _mm_add_epi8(v, _mm_set1_epi8(0x50));
    auto digits =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(moved, _mm_set1_epi8(-118))));
    if (digits != 0xFFFF) return q + __builtin_ctz(~digits);
    q += 16;
  }
  return skip_digit_words(q, end);
}
#else
inline const char* skip_digits(const char* q, const char* end) {
  return skip_digit_words(q, end);
}
#endif

// How many of the four bytes at q are digits before the first that is not
// (4 when all are), flagged as in skip_digit_words.
inline int leading_digits_of_four(const char* q) {
  uint32_t v;
  std::memcpy(&v, q, 4);
  uint32_t flags =
      ((v & 0xF0F0F0F0u) ^ 0x30303030u) | (((v + 0x06060606u) & 0xF0F0F0F0u) ^ 0x30303030u);
  return flags == 0 ? 4 : __builtin_ctz(flags) / 8;
}

// The value of 1 to 3 digits at q (exponents, mostly), without a loop: moved
// to the top of a word, then pairs and the whole, as the digits of a
// literal's value are.
inline int64_t small_digits_value(const char* q, int count) {
  uint32_t v;
  std::memcpy(&v, q, 4);
  v = (v & 0x0F0F0F0Fu) << (8 * (4 - count));
  v = (v * 10 + (v >> 8)) & 0x00FF00FFu;  // bytes 0 and 2: two digits each
  return (v & 0xFF) * 100 + (v >> 16);
}

// Checks the JSON number grammar at the cursor and moves past the literal.
inline bool scan_number(Scanner& s, NumberLiteral& n) {
  const char* q = s.cursor;
  const char* const end = s.end;
  n.begin = q;
  n.negative = *q == '-';
  if (n.negative) ++q;
  n.digits = q;
  if (q < end && *q == '0') {
    ++q;
  } else if (q < end && is_digit(*q)) {
    q = skip_digits(q, end);
  } else {
    return false;
  }
  n.point = q;
  n.integer = true;
  if (q < end && *q == '.') {
    ++q;
    if (q == end || !is_digit(*q)) return false;
    q = skip_digits(q, end);
    n.integer = false;
  }
  n.digits_end = q;
  n.exponent = 0;
  if (q < end && (*q == 'e' || *q == 'E')) {
    ++q;
    bool exponent_negative = false;
    if (q < end && (*q == '+' || *q == '-')) exponent_negative = *q++ == '-';
    if (q == end || !is_digit(*q)) return false;
    int count = end - q >= 4 ? leading_digits_of_four(q) : 4;
    if (count < 4) {
      n.exponent = small_digits_value(q, count);
      q += count;
    } else {
      for (; q < end && is_digit(*q); ++q) {
        if (n.exponent < 1'000'000'000) n.exponent = n.exponent * 10 + (*q - '0');  // saturates
      }
    }
    if (exponent_negative) n.exponent = -n.exponent;
    n.integer = false;
  }
  n.end = q;
  s.cursor = const_cast<char*>(q);
  return true;
}

// Power of ten of the first significant digit (the value is d.ddd x 10^h), for
// telling overflow from underflow when a literal is out of the double range.
inline int64_t decimal_magnitude(const NumberLiteral& n) {
  const char* first = n.digits;
  while (first < n.digits_end && (*first == '0' || *first == '.')) ++first;
  if (first < n.point) return (n.point - first - 1) + n.exponent;
  return -(first - n.point) + n.exponent;
}

inline bool double_value(const NumberLiteral& n, JsonValue& out) {
  double value = 0;
  if (!literal_double(n, decimal_digits(n), value)) return false;
  out = json_double(value);
  return true;
}

// The value of a run of decimal digits; `overflow` when it exceeds 64 bits.
inline uint64_t fold_digits(const char* first, const char* last, bool& overflow) {
  constexpr size_t SAFE_DIGITS = 19;  // 19 digits always fit in 64 bits
  size_t count = static_cast<size_t>(last - first);
  if (count > SAFE_DIGITS + 1) {
    overflow = true;
    return 0;
  }
  uint64_t value = 0;
  const char* safe_end = first + std::min(count, SAFE_DIGITS);
  for (const char* c = first; c < safe_end; ++c) {
    value = value * 10 + static_cast<unsigned>(*c - '0');
  }
  if (count == SAFE_DIGITS + 1) {
    unsigned last_digit = static_cast<unsigned>(last[-1] - '0');
    overflow = value > (std::numeric_limits<uint64_t>::max() - last_digit) / 10;
    value = value * 10 + last_digit;
  }
  return value;
}

// Integer literals within the 64-bit ranges become integers; everything else
// (fractions, exponents, -0, integers beyond the ranges) a correctly rounded
// double. False when the literal is beyond the double range.
inline bool number_value(const NumberLiteral& n, JsonValue& out) {
  constexpr uint64_t MIN_SIGNED_MAGNITUDE = uint64_t{1} << 63;
  if (n.integer) {
    bool overflow = false;
    uint64_t magnitude = fold_digits(n.digits, n.point, overflow);
    if (!overflow && !n.negative) {
      out = json_unsigned(magnitude);
      return true;
    }
    if (!overflow && magnitude != 0 && magnitude <= MIN_SIGNED_MAGNITUDE) {
      out = json_signed(static_cast<int64_t>(0 - magnitude));
      return true;
    }
  }
  return double_value(n, out);
}

// Whether number_value would accept the literal, without converting it unless
// it lies at the edge of the double range: below that any literal reads
// (too small ones as zero), above it none does.
inline bool number_in_range(const NumberLiteral& n) {
  constexpr int64_t LARGEST_MAGNITUDE = std::numeric_limits<double>::max_exponent10;  // 308
  // The magnitude is at most the integer part's digit count - 1 + exponent.
  if ((n.point - n.digits) + n.exponent <= LARGEST_MAGNITUDE) return true;
  const char* first = n.digits;
  if (*first == '0') {  // leading zeros of a fraction, or a zero
    while (first < n.digits_end && (*first == '0' || *first == '.')) ++first;
    if (first == n.digits_end) return true;  // zero with any exponent
  }
  int64_t magnitude = decimal_magnitude(n);
  if (magnitude < LARGEST_MAGNITUDE) return true;
  if (magnitude > LARGEST_MAGNITUDE) return false;
  JsonValue value;
  return double_value(n, value);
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
      if (!scan_number(s, n) || !g.sink.number(n, item)) return false;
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
      return scan_number(s, n) && g.sink.number(n, out);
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
      return scan_number(s, n) && number_value(n, out);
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
