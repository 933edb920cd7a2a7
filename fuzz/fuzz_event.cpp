// Fuzz target: agent input bytes -> read -> enrich -> clip -> event line.
//
// Checks, for every input:
//  - the readers accept exactly what the reference reader accepts:
//    parse_json_object keeping all of each string or only CUT_TEXT_BYTES + 1
//    bytes, and read_event_for_relay (the relay's own reader);
//  - all three give the same event line after enrichment and clipping (also
//    through take_event_line), and that line is byte for byte the reference's;
//  - the line is valid UTF-8, ends in its only LF, holds no other byte below
//    0x20, lists keys strictly ascending at every depth, holds no string value
//    longer than the clip allows, and reads back to itself (also after a
//    second clipping).
// A violation prints what differs and traps, so libFuzzer keeps the input.

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "event/clip.h"
#include "event/enrich.h"
#include "event/relay_reader.h"
#include "json/json.h"
#include "reference.h"

using namespace quillvane;

namespace {

constexpr std::string_view EVENT_NAME = "PermissionRequest";
constexpr std::string_view PROVIDER = "claude";
constexpr size_t LONGEST_CLIPPED = CUT_TEXT_BYTES + CUT_MARK.size();

std::optional<std::string> expected_cwd;
std::vector<reference::EnvironmentField> expected_fields;

[[noreturn]] void fail(const char* what, std::string_view got = {}, std::string_view want = {}) {
  std::fprintf(stderr, "\n*** fuzz_event property violated: %s\n", what);
  if (!got.empty() || !want.empty()) {
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    size_t from = at > 60 ? at - 60 : 0;
    auto show = [&](const char* label, std::string_view text) {
      std::string part(text.substr(std::min(from, text.size()), 160));
      std::fprintf(stderr, "%s (%zu bytes, from byte %zu): ", label, text.size(), from);
      for (char c : part) {
        auto b = static_cast<uint8_t>(c);
        if (b >= 0x20 && b < 0x7F)
          std::fputc(c, stderr);
        else
          std::fprintf(stderr, "\\x%02X", b);
      }
      std::fputc('\n', stderr);
    };
    std::fprintf(stderr, "first difference at byte %zu\n", at);
    show("got ", got);
    show("want", want);
  }
  __builtin_trap();
}

void check(bool holds, const char* what) {
  if (!holds) fail(what);
}

void check_same(std::string_view got, std::string_view want, const char* what) {
  if (got != want) fail(what, got, want);
}

void walk(const JsonValue& value) {
  switch (value.kind()) {
    case JsonKind::String:
      check(value.size() <= LONGEST_CLIPPED,
            "a string value in the line is longer than clipping allows");
      break;
    case JsonKind::Array:
      for (size_t i = 0; i < value.size(); ++i) walk(value.items[i]);
      break;
    case JsonKind::Object:
      for (size_t i = 0; i < value.size(); ++i) {
        check(value.members[i].key.is_string(), "a key is not a string");
        if (i > 0) {
          check(reference::byte_less(value.members[i - 1].key.text(), value.members[i].key.text()),
                "nested keys are not strictly ascending");
        }
        walk(value.members[i].value);
      }
      break;
    case JsonKind::Double:
      check(value.d == value.d && value.d - value.d == 0, "a double is not finite");
      break;
    default:
      break;
  }
}

void check_line_shape(std::string_view line) {
  check(!line.empty() && line.back() == '\n', "the line does not end with LF");
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    check(static_cast<uint8_t>(line[i]) >= 0x20,
          "the line holds a raw byte below 0x20 before its end");
  }
  check(reference::is_valid_utf8(line), "the line is not valid UTF-8");
}

std::string encoded(const JsonDocument& document) {
  return std::string(encode_json_line(document).view());
}
std::string encoded(const EventDocument& document) {
  return std::string(encode_event_line(document).view());
}

JsonDocument& tree_of(JsonDocument& document) {
  return document;
}
JsonDocument& tree_of(EventDocument& document) {
  return document.tree;
}

