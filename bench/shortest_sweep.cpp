// bench_shortest_sweep: checks the relay's shortest digits against
// std::to_chars on random 64-bit patterns (every finite non-zero one drawn,
// either sign) and prints how many were checked, how many differ and the time.
// Exit status 1 when any differs; the first few differences are printed.
//
// Usage: bench_shortest_sweep [COUNT [SEED]]   (COUNT defaults to 10^8)

#include <charconv>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "event/number_text.h"
#include "rng.h"

namespace {

bool parse_count(const char* text, uint64_t& out) {
  auto [end, ec] = std::from_chars(text, text + std::strlen(text), out);
  return ec == std::errc() && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t count = 100000000;
  uint64_t seed = 1;
  if (argc > 3 || (argc > 1 && !parse_count(argv[1], count)) ||
      (argc > 2 && !parse_count(argv[2], seed))) {
    std::fprintf(stderr, "usage: %s [COUNT [SEED]]\n", argv[0]);
    return 2;
  }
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
