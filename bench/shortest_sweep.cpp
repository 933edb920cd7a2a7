// bench_shortest_sweep: checks the relay's shortest digits against
// std::to_chars on random 64-bit patterns (every finite non-zero one drawn,
// either sign) and prints how many were checked, how many differ and the time.
// Exit status 1 when any differs; the first few differences are printed.
//
// With --literals it checks the relay's text of decimal literals instead:
// random literals (half printed like programs print doubles, shortest and
// neighbours of it, with an exponent or positional; half random digits, 1 to
// 25 of them, at any exponent of the double range and a little past it, in
// both notations), each after a few random bytes of other input, must give
// what std::from_chars followed by the shortest text of the double gives.
//
// Usage: bench_shortest_sweep [--literals] [COUNT [SEED]]   (COUNT defaults to 10^8)

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "json/number_read.h"
#include "json/number_write.h"
#include "rng.h"

namespace {

bool parse_count(const char* text, uint64_t& out) {
  auto [end, ec] = std::from_chars(text, text + std::strlen(text), out);
  return ec == std::errc() && *end == '\0';
}

// The text the reader gave a literal by converting it: nullopt when too large.
bool reference_text(const char* literal, size_t size, char* out, size_t& length) {
  double value = 0;
  auto [ptr, ec] = std::from_chars(literal, literal + size, value);
  if (ec == std::errc::result_out_of_range) {
    std::string text(literal, size);
    if (std::isinf(std::strtod(text.c_str(), nullptr))) return false;
    value = literal[0] == '-' ? -0.0 : 0.0;
  }
  length = quillvane::format_double(value, out);
  return true;
}

// A random literal into `out`; returns its length.
size_t random_literal(Rng& rng, char* out) {
  char* o = out;
  if (rng.chance(30)) *o++ = '-';
  if (rng.chance(50)) {
    // Printed: the shortest form of a random double, or a last-digit
    // neighbour; with an exponent, or half the time positional, as most
    // programs print doubles from 10^-5 or so to 10^16 or so (then of a
    // double near that range).
    uint64_t bits = rng.next() >> 1;
    bool positional = rng.chance(50);
    if (positional) bits = (bits & ((uint64_t{1} << 52) - 1)) | ((1023 - 26 + rng.below(86)) << 52);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) value = 1.5;
    char* end = std::to_chars(o, o + 340, value,
                              positional ? std::chars_format::fixed : std::chars_format::scientific)
                    .ptr;
    if (positional && std::find(o, end, '.') == end) {
      std::memcpy(end, ".0", 2);
      end += 2;
    }
    if (rng.chance(30)) {
      char* e = positional ? end : std::find(o, end, 'e');
      char& last = e[-1];
      if (last != '.' && last > '0' && last < '9')
        last = static_cast<char>(last + (rng.chance(50) ? 1 : -1));
    }
    return static_cast<size_t>(end - out);
  }
  int count = static_cast<int>(rng.between(1, 25));
  char digits[25];
  digits[0] = static_cast<char>('1' + rng.below(9));
  for (int i = 1; i < count; ++i) digits[i] = static_cast<char>('0' + rng.below(10));
  if (rng.chance(20)) {  // runs of zeros or nines, where carries and exact values live
    int from = static_cast<int>(rng.below(static_cast<uint64_t>(count)));
    char fill = rng.chance(50) ? '0' : '9';
    for (int i = from > 0 ? from : 1; i < count; ++i) digits[i] = fill;
  }
  int h = static_cast<int>(rng.between(0, 660)) - 345;  // power of ten of the first digit
  if (h >= -25 && h <= 25 && rng.chance(50)) {
    if (h < 0) {
      *o++ = '0';
      *o++ = '.';
      for (int i = 0; i < -h - 1; ++i) *o++ = '0';
      std::memcpy(o, digits, static_cast<size_t>(count));
      o += count;
    } else {
      for (int i = 0; i <= h; ++i) *o++ = i < count ? digits[i] : '0';
      *o++ = '.';
      if (h + 1 >= count) *o++ = '0';
      for (int i = h + 1; i < count; ++i) *o++ = digits[i];
    }
    return static_cast<size_t>(o - out);
  }
  *o++ = digits[0];
  if (count > 1 || rng.chance(30)) *o++ = '.';
  if (count == 1 && o[-1] == '.') *o++ = '0';
  std::memcpy(o, digits + 1, static_cast<size_t>(count - 1));
  o += count - 1;
  *o++ = rng.chance(50) ? 'e' : 'E';
  if (h < 0) *o++ = '-';
  o = std::to_chars(o, o + 8, h < 0 ? -h : h).ptr;
  return static_cast<size_t>(o - out);
}

