// Fuzz target: a small template -> a large event text (megabytes) -> the
// relay's reader and writer.
//
// The fuzzer's bytes do not become the event as they are: they drive a
// generator that repeats strings, array elements, members, digits, white
// space and nesting, so that inputs of several megabytes reach what short
// inputs never do (buffers of 2 MiB and more mapped directly, input pages
// given back every 4 MiB while reading, line pages given back while it is
// written). Some members are ones enrichment drops (the relay reads their
// values by a checking path). Optionally the text is damaged at a chosen place
// at the end.
//
// Checks, for every text:
//  - read_event_for_relay (the relay's reader) accepts exactly what
//    parse_json_object accepts, and a text built valid is accepted;
//  - after enrichment and clipping both give the same event line, once
//    through take_event_line (in pieces, joined) and once through
//    encode_json_line;
//  - the line ends in its only LF, holds no other byte below 0x20, is valid
//    UTF-8 and holds no string value longer than the clip allows.
// A violation prints what differs and traps, so libFuzzer keeps the input.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "event/clip.h"
#include "event/enrich.h"
#include "event/relay_reader.h"
#include "json/json.h"
#include "reference.h"

using namespace quillvane;

namespace {

constexpr std::string_view EVENT_NAME = "PermissionRequest";
constexpr std::string_view PROVIDER = "claude";
// Large enough for two 4 MiB steps, small enough for many runs a minute
// (a text of this size takes seconds under the sanitizers and coverage).
constexpr size_t MAX_TEXT = size_t{9} << 20;
// The generator only promises acceptance well inside the reader's nesting limit.
constexpr int SURE_DEPTH = 100;
constexpr int MAX_DEPTH = 140;
constexpr size_t LONGEST_CLIPPED = CUT_TEXT_BYTES + CUT_MARK.size();

[[noreturn]] void fail(const char* what, std::string_view got = {}, std::string_view want = {}) {
  std::fprintf(stderr, "\n*** fuzz_event_large property violated: %s\n", what);
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  std::fprintf(stderr, "sizes %zu and %zu, first difference at byte %zu\n", got.size(), want.size(),
               at);
  __builtin_trap();
}

void check(bool holds, const char* what) {
  if (!holds) fail(what);
}

struct Generator {
  FuzzedDataProvider& in;
  std::string out;
  bool valid = true;  // false once the text may not be JSON (depth, damage)
  int deepest = 0;

  bool full() const { return out.size() >= MAX_TEXT; }

  // 1 to 2^20, most often small.
  size_t repeat_count() {
    int bits = in.ConsumeIntegralInRange(0, 20);
    return in.ConsumeIntegralInRange<size_t>(1, size_t{1} << bits);
  }

  // Appends `piece` `count` times, never growing the text past MAX_TEXT by
  // more than one piece.
  void repeat(std::string_view piece, size_t count, std::string_view separator = {}) {
    for (size_t i = 0; i < count && !full(); ++i) {
      if (i > 0) out += separator;
      out += piece;
    }
  }

  void white_space() {
    if (!in.ConsumeBool()) return;
    static constexpr std::string_view SPACES[] = {" ", "\t", "\r\n", "\n"};
    repeat(SPACES[in.ConsumeIntegralInRange(0, 3)], repeat_count());
  }

  // One piece of string content, valid by construction.
  std::string string_piece() {
    static constexpr std::string_view TOKENS[] = {
        "\\n",  "\\u00e9",     "\xC3\xA9", "\xF0\x9F\x98\x80", "\\ud83d\\ude00",
        "\\\"", "\\\\",        "\\/",      "\xE2\x80\xA6",     "\\u0000",
        "\\t",  "\xEF\xBF\xBF"};
    std::string piece;
    int parts = in.ConsumeIntegralInRange(1, 4);
    for (int i = 0; i < parts; ++i) {
      if (in.ConsumeBool()) {
        piece += TOKENS[in.ConsumeIntegralInRange<size_t>(0, std::size(TOKENS) - 1)];
      } else {
        for (char c : in.ConsumeRandomLengthString(8)) {
          if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') piece += c;
        }
      }
    }
    return piece;
  }

