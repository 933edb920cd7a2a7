#include "json/structural_scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "json/number_read.h"

namespace quillvane {
namespace {

using namespace structural_scan;

using IndexBlocks = void (*)(const char*, size_t, State&, Block*);
using ValidAtEnd = bool (*)(const State&);

struct Variant {
  const char* name;
  IndexBlocks index;
  ValidAtEnd valid;
};

bool portable_valid(const State& s) {
  return structural_scan::utf8_valid_at_end(s.utf8);
}

// The build's own variant, and each one it chooses from: AVX2 only where
// this processor can run it.
std::vector<Variant> variants() {
  std::vector<Variant> all = {
      {"structural_scan", structural_scan::index_blocks, structural_scan::utf8_valid_at_end},
      {"portable", portable::index_blocks, portable_valid},
  };
#if defined(__x86_64__) || defined(__SSE2__)
  all.push_back({"sse2", sse2::index_blocks, portable_valid});
#endif
#if defined(__x86_64__)
  if (avx2::usable()) {
    all.push_back({"avx2", avx2::index_blocks,
                   [](const State& s) { return avx2::utf8_valid_at_end(s.utf8); }});
  }
#endif
  return all;
}
const std::vector<Variant> VARIANTS = variants();

// The masks and the UTF-8 verdict of a whole text: its whole blocks indexed
// in windows of up to three blocks (so that state crosses calls too), the
// rest padded with spaces as index_tail does.
struct Index {
  std::vector<Block> blocks;
  bool valid_utf8;
};

Index index_text(const Variant& v, const std::string& text) {
  State state;
  Index result;
  size_t whole = text.size() / BLOCK;
  result.blocks.resize(whole + (text.size() % BLOCK != 0 ? 1 : 0));
  for (size_t done = 0; done < whole;) {
    size_t count = std::min<size_t>(3, whole - done);
    v.index(text.data() + done * BLOCK, count, state, result.blocks.data() + done);
    done += count;
  }
  if (text.size() % BLOCK != 0) {
    std::string tail(BLOCK, ' ');
    tail.replace(0, text.size() % BLOCK, text, whole * BLOCK, std::string::npos);
    v.index(tail.data(), 1, state, result.blocks.data() + whole);
  }
  result.valid_utf8 = v.valid(state);
  return result;
}

// The masks by their definitions, one byte at a time.
Index reference(const std::string& text) {
  Index result;
  result.blocks.assign((text.size() + BLOCK - 1) / BLOCK, Block{});
  bool inside = false, escape_next = false, prev_scalar = false;
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<uint8_t>(text[i]);
    Block& b = result.blocks[i / BLOCK];
    uint64_t bit = uint64_t{1} << (i % BLOCK);
    bool escaped = escape_next;
    escape_next = c == '\\' && !escaped;
    bool quote = c == '"' && !escaped;
    if (quote) inside = !inside;
    bool outside = !inside && !quote;
    bool op = c == '{' || c == '}' || c == '[' || c == ']' || c == ':' || c == ',';
    bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    bool scalar = outside && !op && !space;
    if (escaped) b.escaped |= bit;
    if (quote) b.quote |= bit;
    if (inside) b.in_string |= bit;
    if (outside && space) b.space |= bit;
    if ((outside && op) || (quote && inside) || (scalar && !prev_scalar)) b.structural |= bit;
    if (inside && c < 0x20) b.string_control |= bit;
    prev_scalar = scalar;
  }
  result.valid_utf8 = is_valid_utf8(text);
  return result;
}

std::string bits(uint64_t mask, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += (mask >> i) & 1 ? '1' : '.';
  return s;
}

// Every variant gives the reference's masks (for the text's bytes; the
// padding of the last block is nobody's) and its UTF-8 verdict.
void expect_index_matches(const std::string& text, int line) {
  SCOPED_TRACE(testing::Message() << "from line " << line);
  Index want = reference(text);
  for (const Variant& v : VARIANTS) {
    SCOPED_TRACE(v.name);
    Index got = index_text(v, text);
    ASSERT_EQ(got.valid_utf8, want.valid_utf8);
    for (size_t i = 0; i < want.blocks.size(); ++i) {
      size_t n = std::min(BLOCK, text.size() - i * BLOCK);
      uint64_t keep = n == BLOCK ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
      const Block& g = got.blocks[i];
      const Block& w = want.blocks[i];
      SCOPED_TRACE(testing::Message()
                   << "block " << i << ": " << testing::PrintToString(text.substr(i * BLOCK, n)));
      ASSERT_EQ(bits(g.quote & keep, n), bits(w.quote, n)) << "quote";
      ASSERT_EQ(bits(g.escaped & keep, n), bits(w.escaped, n)) << "escaped";
      ASSERT_EQ(bits(g.in_string & keep, n), bits(w.in_string, n)) << "in_string";
      ASSERT_EQ(bits(g.structural & keep, n), bits(w.structural, n)) << "structural";
      ASSERT_EQ(bits(g.space & keep, n), bits(w.space, n)) << "space";
      ASSERT_EQ(bits(g.string_control & keep, n), bits(w.string_control, n)) << "control";
    }
  }
}

// A text of `length` bytes of `fill` with `piece` put at `at`.
std::string with_piece_at(size_t length, char fill, const std::string& piece, size_t at) {
  std::string text(length, fill);
  text.replace(at, piece.size(), piece);
  return text;
}

struct Case {
  int line;
  std::string text;
};

// Hand-made texts: the rules one at a time, near the start of a block.
TEST(StructuralScan, IndexesHandMadeTexts) {
  const Case cases[] = {
      {__LINE__, ""},
      {__LINE__, R"({"a":1,"b":[true,null,-2.5e3],"c":{}})"},
      {__LINE__, " {\t\"key\" :\r\n \"va lue\" } "},
      {__LINE__, R"({"q":"a\"b","r":"\\","s":"\\\"","t":"x\\\\"})"},
      {__LINE__, R"("{[:,]}" {[:,]})"},
      {__LINE__, "\"\x01\x1f\t\n\" \x01 \t"},
      {__LINE__, "abc def\"ghi\"jkl,mno"},
      {__LINE__, "\\\"outside\\\\\"x"},
      {__LINE__, "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {__LINE__, "\"\xC0\x80\""},              // overlong two bytes
      {__LINE__, "\"\xC1\xBF\""},              // overlong two bytes
      {__LINE__, "\"\xE0\x80\x80\""},          // overlong three bytes
      {__LINE__, "\"\xE0\x9F\xBF\""},          // overlong three bytes
      {__LINE__, "\"\xE0\xA0\x80\""},          // the first three-byte one
      {__LINE__, "\"\xED\x9F\xBF\""},          // just below the surrogates
      {__LINE__, "\"\xED\xA0\x80\""},          // a surrogate
      {__LINE__, "\"\xED\xBF\xBF\""},          // a surrogate
      {__LINE__, "\"\xF0\x8F\xBF\xBF\""},      // overlong four bytes
      {__LINE__, "\"\xF0\x90\x80\x80\""},      // the first four-byte one
      {__LINE__, "\"\xF4\x8F\xBF\xBF\""},      // U+10FFFF
      {__LINE__, "\"\xF4\x90\x80\x80\""},      // above U+10FFFF
      {__LINE__, "\"\xF5\x80\x80\x80\""},      // above U+10FFFF
      {__LINE__, "\"\xFF\""},                  // never in UTF-8
      {__LINE__, "\"\x80\""},                  // a lone continuation
      {__LINE__, "\"\xC3\xA9\xA9\""},          // one continuation too many
      {__LINE__, "\"\xE2\x82\""},              // one too few, before ASCII
      {__LINE__, "\"\xF0\x9F\x98\xC3\xA9\""},  // one too few, before a lead
      {__LINE__, "\xE2\x82"},                  // one too few, at the end
      {__LINE__, "\xF0"},                      // at the end
  };
  for (const Case& c : cases) expect_index_matches(c.text, c.line);
}

