// Writes the benchmark's input events into one directory:
//
//   typical.json       ~2 KB   a PreToolUse event for a Bash command
//   post_1mb.json       1 MiB  a PostToolUse event whose tool_response holds a
//                              600 KB file (escapes, non-ASCII, surrogate pairs)
//                              and nested arrays of objects with numbers
//   mixed_64mb.json    64 MiB  strings of 100 B to 10 KB (a third over 2000 B),
//                              integers up to 2^64-1, negative integers, doubles
//                              with exponents, subtrees 10 to 20 deep, objects
//                              of 1000+ keys in no order
//   numbers_16mb.json  16 MiB  arrays of integers, negative integers, doubles
//   strings_64mb.json  64 MiB  four huge strings with an escape every ~100 B
//   printed_{dropped,kept}_16mb.json
//                      16 MiB  records of doubles as languages print them: the
//                              shortest text that reads back, mostly 15 to 17
//                              significant digits (Math.random() and the like)
//   exponents_{dropped,kept}_16mb.json
//                      16 MiB  the same records with doubles whose exponents
//                              cover the whole range, subnormals included
//
// The numbers of a _dropped fixture sit in tool_response, which the relay
// removes; the _kept one has the same bytes of numbers in tool_input, which
// the relay converts and writes.
//
// Every fixture comes from its own fixed seed. Numbers are written digit by
// digit, or, for the doubles, built from random bits without rounding and
// given their shortest digits, which are defined exactly; so the bytes are
// the same on every machine and build. All are strict JSON
// objects: valid UTF-8, unique keys, nesting well under 127 levels.
//
// Usage: bench_fixtures OUTPUT_DIRECTORY

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rng.h"

namespace {

constexpr size_t KiB = 1024;
constexpr size_t MiB = 1024 * KiB;

constexpr const char* WORDS[] = {
    "the",    "relay",   "reads",    "event",    "socket",   "buffer",  "parse",    "value",
    "object", "array",   "string",   "number",   "config",   "return",  "static",   "const",
    "window", "session", "agent",    "hook",     "tool",     "input",   "output",   "stream",
    "token",  "cursor",  "branch",   "commit",   "build",    "test",    "error",    "warning",
    "format", "render",  "update",   "delete",   "insert",   "select",  "where",    "table",
    "index",  "pointer", "memory",   "thread",   "queue",    "signal",  "handler",  "client",
    "server", "request", "response", "payload",  "header",   "footer",  "layout",   "module",
    "import", "export",  "default",  "unsigned", "template", "virtual", "override", "a",
};

// JSON escapes as they appear in the source text.
constexpr const char* ESCAPES[] = {
    "\\n",
    "\\t",
    "\\\"",
    "\\\\",
    "\\/",
    "\\r",
    "\\b",
    "\\f",
    "\\u0001",
    "\\u001b",
    "\\u00e9",
    "\\u00a0",
    "\\u20AC",
    "\\u0000",
    "\\u007f",
    "\\uD83D\\uDE00",
    "\\ud83d\\ude80",
};

// Raw UTF-8: é, €, 😀, 日本, ü, — (em dash).
constexpr const char* NON_ASCII[] = {
    "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xE6\x97\xA5\xE6\x9C\xAC",
    "\xC3\xBC", "\xE2\x80\x94",
};

// A compact JSON writer that places the commas; string bodies are appended by
// the caller between open_string() and close_string(), already escaped.
class Writer {
 public:
  std::string out;

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void key(std::string_view escaped) {
    separate();
    out += '"';
    out += escaped;
    out += "\":";
    after_key_ = true;
  }
  void string(std::string_view escaped) {
    open_string();
    out += escaped;
    close_string();
  }
  void open_string() {
    separate();
    out += '"';
  }
  void close_string() { out += '"'; }
  void literal(std::string_view text) {
    separate();
    out += text;
  }
  void field(std::string_view k, std::string_view escaped) {
    key(k);
    string(escaped);
  }
  size_t depth() const { return first_.size(); }

 private:
  std::vector<bool> first_;
  bool after_key_ = false;

  void separate() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (!first_.empty()) {
      if (!first_.back()) out += ',';
      first_.back() = false;
    }
  }
  void open(char c) {
    separate();
    out += c;
    first_.push_back(true);
  }
  void close(char c) {
    out += c;
    first_.pop_back();
  }
};

// ---- numbers, written as text ----

std::string unsigned_text(uint64_t v) {
  return std::to_string(v);
}