  void string_value() {
    out += '"';
    std::string piece = string_piece();
    repeat(piece, repeat_count());
    out += '"';
  }

  // Long digit runs; a literal beyond the double range is refused, so such a
  // text is no longer promised to be accepted.
  void number() {
    if (in.ConsumeBool()) out += '-';
    out += static_cast<char>('1' + in.ConsumeIntegralInRange(0, 8));
    size_t tens =
        in.ConsumeIntegralInRange<size_t>(0, size_t{1} << in.ConsumeIntegralInRange(0, 12));
    repeat("0123456789", tens);
    long magnitude = 1 + 10 * static_cast<long>(tens);
    if (in.ConsumeBool()) {
      out += '.';
      repeat("9", repeat_count());
    }
    if (in.ConsumeBool()) {
      bool negative = in.ConsumeBool();
      int exponent = in.ConsumeIntegralInRange(0, 400);
      out += negative ? "e-" : "E+";
      out += std::to_string(exponent);
      if (!negative) magnitude += exponent;
    }
    if (magnitude >= 300) valid = false;
  }

  std::string key() {
    std::string piece = string_piece();
    std::string text;
    size_t count = in.ConsumeIntegralInRange<size_t>(1, 64);
    for (size_t i = 0; i < count; ++i) text += piece;
    return '"' + text + '"';
  }

  // A value generated once and written `count` times: its text is copied,
  // not generated again, so a few template bytes give megabytes.
  void repeated_value(int depth, size_t count, std::string_view separator) {
    size_t start = out.size();
    value(depth);
    std::string once = out.substr(start);
    for (size_t i = 1; i < count && !full(); ++i) {
      out += separator;
      out += once;
    }
  }

  void array(int depth) {
    out += '[';
    white_space();
    if (in.ConsumeBool()) repeated_value(depth + 1, repeat_count(), ",");
    white_space();
    out += ']';
  }

  void object(int depth) {
    out += '{';
    size_t members = in.ConsumeIntegralInRange<size_t>(0, 6);
    for (size_t i = 0; i < members && !full(); ++i) {
      if (i > 0) out += ',';
      white_space();
      std::string name = key();
      if (in.ConsumeBool()) {
        // Many members: distinct keys, or the same key again and again.
        bool same = in.ConsumeBool();
        size_t count = repeat_count();
        size_t start = out.size();
        out += name + ':';
        value(depth + 1);
        std::string first_value = out.substr(start + name.size() + 1);
        for (size_t k = 1; k < count && !full(); ++k) {
          out += ',';
          out += same ? name : name.substr(0, name.size() - 1) + std::to_string(k) + '"';
          out += ':';
          out += first_value;
        }
      } else {
        out += name + ':';
        white_space();
        value(depth + 1);
      }
    }
    out += '}';
  }

  void nesting(int depth) {
    int levels = in.ConsumeIntegralInRange(1, MAX_DEPTH);
    std::string opening;
    std::string closing;
    for (int i = 0; i < levels; ++i) {
      if (in.ConsumeBool()) {
        opening += '[';
        closing.insert(closing.begin(), ']');
      } else {
        opening += "{\"k\":";
        closing.insert(closing.begin(), '}');
      }
    }
    out += opening;
    value(depth + levels);
    out += closing;
  }

  void value(int depth) {
    deepest = std::max(deepest, depth);
    if (full() || depth > MAX_DEPTH) {
      out += "null";
      return;
    }
    switch (in.ConsumeIntegralInRange(0, 6)) {
      case 0:
        string_value();
        break;
      case 1:
        number();
        break;
      case 2:
        out += in.ConsumeBool() ? "true" : (in.ConsumeBool() ? "false" : "null");
        break;
      case 3:
        array(depth);
        break;
      case 4:
        object(depth);
        break;
      case 5:
        nesting(depth);
        break;
      default:
        out += "{}";
        break;
    }
  }