template <typename Document>
std::string line_for(std::optional<Document>& document) {
  enrich_event(tree_of(*document), EVENT_NAME, PROVIDER);
  clip_long_strings(tree_of(*document));
  return encoded(*document);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A fixed environment: plain values, a value that is not UTF-8 (read as the
  // empty string), and a long one with escapes whose clip point falls inside
  // a two-byte character.
  std::string long_id = "\x1b\"\\";
  long_id.append(CUT_TEXT_BYTES - 1 - long_id.size(), 'x');
  long_id += "\xC3\xA9 tail";
  struct {
    const char* variable;
    const char* key;
    std::string value;
    bool utf8;
  } const settings[] = {
      {"TERM_PROGRAM", "term_program", "vscode", true},
      {"WT_SESSION", "wt_session", "wt-\xC3\xBC-\xF0\x9F\x98\x80", true},
      {"TERM_SESSION_ID", "term_session_id", long_id, true},
      {"VSCODE_PID", "vscode_pid",
       "\xFF"
       "4242",
       false},
      {"CLAUDE_CODE_SSE_PORT", "session_pid", "51234", true},
  };
  for (const auto& s : settings) {
    if (setenv(s.variable, s.value.c_str(), 1) != 0) std::abort();
    reference::EnvironmentField field{s.key, std::nullopt};
    if (s.utf8) field.value = s.value;
    expected_fields.push_back(field);
  }
  std::vector<char> buffer(1 << 16);
  if (getcwd(buffer.data(), buffer.size()) != nullptr) {
    std::string_view raw(buffer.data());
    expected_cwd = reference::encode_utf8(reference::decode_lossy(raw));
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  std::optional<JsonDocument> full = parse_json_object(ByteBuffer(input));
  std::optional<JsonDocument> limited = parse_json_object(ByteBuffer(input), CUT_TEXT_BYTES + 1);
  std::optional<EventDocument> relay = read_event_for_relay(ByteBuffer(input));
  std::optional<reference::Value> expected = reference::parse_object_text(input);
  check(full.has_value() == expected.has_value(),
        expected ? "the reader refuses a text the reference accepts"
                 : "the reader accepts a text the reference refuses");
  check(limited.has_value() == full.has_value(),
        "the limited reader and the full reader disagree on acceptance");
  check(relay.has_value() == full.has_value(),
        "the relay's reader and the full reader disagree on acceptance");
  if (!full) return 0;

  // What was read, before enrichment: same values, same order, same notation.
  check_same(encoded(*full), reference::encode_line(*expected),
             "the document read differs from the reference reading");

  std::string line = line_for(full);
  check_same(line_for(limited), line, "limited reading gives another event line than full reading");
  check_same(line_for(relay), line,
             "the relay's reader gives another event line than full reading");
  ByteBuffer taken = joined_line(take_event_line(std::move(*relay)));
  check_same(taken.view(), line, "take_event_line gives another line than encode_json_line");
  reference::enrich(*expected, EVENT_NAME, PROVIDER, expected_cwd, expected_fields);
  reference::clip(*expected);
  check_same(line, reference::encode_line(*expected),
             "the event line differs from the reference line");

  check_line_shape(line);

  // The line reads back to itself, and clipping it again changes nothing.
  std::string_view body(line.data(), line.size() - 1);
  std::optional<JsonDocument> again = parse_json_object(ByteBuffer(body));
  check(again.has_value(), "the event line does not read back");
  for (size_t i = 0; i < again->members.size(); ++i) {
    if (i > 0) {
      check(reference::byte_less(again->members[i - 1].key.text(), again->members[i].key.text()),
            "top-level keys are not strictly ascending");
    }
    walk(again->members[i].value);
  }
  check_same(encoded(*again), line, "the event line does not encode back to itself");
  clip_long_strings(*again);
  check_same(encoded(*again), line, "clipping the line again changes it");

  bool ascending_as_written = false;
  check(reference::parse_object_text(body, &ascending_as_written).has_value(),
        "the reference reader refuses the event line");
  check(ascending_as_written, "the line lists keys out of order or twice");
  return 0;
}