// Any unsigned 64-bit integer, spread over every digit count up to 2^64-1.
std::string any_unsigned(Rng& rng) {
  switch (rng.below(6)) {
    case 0:
      return unsigned_text(rng.below(10));
    case 1:
      return unsigned_text(rng.below(100000));
    case 2:
      return unsigned_text(rng.next() >> rng.between(1, 40));
    case 3:
      return "18446744073709551615";
    default:
      return unsigned_text(rng.next());
  }
}

// Negative integers down to -2^63.
std::string any_negative(Rng& rng) {
  switch (rng.below(5)) {
    case 0:
      return "-" + unsigned_text(rng.between(1, 1000));
    case 1:
      return "-9223372036854775808";
    case 2:
      return "-" + unsigned_text((rng.next() >> rng.between(2, 40)) + 1);
    default:
      return "-" + unsigned_text((rng.next() >> 1) + 1);
  }
}

std::string digits(Rng& rng, size_t count) {
  std::string s;
  for (size_t i = 0; i < count; ++i) s += static_cast<char>('0' + rng.below(10));
  return s;
}

// Doubles in the shapes agents and tools print: 3.14159, 1.5e-7, 2.5e300,
// -6.02214076E+23, 0.000123, 17 significant digits, 100.0.
std::string any_double(Rng& rng) {
  static constexpr const char* FIXED[] = {"3.14159",       "1.5e-7", "2.5e300", "-0.0",
                                          "6.02214076e23", "1e-300", "100.0",   "0.1"};
  std::string sign = rng.chance(30) ? "-" : "";
  std::string lead(1, static_cast<char>('1' + rng.below(9)));
  switch (rng.below(6)) {
    case 0:
      return rng.pick(FIXED);
    case 1:
      return sign + lead + "." + digits(rng, rng.between(1, 16));
    case 2:
      return sign + unsigned_text(rng.below(100000)) + "." + digits(rng, rng.between(1, 6));
    case 3: {
      std::string exponent = unsigned_text(rng.between(1, 300));
      const char* e = rng.chance(20) ? "E" : "e";
      const char* esign = rng.chance(50) ? "-" : (rng.chance(50) ? "+" : "");
      return sign + lead + "." + digits(rng, rng.between(1, 8)) + e + esign + exponent;
    }
    case 4:
      return sign + "0.000" + lead + digits(rng, rng.between(0, 5));
    default:
      return sign + lead + "e" + (rng.chance(50) ? "-" : "") + unsigned_text(rng.between(1, 30));
  }
}

std::string any_number(Rng& rng) {
  switch (rng.below(3)) {
    case 0:
      return any_unsigned(rng);
    case 1:
      return any_negative(rng);
    default:
      return any_double(rng);
  }
}

// ---- text ----

void append_word(std::string& out, Rng& rng) {
  out += rng.pick(WORDS);
  out += ' ';
}

// Prose of about `bytes` source bytes with an escape or a non-ASCII character
// every `gap_low`..`gap_high` bytes.
void append_prose(std::string& out, Rng& rng, size_t bytes, size_t gap_low, size_t gap_high) {
  size_t end = out.size() + bytes;
  while (out.size() < end) {
    size_t run_end = out.size() + rng.between(gap_low, gap_high);
    while (out.size() < run_end && out.size() < end) append_word(out, rng);
    if (out.size() >= end) break;
    out += rng.chance(70) ? rng.pick(ESCAPES) : rng.pick(NON_ASCII);
  }
}

// Source-file lines, as a Read tool returns them: tab indents, quoted strings,
// Windows paths, control characters, accents, emoji raw and as surrogate pairs.
void append_code(std::string& out, Rng& rng, size_t bytes) {
  static constexpr const char* LINES[] = {
      "if (%w == \\\"%w\\\") {",
      "return %w(%w, %w);",
      "path = \\\"C:\\\\Users\\\\dev\\\\%w\\\\%w.txt\\\";",
      "// %w %w \xE2\x80\x94 caf\xC3\xA9 \xE2\x82\xAC"
      "5 \xF0\x9F\x98\x80",
      "printf(\\\"%s\\\\n\\\", %w);",
      "char %w = '\\u0001'; char esc = '\\u001b';",
      "log(\\\"\\uD83D\\uDE00 %w done\\\");",
      "}",
      "const %w = \\\"na\\u00efve r\\u00e9sum\\u00e9\\\";",
      "%w.%w(%w); %w += 1;",
      "# \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E %w %w",
      "",
  };
  size_t end = out.size() + bytes;
  while (out.size() < end) {
    for (uint64_t i = rng.below(5); i > 0; --i) out += "\\t";
    for (const char* p = rng.pick(LINES); *p != '\0'; ++p) {
      if (p[0] == '%' && p[1] == 'w') {
        out += rng.pick(WORDS);
        ++p;
      } else {
        out += *p;
      }
    }
    out += "\\n";
  }
}