// Pieces that must carry state from one block to the next, at every place
// around the edges of the first and second block.
TEST(StructuralScan, CarriesStateAcrossBlockEdges) {
  const Case pieces[] = {
      {__LINE__, "\\\""},                        // an escaped quote
      {__LINE__, "\\\\\""},                      // an escaped backslash, then a quote
      {__LINE__, "\\\\\\\\\\\""},                // a long odd run
      {__LINE__, "\\\\\\\\\\\\\""},              // a long even run
      {__LINE__, "\"\""},                        // an empty string
      {__LINE__, "\"ab\\\"cd\""},                // a string with an escaped quote
      {__LINE__, "12345"},                       // a scalar
      {__LINE__, "\xC3\xA9"},                    // two bytes
      {__LINE__, "\xE2\x82\xAC"},                // three bytes
      {__LINE__, "\xF0\x9F\x98\x80"},            // four bytes
      {__LINE__, "\xF4\x8F\xBF\xBF"},            // U+10FFFF
      {__LINE__, "\xF4\x90\x80\x80"},            // above it
      {__LINE__, "\xED\xA0\x80"},                // a surrogate
      {__LINE__, "\xE0\x80\xAF"},                // overlong
      {__LINE__, "\xF0\x9F\x98"},                // cut short
      {__LINE__, "\xC3\xA9\x80"},                // one continuation too many
      {__LINE__, std::string(70, '\\') + "\""},  // a run longer than a block
      {__LINE__, std::string(71, '\\') + "\""},
  };
  for (const Case& piece : pieces) {
    for (char fill : {' ', 'x', '"'}) {
      for (size_t length : {64, 65, 130, 192}) {
        for (size_t at = 0; at + piece.text.size() <= length; ++at) {
          if ((at > 8 && at + 8 < 64) || (at > 72 && at + 8 < 128)) continue;
          expect_index_matches(with_piece_at(length, fill, piece.text, at), piece.line);
        }
      }
    }
  }
}

