#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "json/byte_scan.h"
#include "json/byte_scan_portable.h"

namespace quillvane {
namespace {

using Finder = const char* (*)(const char*, const char*);

struct Variant {
  const char* name;
  Finder string_special;
  Finder escape_needed;
};

// The finder with_string_finder hands its scan.
const char* handed_string_special(const char* p, const char* end) {
  return byte_scan::with_string_finder([ p, end ](auto find)
                                           __attribute__((always_inline)) { return find(p, end); });
}

// The build's own variant, each one it is made of, and the word variant. The
// AVX2 loops only where this processor can run them.
std::vector<Variant> variants() {
  std::vector<Variant> all = {
      {"byte_scan", byte_scan::find_string_special, byte_scan::find_escape_needed},
      {"with_string_finder", handed_string_special, byte_scan::find_escape_needed},
      {"portable_scan", portable_scan::find_string_special, portable_scan::find_escape_needed},
  };
#if defined(__x86_64__)
  all.push_back({"sse2_scan", sse2_scan::find_string_special, sse2_scan::find_escape_needed});
  if (avx2_scan::avx2_usable()) {
    all.push_back({"avx2_scan", avx2_scan::long_string_special, avx2_scan::long_escape_needed});
    all.push_back(
        {"avx2_scan inline",
         [](const char* p, const char* end) { return avx2_scan::InlineStringFinder{}(p, end); },
         avx2_scan::long_escape_needed});
  }
#endif
  return all;
}
const std::vector<Variant> VARIANTS = variants();

bool string_special(uint8_t b) {
  return b < 0x20 || b >= 0x80 || b == '"' || b == '\\';
}
bool escape_needed(uint8_t b) {
  return b < 0x20 || b == '"' || b == '\\';
}

template <typename Stop>
const char* first_stop(const char* p, const char* end, Stop stop) {
  while (p < end && !stop(static_cast<uint8_t>(*p))) ++p;
  return p;
}

// Every byte value at every place of runs of every length up to a few
// vectors, from every alignment: the stop found is the first one, and nothing
// outside [p, end) is looked at (the bytes just before and past it are stops).
TEST(ByteScan, FindsTheFirstStopOfEveryByteValueAtEveryPlace) {
  std::string buffer(64 + 16, 'a');
  for (const Variant& v : VARIANTS) {
    SCOPED_TRACE(v.name);
    for (size_t align = 1; align < 17; align += 5) {
      for (size_t length = 0; length <= 40; ++length) {
        for (size_t at = 0; at <= length; ++at) {
          for (int value = 0; value < 256; ++value) {
            std::fill(buffer.begin(), buffer.end(), 'a');
            char* first = buffer.data() + align;
            char* end = first + length;
            first[-1] = '\x01';  // nor one just before the start
            *end = '"';          // a stop just past the end must not be found
            if (at < length) first[at] = static_cast<char>(value);
            if (at + 1 < length) first[at + 1] = '\\';  // a later stop must not win
            ASSERT_EQ(v.string_special(first, end) - first,
                      first_stop(first, end, string_special) - first)
                << "align " << align << " length " << length << " at " << at << " byte " << value;
            ASSERT_EQ(v.escape_needed(first, end) - first,
                      first_stop(first, end, escape_needed) - first)
                << "align " << align << " length " << length << " at " << at << " byte " << value;
          }
        }
      }
    }
  }
}

// Long runs, where the AVX2 loop takes over after the first vector: a stop
// of each kind at every place of runs up to several 32-byte blocks long, so
// on both sides of every block edge and in the last, overlapping block; a
// stop just outside the run on either side.
TEST(ByteScan, FindsTheFirstStopInLongRunsAtEveryBlockEdge) {
  const uint8_t stops[] = {0x00, 0x1F, '"', '\\', 0x80, 0xC3, 0xFF};
  const uint8_t plain[] = {0x20, 0x7F};
  std::string buffer(160 + 64, 'a');
  for (const Variant& v : VARIANTS) {
    SCOPED_TRACE(v.name);
    for (size_t align : {1, 2, 17, 32}) {
      for (size_t length = 32; length <= 140; ++length) {
        for (size_t at = 0; at <= length; ++at) {
          for (uint8_t value : stops) {
            std::fill(buffer.begin(), buffer.end(), static_cast<char>(plain[at % 2]));
            char* first = buffer.data() + align;
            char* end = first + length;
            first[-1] = '"';
            *end = '\x01';
            if (at < length) first[at] = static_cast<char>(value);
            ASSERT_EQ(v.string_special(first, end) - first,
                      first_stop(first, end, string_special) - first)
                << "align " << align << " length " << length << " at " << at << " byte "
                << int{value};
            ASSERT_EQ(v.escape_needed(first, end) - first,
                      first_stop(first, end, escape_needed) - first)
                << "align " << align << " length " << length << " at " << at << " byte "
                << int{value};
          }
        }
      }
    }
  }
}

// Text as it comes: mostly plain runs, with multi-byte characters, escapes
// and control bytes scattered at random; every suffix is searched.
TEST(ByteScan, AgreesWithTheByteRuleOnRandomText) {
  std::mt19937 random(20261214);
  const char rare[] = {'"', '\\', '\n', '\x01', '\x1F', '\x20', '\x7F', '\x80', '\xC3', '\xFF'};
  for (const Variant& v : VARIANTS) {
    SCOPED_TRACE(v.name);
    for (int round = 0; round < 200; ++round) {
      std::string text(1 + random() % 300, 'x');
      for (char& c : text) {
        unsigned roll = random() % 100;
        c = roll < 4 ? rare[random() % sizeof rare] : static_cast<char>(' ' + random() % 95);
      }
      const char* end = text.data() + text.size();
      for (const char* p = text.data(); p <= end; ++p) {
        ASSERT_EQ(v.string_special(p, end), first_stop(p, end, string_special));
        ASSERT_EQ(v.escape_needed(p, end), first_stop(p, end, escape_needed));
      }
    }
  }
}

}  // namespace
}  // namespace quillvane