std::string uuid(Rng& rng) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) s += '-';
    s += HEX[rng.below(16)];
  }
  return s;
}

// The members every Claude Code event starts with, in the agent's order.
void event_header(Writer& w, Rng& rng, std::string_view event_name) {
  std::string session = uuid(rng);
  w.field("session_id", session);
  w.field("transcript_path",
          "/home/dev/.claude/projects/-home-dev-src-quillvane/" + session + ".jsonl");
  w.field("cwd", "/home/dev/src/quillvane");
  w.field("permission_mode", "default");
  w.field("hook_event_name", event_name);
}

// ---- the fixtures ----

std::string typical(Rng rng) {
  static constexpr const char* STEPS[] = {
      "cmake --preset native && cmake --build --preset native -j2",
      "ctest --preset native --output-on-failure -R \\\"json|enrich\\\"",
      "grep -rn \\\"parse_event_document\\\" hook/src | head -20",
      "git diff --stat HEAD~1 -- hook/ listen/",
      "find build/native -name '*.a' -newer CMakeLists.txt -print",
      "printf '%s\\\\t%s\\\\n' \\\"$(date +%s)\\\" \\\"caf\xC3\xA9 \xE2\x82\xAC\\\" >> "
      "/tmp/run.log",
      "python3 -c \\\"import json,sys; print(json.load(sys.stdin)['cwd'])\\\" < event.json",
      "ls -la build/native/bin && du -sh build/native",
  };
  Writer w;
  w.begin_object();
  event_header(w, rng, "PreToolUse");
  w.field("tool_name", "Bash");
  w.key("tool_input");
  w.begin_object();
  std::string command = "cd /home/dev/src/quillvane && set -euo pipefail";
  while (command.size() < 1650) {
    command += " \\\\\\n  && ";  // a shell line continuation, as escaped JSON
    command += rng.pick(STEPS);
  }
  w.field("command", command);
  w.field("description",
          "Build the native preset, run the JSON and enrichment tests, then "
          "check which libraries changed");
  w.end_object();
  w.end_object();
  return std::move(w.out);
}

// A tree of objects with numbers, as a language server's outline returns it.
void outline_node(Writer& w, Rng& rng, int depth) {
  w.begin_object();
  w.key("kind");
  w.string(rng.chance(50) ? "function" : "class");
  w.key("name");
  w.string(rng.pick(WORDS));
  w.key("line");
  w.literal(unsigned_text(rng.between(1, 20000)));
  w.key("column");
  w.literal(unsigned_text(rng.between(0, 120)));
  w.key("span");
  w.begin_array();
  w.literal(unsigned_text(rng.below(600000)));
  w.literal(unsigned_text(rng.below(600000)));
  w.end_array();
  w.key("metrics");
  w.begin_object();
  w.key("weight");
  w.literal(any_double(rng));
  w.key("delta");
  w.literal(any_negative(rng));
  w.key("hits");
  w.literal(any_unsigned(rng));
  w.end_object();
  if (depth < 3) {
    w.key("children");
    w.begin_array();
    for (uint64_t i = rng.below(4); i > 0; --i) outline_node(w, rng, depth + 1);
    w.end_array();
  }
  w.end_object();
}

std::string post_1mb(Rng rng) {
  constexpr size_t TARGET = 1 * MiB;
  Writer w;
  w.begin_object();
  event_header(w, rng, "PostToolUse");
  w.field("tool_name", "Read");
  w.key("tool_input");
  w.begin_object();
  w.field("file_path", "/home/dev/src/quillvane/hook/src/event/json_parse.cpp");
  w.end_object();
  w.key("tool_response");
  w.begin_object();
  w.field("type", "text");
  w.key("file");
  w.begin_object();
  w.field("filePath", "/home/dev/src/quillvane/hook/src/event/json_parse.cpp");
  w.key("content");
  w.open_string();
  append_code(w.out, rng, 600 * KiB);
  w.close_string();
  w.key("numLines");
  w.literal("15234");
  w.key("startLine");
  w.literal("1");
  w.end_object();
  w.key("outline");
  w.begin_array();
  while (w.out.size() < TARGET - 4 * KiB) outline_node(w, rng, 0);
  w.end_array();
  w.end_object();
  w.end_object();
  return std::move(w.out);
}

