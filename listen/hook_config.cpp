// --print-config: the agents' hook configuration for the relay installed next
// to the listener, ready to paste.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "event/utf8.h"
#include "listen/listen.h"

namespace quillvane {

namespace {

struct HookEvent {
  std::string_view name;
  bool tool = false;    // runs for a tool: matches every tool ("*")
  int timeout_seconds;  // 0: the agent's default
};

// The relay waits up to 110 s for an answer; the agent must wait longer.
constexpr int PERMISSION_TIMEOUT_SECONDS = 120;

constexpr HookEvent CLAUDE_EVENTS[] = {
    {"PreToolUse", true, 0},    {"PostToolUse", true, 0},
    {"Notification", false, 0}, {"UserPromptSubmit", false, 0},
    {"Stop", false, 0},         {"SubagentStop", false, 0},
    {"PreCompact", false, 0},   {"SessionStart", false, 0},
    {"SessionEnd", false, 0},   {"PermissionRequest", true, PERMISSION_TIMEOUT_SECONDS},
};

// Codex's hooks.json: the relay only delivers, so no event needs a longer timeout.
constexpr HookEvent CODEX_EVENTS[] = {
    {"SessionStart", false, 0}, {"UserPromptSubmit", false, 0},
    {"PreToolUse", true, 0},    {"PermissionRequest", true, 0},
    {"PostToolUse", true, 0},   {"PreCompact", false, 0},
    {"Stop", false, 0},
};

bool is_shell_literal(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
}

std::string posix_quoted(std::string_view path) {
  bool literal = !path.empty();
  for (char c : path) literal = literal && is_shell_literal(c);
  if (literal) return std::string(path);
  std::string out = "'";
  for (char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string windows_quoted(std::string_view path) {
  bool plain = !path.empty() && path.find_first_of(" \t&()[]{}^=;!'+,`~%$") == path.npos;
  return plain ? std::string(path) : "\"" + std::string(path) + "\"";
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// One event's entry on one line, its name padded so that the entries line up.
std::string event_entry(const HookEvent& event, const std::string& command, size_t name_width) {
  std::string name = json_string(event.name) + ":";
  std::string entry = "    " + name + std::string(name_width + 4 - name.size(), ' ') + "[{ ";
  if (event.tool) entry += "\"matcher\": \"*\", ";
  entry += "\"hooks\": [{ \"type\": \"command\", \"command\": " + json_string(command);
  if (event.timeout_seconds != 0)
    entry += ", \"timeout\": " + std::to_string(event.timeout_seconds);
  return entry + " }] }]";
}

template <size_t N>
std::string hooks_object(const HookEvent (&events)[N], const std::string& program,
                         std::string_view suffix) {
  size_t name_width = 0;
  for (const HookEvent& event : events) name_width = std::max(name_width, event.name.size());
  std::string out = "{\n  \"hooks\": {\n";
  for (size_t i = 0; i < N; ++i) {
    std::string command = program + " " + std::string(events[i].name) + std::string(suffix);
    out += event_entry(events[i], command, name_width) + (i + 1 < N ? ",\n" : "\n");
  }
  return out + "  }\n}\n";
}

bool is_file(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(std::filesystem::u8path(path), error);
}

}  // namespace

std::string quote_command_path(std::string_view path, CommandQuoting quoting) {
  return quoting == CommandQuoting::PosixShell ? posix_quoted(path) : windows_quoted(path);
}

std::string hook_config(std::string_view relay_path, ConfigAgent agent, CommandQuoting quoting) {
  std::string program = quote_command_path(relay_path, quoting);
  if (agent == ConfigAgent::Codex) return hooks_object(CODEX_EVENTS, program, " codex");
  return hooks_object(CLAUDE_EVENTS, program, "");
}

int print_hook_config(ConfigAgent agent) {
  std::optional<std::string> relay = relay_path_beside_listener();
  if (!relay) {
    print_notice("cannot find the path of this program");
    return EXIT_SERVE_FAILED;
  }
  if (!is_valid_utf8(*relay)) {
    print_notice("the path of this program is not UTF-8 text: " + utf8_lossy(*relay));
    return EXIT_SERVE_FAILED;
  }
  if (!is_file(*relay)) print_notice("warning: the relay is not at " + *relay + " yet");
  std::string config = hook_config(*relay, agent, native_command_quoting());
  std::fwrite(config.data(), 1, config.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : EXIT_SERVE_FAILED;
}

}  // namespace quillvane