int sweep_literals(uint64_t count, uint64_t seed) {
  Rng rng{seed};
  uint64_t differ = 0;
  auto start = std::chrono::steady_clock::now();
  for (uint64_t i = 0; i < count; ++i) {
    // The literal comes after a few bytes of other input, which the
    // reading may look at but must not take for digits.
    char input[400];
    size_t before = rng.below(24);
    for (size_t b = 0; b < before; ++b) input[b] = "0123456789,[ -.e"[rng.below(16)];
    char* literal = input + before;
    size_t size = random_literal(rng, literal);
    char expected[40];
    size_t expected_length = 0;
    bool expected_ok = reference_text(literal, size, expected, expected_length);
    // As in a document, the literal is followed by more input.
    std::memcpy(literal + size, "]}", 2);
    quillvane::NumberLiteral n;
    char got[40];
    size_t got_length = 0;
    if (quillvane::scan_number(literal, literal + size + 2, n) && n.end == literal + size) {
      got_length = quillvane::write_number_literal(n, input, got);
    }
    if ((got_length != 0) != expected_ok ||
        (expected_ok &&
         (got_length != expected_length || std::memcmp(got, expected, expected_length) != 0))) {
      if (++differ <= 10) {
        std::printf("differs: %.*s expected %.*s, got %.*s\n", static_cast<int>(size), literal,
                    static_cast<int>(expected_ok ? expected_length : 7),
                    expected_ok ? expected : "refused", static_cast<int>(got_length), got);
      }
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("number literals: %" PRIu64 " random literals (seed %" PRIu64
              "), checked against std::from_chars and the shortest text, %" PRIu64
              " differ, %.1f s\n",
              count, seed, differ, seconds);
  return differ == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t count = 100000000;
  uint64_t seed = 1;
  bool literals = argc > 1 && std::strcmp(argv[1], "--literals") == 0;
  int first = literals ? 2 : 1;
  if (argc > first + 2 || (argc > first && !parse_count(argv[first], count)) ||
      (argc > first + 1 && !parse_count(argv[first + 1], seed))) {
    std::fprintf(stderr, "usage: %s [--literals] [COUNT [SEED]]\n", argv[0]);
    return 2;
  }
  if (literals) return sweep_literals(count, seed);
  Rng rng{seed};
  uint64_t checked = 0;
  uint64_t differ = 0;
  auto start = std::chrono::steady_clock::now();
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t bits = rng.next();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value) || value == 0) continue;
    ++checked;
    // The reference: d.ddde±x, the shortest digits nearest the value.
    char text[40];
    char* text_end =
        std::to_chars(text, text + sizeof text, std::fabs(value), std::chars_format::scientific)
            .ptr;
    char expected[20];
    int expected_n = 0;
    const char* c = text;
    for (; *c != 'e'; ++c) {
      if (*c != '.') expected[expected_n++] = *c;
    }
    int expected_h = 0;
    std::from_chars(c + (c[1] == '+' ? 2 : 1), text_end, expected_h);

    char digits[24];
    int h = 0;
    int n = quillvane::shortest_digits(value, digits, h);
    if (n != expected_n || h != expected_h || std::memcmp(digits, expected, n) != 0) {
      if (++differ <= 10) {
        std::printf("differs: bits %016" PRIx64 " expected %.*s e%d, got %.*s e%d\n", bits,
                    expected_n, expected, expected_h, n, digits, h);
      }
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("shortest digits: %" PRIu64 " random patterns (seed %" PRIu64 "), %" PRIu64
              " finite non-zero checked against std::to_chars, %" PRIu64 " differ, %.1f s\n",
              count, seed, checked, differ, seconds);
  return differ == 0 ? 0 : 1;
}