// A string of 100 B to 10 KB; a third of them longer than the 2000-byte clip.
void mixed_string(Writer& w, Rng& rng) {
  size_t bytes = rng.chance(33) ? rng.between(2001, 10 * KiB) : rng.between(100, 2000);
  w.open_string();
  append_prose(w.out, rng, bytes, 60, 400);
  w.close_string();
}

void deep_subtree(Writer& w, Rng& rng, int levels) {
  if (levels == 0) {
    mixed_string(w, rng);
    return;
  }
  if (rng.chance(30)) {
    w.begin_array();
    w.literal(any_number(rng));
    deep_subtree(w, rng, levels - 1);
    w.end_array();
    return;
  }
  w.begin_object();
  w.key("level");
  w.literal(unsigned_text(static_cast<uint64_t>(levels)));
  w.key("note");
  mixed_string(w, rng);
  w.key("next");
  deep_subtree(w, rng, levels - 1);
  w.end_object();
}

// 1000 to 1500 unique keys in no particular order, short values.
void wide_object(Writer& w, Rng& rng) {
  static constexpr const char* PREFIXES[] = {
      "field_", "Field", "x",        "metric.", "caf\xC3\xA9_",
      "z_",     "A",     "key\\\"q", "_",       "\xF0\x9F\x98\x80"};
  size_t count = rng.between(1000, 1500);
  w.begin_object();
  for (size_t i = 0; i < count; ++i) {
    // The index suffix keeps keys unique; the random middle scatters the order.
    w.key(std::string(rng.pick(PREFIXES)) + unsigned_text(rng.below(100000)) + "_" +
          unsigned_text(i));
    switch (rng.below(5)) {
      case 0:
        w.literal(any_number(rng));
        break;
      case 1:
        w.literal(rng.chance(50) ? "true" : "false");
        break;
      case 2:
        w.literal("null");
        break;
      default:
        w.string(rng.pick(WORDS));
        break;
    }
  }
  w.end_object();
}

void mixed_record(Writer& w, Rng& rng, uint64_t index) {
  w.begin_object();
  w.key("id");
  w.literal(unsigned_text(index));
  w.key("title");
  mixed_string(w, rng);
  w.key("body");
  mixed_string(w, rng);
  w.key("counter");
  w.literal(any_unsigned(rng));
  w.key("offset");
  w.literal(any_negative(rng));
  w.key("score");
  w.literal(any_double(rng));
  w.key("flags");
  w.begin_object();
  w.key("done");
  w.literal(rng.chance(50) ? "true" : "false");
  w.key("owner");
  w.literal("null");
  w.end_object();
  w.key("samples");
  w.begin_array();
  for (uint64_t i = rng.between(4, 40); i > 0; --i) w.literal(any_number(rng));
  w.end_array();
  w.key("comments");
  w.begin_array();
  for (uint64_t i = rng.below(4); i > 0; --i) mixed_string(w, rng);
  w.end_array();
  w.end_object();
}

std::string mixed_64mb(Rng rng) {
  constexpr size_t TARGET = 64 * MiB;
  Writer w;
  w.begin_object();
  event_header(w, rng, "PostToolUse");
  w.field("tool_name", "mcp__store__export");
  w.key("tool_input");
  w.begin_object();
  w.key("records");
  w.begin_array();
  for (uint64_t index = 0; w.out.size() < TARGET - 16 * KiB; ++index) {
    uint64_t roll = rng.below(100);
    if (roll < 80) {
      mixed_record(w, rng, index);
    } else if (roll < 96) {
      deep_subtree(w, rng, static_cast<int>(rng.between(10, 20)));
    } else {
      wide_object(w, rng);
    }
  }
  w.end_array();
  w.end_object();
  w.key("tool_response");
  w.begin_object();
  w.field("status", "ok");
  w.end_object();
  w.end_object();
  return std::move(w.out);
}