  // Damage at a chosen fraction of the text: cut it, overwrite a byte, or
  // append bytes.
  void damage() {
    int kind = in.ConsumeIntegralInRange(0, 3);
    if (kind == 0 || out.empty()) return;
    valid = false;
    size_t at = static_cast<size_t>(in.ConsumeProbability<double>() * (out.size() - 1));
    if (kind == 1) out.resize(at);
    if (kind == 2) out[at] = static_cast<char>(in.ConsumeIntegral<uint8_t>());
    if (kind == 3) out += in.ConsumeRandomLengthString(16);
  }
};

// The whole document's line, written at once.
std::string line_of(std::optional<JsonDocument>& document) {
  enrich_event(*document, EVENT_NAME, PROVIDER);
  clip_long_strings(*document);
  return std::string(encode_json_line(*document).view());
}

// The relay's line, taken in pieces and joined.
std::string taken_line_of(std::optional<EventDocument>& document) {
  enrich_event(document->tree, EVENT_NAME, PROVIDER);
  clip_long_strings(document->tree);
  return std::string(joined_line(take_event_line(std::move(*document))).view());
}

void walk(const JsonValue& value) {
  switch (value.kind()) {
    case JsonKind::String:
      check(value.size() <= LONGEST_CLIPPED, "a string value is longer than clipping allows");
      break;
    case JsonKind::Array:
      for (size_t i = 0; i < value.size(); ++i) walk(value.items[i]);
      break;
    case JsonKind::Object:
      for (size_t i = 0; i < value.size(); ++i) walk(value.members[i].value);
      break;
    default:
      break;
  }
}

void check_line(std::string_view line) {
  check(!line.empty() && line.back() == '\n', "the line does not end with LF");
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    if (static_cast<uint8_t>(line[i]) < 0x20) fail("the line holds a raw byte below 0x20");
  }
  check(reference::is_valid_utf8(line), "the line is not valid UTF-8");
  std::optional<JsonDocument> again =
      parse_json_object(ByteBuffer(line.substr(0, line.size() - 1)));
  check(again.has_value(), "the line does not read back");
  for (const JsonMember& member : again->members) walk(member.value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  Generator generator{in, {}};
  generator.out += '{';
  size_t members = in.ConsumeIntegralInRange<size_t>(0, 8);
  for (size_t i = 0; i < members; ++i) {
    if (i > 0) generator.out += ',';
    generator.white_space();
    // Now and then a member enrichment drops, whose value the relay only checks.
    switch (in.ConsumeIntegralInRange(0, 3)) {
      case 0:
        generator.out += "\"tool_response\":";
        break;
      case 1:
        generator.out += "\"transcript_path\":";
        break;
      default:
        generator.out += "\"m" + std::to_string(i) + "\":";
        break;
    }
    generator.value(1);
  }
  generator.out += '}';
  generator.damage();
  const std::string& text = generator.out;
  bool sure = generator.valid && generator.deepest < SURE_DEPTH;

  std::optional<JsonDocument> full = parse_json_object(ByteBuffer(text));
  std::optional<EventDocument> relay = read_event_for_relay(ByteBuffer(text));
  check(full.has_value() == relay.has_value(),
        relay ? "the relay's reader accepts a text the full reader refuses"
              : "the relay's reader refuses a text the full reader accepts");
  if (sure) check(full.has_value(), "a text built valid is refused");
  if (!full) return 0;

  std::string line = line_of(full);
  std::string taken = taken_line_of(relay);
  if (line != taken)
    fail("the relay's reader gives another event line than full reading", taken, line);
  check_line(line);
  return 0;
}