// The first two bytes of a sequence, all pairs, with continuations after
// them (so that longer sequences are judged by those two), right before a
// block edge and across it.
TEST(StructuralScan, JudgesEveryPairOfLeadingBytes) {
  for (size_t at : {size_t{0}, size_t{61}, size_t{62}, size_t{63}}) {
    for (int first = 0x80; first < 0x100; ++first) {
      for (int second = 0; second < 0x100; ++second) {
        std::string piece = {static_cast<char>(first), static_cast<char>(second), '\x80', '\x80'};
        std::string text = with_piece_at(128, 'a', piece, at);
        bool want = is_valid_utf8(text);
        for (const Variant& v : VARIANTS) {
          ASSERT_EQ(index_text(v, text).valid_utf8, want)
              << v.name << " at " << at << " bytes " << first << " " << second;
        }
      }
    }
  }
}

// Random texts of JSON's bytes, escapes and characters of every length.
TEST(StructuralScan, AgreesWithTheDefinitionsOnRandomText) {
  std::mt19937 random(20261214);
  const std::vector<std::string> parts = {"\"",
                                          "\\",
                                          "\\\\",
                                          "\\\"",
                                          "{",
                                          "}",
                                          "[",
                                          "]",
                                          ":",
                                          ",",
                                          " ",
                                          "\t",
                                          "\n",
                                          "\r",
                                          "\x01",
                                          "\x1f",
                                          "a",
                                          "1",
                                          "-",
                                          "true",
                                          "\x7f",
                                          "\xC3\xA9",
                                          "\xE2\x82\xAC",
                                          "\xF0\x9F\x98\x80",
                                          "\xED\xA0\x80",
                                          "\xC0\xAF",
                                          "\xF4\x90\x80\x80",
                                          "\x80",
                                          "\xFF",
                                          "\xE2\x82"};
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    size_t length = random() % 400;
    bool ascii_only = round % 3 == 0;
    while (text.size() < length) {
      // Mostly plain letters, so that strings are long enough to cross edges.
      if (random() % 4 != 0) {
        text += static_cast<char>('a' + random() % 26);
        continue;
      }
      const std::string& part = parts[random() % (ascii_only ? 20 : parts.size())];
      text += part;
    }
    expect_index_matches(text, __LINE__);
    if (HasFatalFailure()) return;
  }
}

// ---- Runs of numbers.

using CheckedNumbers = size_t (*)(const char*, const char*);

std::vector<std::pair<const char*, CheckedNumbers>> number_variants() {
  std::vector<std::pair<const char*, CheckedNumbers>> all = {
      {"structural_scan", structural_scan::checked_numbers},
      {"portable", portable::checked_numbers},
  };
#if defined(__x86_64__) || defined(__SSE2__)
  all.push_back({"sse2", sse2::checked_numbers});
#endif
#if defined(__x86_64__)
  if (avx2::usable()) all.push_back({"avx2", avx2::checked_numbers});
#endif
  return all;
}