std::string numbers_16mb(Rng rng) {
  constexpr size_t TARGET = 16 * MiB;
  Writer w;
  w.begin_object();
  event_header(w, rng, "PostToolUse");
  w.field("tool_name", "mcp__metrics__export");
  w.key("tool_input");
  w.begin_object();
  w.key("series");
  w.begin_array();
  for (uint64_t index = 0; w.out.size() < TARGET - 64 * KiB; ++index) {
    w.begin_object();
    w.key("name");
    w.string("series_" + unsigned_text(index));
    w.key("ints");
    w.begin_array();
    for (int i = 0; i < 400; ++i) w.literal(any_unsigned(rng));
    w.end_array();
    w.key("negatives");
    w.begin_array();
    for (int i = 0; i < 300; ++i) w.literal(any_negative(rng));
    w.end_array();
    w.key("doubles");
    w.begin_array();
    for (int i = 0; i < 500; ++i) w.literal(any_double(rng));
    w.end_array();
    w.key("matrix");
    w.begin_array();
    for (int row = 0; row < 8; ++row) {
      w.begin_array();
      for (int i = 0; i < 16; ++i) w.literal(any_number(rng));
      w.end_array();
    }
    w.end_array();
    w.key("range");
    w.begin_object();
    w.key("min");
    w.literal(any_negative(rng));
    w.key("max");
    w.literal(any_unsigned(rng));
    w.key("mean");
    w.literal(any_double(rng));
    w.end_object();
    w.end_object();
  }
  w.end_array();
  w.end_object();
  w.end_object();
  return std::move(w.out);
}

std::string strings_64mb(Rng rng) {
  constexpr size_t PART = 16 * MiB - 256;
  Writer w;
  w.begin_object();
  event_header(w, rng, "PostToolUse");
  w.field("tool_name", "Edit");
  w.key("tool_input");
  w.begin_object();
  w.field("file_path", "/home/dev/src/quillvane/build/trace.log");
  for (const char* name : {"old_string", "new_string"}) {
    w.key(name);
    w.open_string();
    append_prose(w.out, rng, PART, 80, 120);
    w.close_string();
  }
  w.end_object();
  w.key("tool_response");
  w.begin_object();
  w.key("stdout");
  w.open_string();
  append_prose(w.out, rng, PART, 80, 120);
  w.close_string();
  w.end_object();
  w.key("notes");
  w.open_string();
  append_prose(w.out, rng, PART, 80, 120);
  w.close_string();
  w.end_object();
  return std::move(w.out);
}

// ---- doubles as programs print them ----

double from_bits(uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// The shortest text that reads back as `value`, laid out as Python's repr()
// does: scientific below 1e-4 and from 1e16 on (1e-05, 1.5e+16), otherwise
// fixed with at least one fraction digit (100.0). The digits are
// std::to_chars's, which are defined exactly. (Fixed notation for every
// magnitude would give integer literals beyond 64 bits, which not every
// peer reads.)
std::string shortest_text(double value) {
  char text[64];
  char* end = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific).ptr;
  std::string_view scientific(text, static_cast<size_t>(end - text));
  size_t e = scientific.find('e');
  bool negative = scientific[0] == '-';
  std::string digits;
  for (size_t i = negative ? 1 : 0; i < e; ++i) {
    if (scientific[i] != '.') digits += scientific[i];
  }
  int exponent = std::stoi(std::string(scientific.substr(e + 1)));
  int n = static_cast<int>(digits.size());
  std::string out = negative ? "-" : "";
  if (exponent < -4 || exponent >= 16) {
    out += digits[0];
    if (n > 1) out += "." + digits.substr(1);
    std::string magnitude = std::to_string(exponent < 0 ? -exponent : exponent);
    out += exponent < 0 ? "e-" : "e+";
    out += (magnitude.size() < 2 ? "0" : "") + magnitude;
  } else if (exponent >= 0) {
    if (n <= exponent + 1) {
      out += digits + std::string(static_cast<size_t>(exponent + 1 - n), '0') + ".0";
    } else {
      out += digits.substr(0, static_cast<size_t>(exponent + 1)) + "." +
             digits.substr(static_cast<size_t>(exponent + 1));
    }
  } else {
    out += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  }
  return out;
}

// Doubles an agent's tools print: Math.random() and random.random() (53
// random bits over 2^53, exact), such values scaled to a few digits before
// the point (random significand, exponent 2^0 to 2^20), and their negatives.
std::string printed_double(Rng& rng) {
  uint64_t sign = rng.chance(25) ? uint64_t{1} << 63 : 0;
  if (rng.chance(50)) {
    uint64_t bits = rng.next() >> 11;  // 53 random bits
    if (bits == 0) return "0.0";
    return shortest_text(static_cast<double>(bits) * 0x1p-53);
  }
  uint64_t exponent = rng.between(1023, 1023 + 20);
  uint64_t fraction = rng.next() >> 12;
  return shortest_text(from_bits(sign | exponent << 52 | fraction));
}

