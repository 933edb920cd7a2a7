// The listener's one-line view of an event, for a person watching a terminal.

#include "listen/summary.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "listen/terminal_text.h"

namespace quillvane {

namespace {

constexpr size_t CLOCK_COLUMNS = 8;   // "12:34:56"
constexpr size_t AGENT_COLUMNS = 6;   // "claude"
constexpr size_t EVENT_COLUMNS = 17;  // "PermissionRequest"
constexpr size_t EVENT_MAX_COLUMNS = 25;
constexpr size_t TOOL_MAX_COLUMNS = 24;
constexpr size_t MIN_CWD_COLUMNS = 12;
// Below this width the event names are not padded into a column.
constexpr size_t ALIGNED_MIN_COLUMNS = 60;

constexpr std::string_view RESET = "\x1b[0m";
constexpr std::string_view DIM = "\x1b[2m";
constexpr std::string_view BOLD = "\x1b[1m";

std::string_view event_colour(std::string_view event) {
  if (event == "PermissionRequest" || event == "Notification") return "\x1b[1;33m";
  if (event == "PreToolUse" || event == "PostToolUse") return "\x1b[34m";
  if (event == "UserPromptSubmit") return "\x1b[32m";
  return "\x1b[36m";
}

std::string_view agent_colour(std::string_view agent) {
  return agent == "codex" ? "\x1b[36m" : "\x1b[35m";
}

// One field as shown (already escaped and clipped), its colour and padding.
struct Field {
  std::string_view colour;
  std::string shown;
  size_t pad_to = 0;
};

size_t field_columns(const Field& field) {
  return std::max(text_columns(field.shown), field.pad_to);
}

// Joins the fields with single spaces, never beyond `columns`.
std::string joined(std::vector<Field>& fields, bool colour, size_t columns) {
  std::string out;
  size_t used = 0;
  for (Field& field : fields) {
    if (field.shown.empty() && field.pad_to == 0) continue;
    size_t separator = out.empty() ? 0 : 1;
    if (used + separator >= columns) break;
    size_t room = columns - used - separator;
    std::string shown = fitted_shown_text(field.shown, room);
    size_t shown_columns = text_columns(shown);
    out.append(separator, ' ');
    bool coloured = colour && !field.colour.empty() && !shown.empty();
    if (coloured) out.append(field.colour);
    out.append(shown);
    if (coloured) out.append(RESET);
    size_t padding = std::min(field.pad_to, room);
    if (shown_columns < padding) out.append(padding - shown_columns, ' ');
    used += separator + std::max(shown_columns, padding);
  }
  return out;
}

}  // namespace

std::string event_summary(std::string_view line, std::string_view clock, bool colour,
                          size_t columns) {
  return event_summary(read_received_event(std::string(line)), clock, colour, columns);
}

std::string event_summary(const ReceivedEvent& event, std::string_view clock, bool colour,
                          size_t columns) {
  std::vector<Field> fields;
  bool aligned = columns >= ALIGNED_MIN_COLUMNS;
  // On a narrow terminal the time gives way, so that the subject keeps room.
  if (aligned) fields.push_back({DIM, printable_text(clock, CLOCK_COLUMNS)});
  if (!event.is_object) {
    fields.push_back({DIM, "(not a JSON object)"});
    fields.push_back({"", terminal_text(event.line)});
    return joined(fields, colour, columns);
  }
  std::string_view agent = event.agent;
  std::string_view event_name = event.name;
  fields.push_back(
      {agent_colour(agent), printable_text(agent, AGENT_COLUMNS * 2), aligned ? AGENT_COLUMNS : 0});
  fields.push_back({event_colour(event_name), printable_text(event_name, EVENT_MAX_COLUMNS),
                    aligned ? EVENT_COLUMNS : 0});
  size_t used = 0;
  for (const Field& field : fields) used += field_columns(field) + 1;
  size_t rest = columns > used ? columns - used : 0;

  std::string_view tool = event.tool;
  size_t tool_room = std::min(TOOL_MAX_COLUMNS, std::max<size_t>(8, rest / 4));
  fields.push_back({BOLD, printable_text(tool, tool_room)});
  if (!tool.empty()) rest -= std::min(rest, text_columns(fields.back().shown) + 1);

  // The directory gets up to two fifths of what is left, clipped from the
  // left so that the project folder stays; the command or prompt the rest.
  std::string_view cwd = event.cwd;
  std::string cwd_shown;
  // The directory only where the subject keeps room beside it.
  if (!cwd.empty() && (aligned || rest >= 3 * MIN_CWD_COLUMNS)) {
    // At least room for "in …/" and the last component, up to half of what is left.
    size_t last_slash = cwd.find_last_of("/\\", cwd.size() > 1 ? cwd.size() - 2 : 0);
    size_t last_columns = text_columns(
        terminal_text(cwd.substr(last_slash == std::string_view::npos ? 0 : last_slash)));
    size_t cwd_room =
        std::max({MIN_CWD_COLUMNS, rest * 2 / 5, std::min(last_columns + 4, rest / 2)});
    cwd_shown = "in " + printable_path(cwd, cwd_room > 3 ? cwd_room - 3 : 1);
    rest -= std::min(rest, text_columns(cwd_shown) + 1);
  }
  fields.push_back({"", printable_text(event.subject, rest)});
  fields.push_back({DIM, cwd_shown});
  return joined(fields, colour, columns);
}

}  // namespace quillvane