// checked_number_prefix by its definition: numbers as the reader scans them,
// each in range and ending at a comma inside the block, up to the first that
// is not, or whose exponent is 300 or more, or 100 or more after ten integer
// digits or more.
size_t reference_numbers(const std::string& block) {
  const char* p = block.data();
  const char* end = p + BLOCK;
  size_t length = 0;
  while (p < end) {
    NumberLiteral n;
    if (!scan_number(p, end, n) || n.end == end || *n.end != ',') break;
    const char* e = n.digits_end;
    if (e < n.end) {
      const char* digits = e + 1;
      bool negative = *digits == '-';
      if (*digits == '-' || *digits == '+') ++digits;
      bool large = !negative && n.end - digits >= 3;
      if (large && (n.end - digits > 3 || *digits > '2' || n.point - n.digits >= 10)) break;
    }
    EXPECT_TRUE(number_in_range(n)) << block;  // what the block's size promises
    p = n.end + 1;
    length = static_cast<size_t>(p - block.data());
  }
  return length;
}

void expect_numbers_match(const std::string& text, int line) {
  std::string block = text.substr(0, BLOCK);
  block.resize(BLOCK, ']');
  size_t want = reference_numbers(block);
  for (const auto& [name, checked] : number_variants()) {
    // One block: the run stops after it, which the end of the text shows.
    size_t got = checked(block.data(), block.data() + BLOCK);
    ASSERT_EQ(got, want) << name << " from line " << line << ": " << block;
  }
}

TEST(StructuralScan, CountsValidNumbersAndTheirCommas) {
  const Case cases[] = {
      {__LINE__, "1,2,3,"},
      {__LINE__, "0.26520547174899434,11.863,-328812.7839730676,"},
      {__LINE__, "-0,0,-0.0,10,"},
      {__LINE__, "1e5,1E5,1e+5,1e-5,1.5e-300,2.5E+99,"},
      {__LINE__, "1e308,"},  // 300 or more: left to the reader
      {__LINE__, "1e299,123456789e+299,"},
      {__LINE__, "1234567890e+299,"},  // ten integer digits, an exponent over 100
      {__LINE__, "1234567890e+99,1234567890.5e-299,"},
      {__LINE__, "1e1000,"},
      {__LINE__, "1e0299,"},
      {__LINE__, "1e-308,5,"},  // negative: in range whatever its size
      {__LINE__, "1e+099,"},
      {__LINE__, "01,"},
      {__LINE__, "-01,"},
      {__LINE__, "1.,"},
      {__LINE__, ".5,"},
      {__LINE__, "1.2.3,"},
      {__LINE__, "1e5e5,"},
      {__LINE__, "1e5.5,"},
      {__LINE__, "1e,"},
      {__LINE__, "1e+,"},
      {__LINE__, "+1,"},
      {__LINE__, "1-2,"},
      {__LINE__, "1+2,"},
      {__LINE__, "--1,"},
      {__LINE__, "-,"},
      {__LINE__, ",1,"},
      {__LINE__, "1,,2,"},
      {__LINE__, "1, 2,"},
      {__LINE__, "1,2]"},
      {__LINE__, "1,x,"},
      {__LINE__, "1.5e3,e3,"},
      {__LINE__, "12345678901234567890123456789012345678901234567890123456789012,"},
      {__LINE__, "123456789012345678901234567890123456789012345678901234567890123,"},
      {__LINE__, "1,12345678901234567890123456789012345678901234567890123456789012,"},
  };
  for (const Case& c : cases) expect_numbers_match(c.text, c.line);
}

TEST(StructuralScan, CountsNumbersOfRandomText) {
  std::mt19937 random(1214);
  const std::vector<std::string> parts = {"0", "1", "9", "5", "-", "+", ".",  "e",  "E",
                                          ",", ",", ",", "]", " ", "x", "00", "123"};
  for (int round = 0; round < 200000; ++round) {
    std::string text;
    while (text.size() < BLOCK) {
      // Mostly well-formed numbers, so that long runs of them are counted.
      if (random() % 3 != 0) {
        const char* shapes[] = {"1.25,", "-0.5,", "7e-3,", "10,", "3.5E+12,", "0,"};
        text += shapes[random() % 6];
      } else {
        text += parts[random() % parts.size()];
      }
    }
    expect_numbers_match(text, __LINE__);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace quillvane