// Finite non-zero doubles whose exponents cover the whole range: 1 in 50 is
// subnormal, the rest have a uniform binary exponent from 2^-1022 to 2^1023.
std::string exponents_double(Rng& rng) {
  uint64_t sign = rng.chance(50) ? uint64_t{1} << 63 : 0;
  uint64_t exponent = rng.chance(2) ? 0 : rng.between(1, 2046);
  uint64_t fraction = rng.next() >> 12;
  if (exponent == 0 && fraction == 0) fraction = 1;
  return shortest_text(from_bits(sign | exponent << 52 | fraction));
}

// Records of a metrics export: an id (any u64), a time stamp with three
// decimals and 48 samples made by `sample`; mostly doubles by bytes.
void number_records(Writer& w, Rng& rng, size_t bytes, std::string (*sample)(Rng&)) {
  size_t end = w.out.size() + bytes;
  w.key("records");
  w.begin_array();
  while (w.out.size() < end) {
    w.begin_object();
    w.key("id");
    w.literal(unsigned_text(rng.next()));
    w.key("t");
    std::string millis = unsigned_text(rng.between(1000, 999999));
    w.literal(unsigned_text(rng.between(1600000000, 1800000000)) + "." +
              millis.substr(millis.size() - 3));
    w.key("samples");
    w.begin_array();
    for (int i = 0; i < 48; ++i) w.literal(sample(rng));
    w.end_array();
    w.end_object();
  }
  w.end_array();
}

// A PostToolUse event of about 16 MiB whose numbers are in tool_input (kept)
// or in tool_response (dropped); the other member is small.
std::string numbers_event(Rng rng, std::string (*sample)(Rng&), bool kept) {
  constexpr size_t BYTES = 16 * MiB - 4 * KiB;
  Writer w;
  w.begin_object();
  event_header(w, rng, "PostToolUse");
  w.field("tool_name", "mcp__metrics__query");
  w.key("tool_input");
  w.begin_object();
  if (kept) {
    number_records(w, rng, BYTES, sample);
  } else {
    w.field("query", "select * from samples");
  }
  w.end_object();
  w.key("tool_response");
  w.begin_object();
  if (kept) {
    w.field("status", "ok");
  } else {
    number_records(w, rng, BYTES, sample);
  }
  w.end_object();
  w.end_object();
  return std::move(w.out);
}

std::string printed_dropped(Rng rng) {
  return numbers_event(rng, printed_double, false);
}
std::string printed_kept(Rng rng) {
  return numbers_event(rng, printed_double, true);
}
std::string exponents_dropped(Rng rng) {
  return numbers_event(rng, exponents_double, false);
}
std::string exponents_kept(Rng rng) {
  return numbers_event(rng, exponents_double, true);
}

bool write_file(const std::string& path, const std::string& bytes) {
  std::string temporary = path + ".tmp";
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  ok = std::fclose(file) == 0 && ok;
  return ok && std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIRECTORY\n", argv[0]);
    return 2;
  }
  const std::string directory = argv[1];
  struct Fixture {
    const char* name;
    std::string (*make)(Rng);
    uint64_t seed;
  };
  const Fixture fixtures[] = {
      {"typical.json", typical, 0x7111},
      {"post_1mb.json", post_1mb, 0x1001},
      {"mixed_64mb.json", mixed_64mb, 0x6464},
      {"numbers_16mb.json", numbers_16mb, 0x1616},
      {"strings_64mb.json", strings_64mb, 0x5164},
      // A kept fixture has the same seed, so the same numbers, as its dropped twin.
      {"printed_dropped_16mb.json", printed_dropped, 0x2016},
      {"printed_kept_16mb.json", printed_kept, 0x2016},
      {"exponents_dropped_16mb.json", exponents_dropped, 0x3016},
      {"exponents_kept_16mb.json", exponents_kept, 0x3016},
  };
  for (const Fixture& fixture : fixtures) {
    std::string bytes = fixture.make(Rng{fixture.seed});
    bytes += '\n';
    std::string path = directory + "/" + fixture.name;
    if (!write_file(path, bytes)) {
      std::perror(path.c_str());
      return 1;
    }
    std::printf("%-28s %10zu bytes\n", fixture.name, bytes.size());
  }
  return 0;
}
