// The listener's one-line view of an event, for a person watching a terminal.

#include <cstdio>
#include <optional>

#include "event/json.h"
#include "event/utf8.h"
#include "listen/listen.h"

namespace quillvane {

namespace {

constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";  // …
constexpr size_t AGENT_COLUMNS = 6;                    // "claude"
constexpr size_t EVENT_COLUMNS = 17;                   // "PermissionRequest"
constexpr size_t TOOL_COLUMNS = 24;
constexpr size_t CWD_COLUMNS = 60;

constexpr std::string_view RESET = "\x1b[0m";
constexpr std::string_view DIM = "\x1b[2m";
constexpr std::string_view BOLD = "\x1b[1m";

std::string hex_escape(const char* format, unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The escape for one control character or stray byte, or "" when it prints as is.
std::string escape_for(std::string_view sequence) {
  unsigned char first = static_cast<unsigned char>(sequence[0]);
  if (sequence.size() == 1) {
    if (first == '\n') return "\\n";
    if (first == '\r') return "\\r";
    if (first == '\t') return "\\t";
    if (first < 0x20 || first >= 0x7f) return hex_escape("\\x%02x", first);
    return "";
  }
  // C1 controls, U+0080 to U+009F: C2 80 to C2 9F.
  unsigned char second = static_cast<unsigned char>(sequence[1]);
  if (sequence.size() == 2 && first == 0xC2 && second < 0xA0) {
    return hex_escape("\\u%04x", second);
  }
  return "";
}

const JsonValue* object_member(const JsonValue& object, std::string_view key) {
  if (object.kind() != JsonKind::Object) return nullptr;
  for (size_t i = 0; i < object.size(); ++i) {
    if (object.members[i].key.text() == key) return &object.members[i].value;
  }
  return nullptr;
}

std::string_view string_text(const JsonValue* value) {
  return value != nullptr && value->is_string() ? value->text() : std::string_view();
}

// A string, or an array of strings joined by spaces (a command given as its words).
std::string words_text(const JsonValue* value) {
  if (value == nullptr || value->kind() != JsonKind::Array) return std::string(string_text(value));
  std::string text;
  for (size_t i = 0; i < value->size(); ++i) {
    if (!value->items[i].is_string()) continue;
    if (!text.empty()) text.push_back(' ');
    text.append(value->items[i].text());
  }
  return text;
}

std::string_view top_string(EventDocument& document, std::string_view key) {
  return string_text(document_find(document, key));
}

// What the event is about: the tool's command or file, else the prompt or message.
std::string event_view(EventDocument& document) {
  if (const JsonValue* input = document_find(document, "tool_input")) {
    std::string command = words_text(object_member(*input, "command"));
    if (!command.empty()) return command;
    std::string_view file = string_text(object_member(*input, "file_path"));
    if (!file.empty()) return std::string(file);
  }
  std::string_view prompt = top_string(document, "prompt");
  return std::string(prompt.empty() ? top_string(document, "message") : prompt);
}

std::string_view event_colour(std::string_view event) {
  if (event == "PermissionRequest" || event == "Notification") return "\x1b[1;33m";
  if (event == "PreToolUse" || event == "PostToolUse") return "\x1b[34m";
  if (event == "UserPromptSubmit") return "\x1b[32m";
  return "\x1b[36m";
}

std::string_view agent_colour(std::string_view agent) {
  return agent == "codex" ? "\x1b[36m" : "\x1b[35m";
}

struct SummaryLine {
  std::string text;
  bool colour;
};

// Appends one field, padded to `width` columns when given, in `colour` when on.
void add_field(SummaryLine& line, std::string_view colour, std::string_view text,
               size_t max_columns, size_t width = 0) {
  if (text.empty() && width == 0) return;
  if (!line.text.empty()) line.text.push_back(' ');
  std::string shown = printable_text(text, max_columns);
  bool coloured = line.colour && !colour.empty();
  if (coloured) line.text.append(colour);
  line.text.append(shown);
  if (coloured) line.text.append(RESET);
  size_t columns = 0;
  for (char c : shown) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  if (columns < width) line.text.append(width - columns, ' ');
}

}  // namespace

std::string printable_text(std::string_view text, size_t max_columns) {
  std::string out;
  size_t columns = 0;
  while (!text.empty()) {
    size_t length = utf8_sequence_length(text);
    std::string escape = escape_for(text.substr(0, length == 0 ? 1 : length));
    std::string_view piece = escape.empty() ? text.substr(0, length) : std::string_view(escape);
    size_t piece_columns = escape.empty() ? 1 : escape.size();
    if (columns + piece_columns > max_columns) {
      out.append(ELLIPSIS);
      break;
    }
    out.append(piece);
    columns += piece_columns;
    text.remove_prefix(length == 0 ? 1 : length);
  }
  return out;
}

std::string event_summary(std::string_view line, std::string_view clock, bool colour) {
  SummaryLine summary{"", colour};
  add_field(summary, DIM, clock, clock.size());
  std::optional<EventDocument> document = parse_event_document(ByteBuffer(line));
  if (!document) {
    add_field(summary, DIM, "(not a JSON object)", 20);
    add_field(summary, "", line, SUMMARY_VIEW_COLUMNS);
    return summary.text;
  }
  std::string_view agent = top_string(*document, "agent_provider");
  std::string_view event = top_string(*document, "hook_event_name");
  add_field(summary, agent_colour(agent), agent, AGENT_COLUMNS, AGENT_COLUMNS);
  add_field(summary, event_colour(event), event, EVENT_COLUMNS + 8, EVENT_COLUMNS);
  add_field(summary, BOLD, top_string(*document, "tool_name"), TOOL_COLUMNS);
  add_field(summary, "", event_view(*document), SUMMARY_VIEW_COLUMNS);
  std::string_view cwd = top_string(*document, "cwd");
  if (!cwd.empty()) add_field(summary, DIM, "in " + std::string(cwd), CWD_COLUMNS);
  return summary.text;
}

}  // namespace quillvane
