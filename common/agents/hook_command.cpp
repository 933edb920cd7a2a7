#include "agents/hook_command.h"

#include <algorithm>

#include "base/bytes.h"
#include "json/json_text.h"

namespace quillvane {

namespace {

// Claude Code: every documented event whose hooks only observe. Left out are
// the events whose hook supplies something the agent then uses (a worktree
// path, an answer to an MCP elicitation) or that run outside a session's
// work (set-up, configuration and file watching).
const std::vector<HookEvent> CLAUDE_EVENTS = {
    {"SessionStart", false, 0},
    {"UserPromptSubmit", false, 0},
    {"PreToolUse", true, 0},
    {"PermissionRequest", true, PERMISSION_TIMEOUT_SECONDS},
    {"PermissionDenied", true, 0},
    {"PostToolUse", true, 0},
    {"PostToolUseFailure", true, 0},
    {"Notification", false, 0},
    {"SubagentStart", false, 0},
    {"SubagentStop", false, 0},
    {"Stop", false, 0},
    {"StopFailure", false, 0},
    {"PreCompact", false, 0},
    {"PostCompact", false, 0},
    // Without a timeout Claude Code cancels a SessionEnd hook after about
    // 1.5 s (2.1.358), less than the relay's delivery wait; with one it waits.
    {"SessionEnd", false, CLAUDE_SESSION_END_TIMEOUT_SECONDS},
};

// Codex: the relay only delivers. Codex gives Interrupt and SessionEnd hooks
// 1 s unless told otherwise, less than the relay's own delivery wait, and at
// most 3 s: those get the 3 s.
const std::vector<HookEvent> CODEX_EVENTS = {
    {"SessionStart", false, 0}, {"UserPromptSubmit", false, 0},
    {"PreToolUse", true, 0},    {"PermissionRequest", true, 0},
    {"PostToolUse", true, 0},   {"SubagentStart", false, 0},
    {"SubagentStop", false, 0}, {"PreCompact", false, 0},
    {"PostCompact", false, 0},  {"Interrupt", false, CODEX_ENDING_TIMEOUT_SECONDS},
    {"Stop", false, 0},         {"SessionEnd", false, CODEX_ENDING_TIMEOUT_SECONDS},
};

bool is_ascii_alphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Characters sh takes literally anywhere in a word.
bool is_posix_literal(char c) {
  return is_ascii_alphanumeric(c) ||
         std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
}

std::string posix_quoted(std::string_view path) {
  if (!path.empty() && std::all_of(path.begin(), path.end(), is_posix_literal)) {
    return std::string(path);
  }
  std::string out = "'";
  for (char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A path both PowerShell and cmd.exe read as one plain program word: ASCII
// letters, digits and path characters only, starting with a letter (a word
// starting with a digit or a dash is a number or an operator to PowerShell).
bool is_plain_windows_program(std::string_view path) {
  if (path.empty() || !is_ascii_alphanumeric(path.front()) ||
      (path.front() >= '0' && path.front() <= '9')) {
    return false;
  }
  return std::all_of(path.begin(), path.end(), [](char c) {
    return is_ascii_alphanumeric(c) ||
           std::string_view("_\\/:.-").find(c) != std::string_view::npos;
  });
}

// PowerShell reads U+2018, U+2019, U+201A and U+201B as single quotes too.
size_t powershell_quote_length(std::string_view text, size_t at) {
  if (text[at] == '\'') return 1;
  if (text.substr(at, 2) == "\xE2\x80" && at + 2 < text.size()) {
    unsigned char third = static_cast<unsigned char>(text[at + 2]);
    if (third >= 0x98 && third <= 0x9B) return 3;
  }
  return 0;
}

std::string powershell_called(std::string_view path) {
  if (is_plain_windows_program(path)) return std::string(path);
  // Inside single quotes nothing is special but a quote, written twice.
  std::string out = "& '";
  for (size_t i = 0; i < path.size();) {
    size_t quote = powershell_quote_length(path, i);
    if (quote > 0) {
      out.append(path.substr(i, quote));
      out.append(path.substr(i, quote));
      i += quote;
    } else {
      out += path[i++];
    }
  }
  return out + "'";
}

// What earlier versions wrote on Windows for both agents.
std::string double_quoted_when_needed(std::string_view path) {
  bool plain = !path.empty() && path.find_first_of(" \t&()[]{}^=;!'+,`~%$") == path.npos;
  return plain ? std::string(path) : "\"" + std::string(path) + "\"";
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::optional<std::string> posix_first_word(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  std::string word;
  bool any = false;
  while (i < text.size() && !is_space(text[i])) {
    char c = text[i];
    any = true;
    if (c == '\'') {
      size_t end = text.find('\'', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      word.append(text.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (c == '"') {
      ++i;
      while (i < text.size() && text[i] != '"') {
        if (text[i] == '\\' && i + 1 < text.size() &&
            std::string_view("$`\"\\\n").find(text[i + 1]) != std::string_view::npos) {
          ++i;
        }
        word += text[i++];
      }
      if (i >= text.size()) return std::nullopt;
      ++i;
    } else if (c == '\\' && i + 1 < text.size()) {
      word += text[i + 1];
      i += 2;
    } else {
      word += c;
      ++i;
    }
  }
  if (!any) return std::nullopt;
  return word;
}

std::optional<std::string> powershell_first_word(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  if (i + 1 < text.size() && text[i] == '&' && is_space(text[i + 1])) {
    ++i;
    while (i < text.size() && is_space(text[i])) ++i;
  }
  if (i >= text.size()) return std::nullopt;
  std::string word;
  if (size_t quote = powershell_quote_length(text, i); quote > 0) {
    i += quote;
    for (;;) {
      if (i >= text.size()) return std::nullopt;
      size_t here = powershell_quote_length(text, i);
      if (here == 0) {
        word += text[i++];
        continue;
      }
      size_t next = i + here < text.size() ? powershell_quote_length(text, i + here) : 0;
      if (next == 0) return word;
      word.append(text.substr(i, here));
      i += here + next;
    }
  }
  if (text[i] == '"') {
    size_t end = text.find('"', i + 1);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(text.substr(i + 1, end - i - 1));
  }
  while (i < text.size() && !is_space(text[i])) word += text[i++];
  return word;
}

}  // namespace

const std::vector<HookEvent>& hook_events(HookAgent agent) {
  return agent == HookAgent::Codex ? CODEX_EVENTS : CLAUDE_EVENTS;
}

HookShell hook_shell(HookAgent agent, HookPlatform platform) {
  return agent == HookAgent::Codex && platform == HookPlatform::Windows ? HookShell::PowerShell
                                                                        : HookShell::Posix;
}

std::string quote_program(std::string_view path, HookShell shell) {
  return shell == HookShell::PowerShell ? powershell_called(path) : posix_quoted(path);
}

std::string hook_command(HookAgent agent, HookPlatform platform, std::string_view relay_path,
                         std::string_view event) {
  std::string command = quote_program(relay_path, hook_shell(agent, platform));
  command += ' ';
  command += event;
  if (agent == HookAgent::Codex) command += " codex";
  return command;
}

bool uses_exec_form(HookAgent agent) {
  return agent == HookAgent::Claude;
}

std::string_view claude_placeholder(std::string_view path) {
  std::string_view first;
  size_t first_at = std::string_view::npos;
  for (std::string_view placeholder :
       {"${CLAUDE_PROJECT_DIR}", "${CLAUDE_PLUGIN_ROOT}", "${CLAUDE_PLUGIN_DATA}"}) {
    size_t at = path.find(placeholder);
    if (at < first_at) first_at = at, first = placeholder;
  }
  return first;
}

HookHandler hook_handler(HookAgent agent, HookPlatform platform, std::string_view relay_path,
                         std::string_view event) {
  if (uses_exec_form(agent)) return {std::string(relay_path), {std::string(event)}};
  return {hook_command(agent, platform, relay_path, event), {}};
}

std::vector<std::string> hook_command_forms(HookAgent agent, HookPlatform platform,
                                            std::string_view relay_path, std::string_view event) {
  std::vector<std::string> forms = {hook_command(agent, platform, relay_path, event)};
  if (platform == HookPlatform::Windows) {
    // Earlier versions quoted the path when it needed quoting; by hand it is
    // often quoted anyway.
    const std::string rest = " " + std::string(event) + (agent == HookAgent::Codex ? " codex" : "");
    for (const std::string& program :
         {double_quoted_when_needed(relay_path), "\"" + std::string(relay_path) + "\""}) {
      if (std::find(forms.begin(), forms.end(), program + rest) == forms.end())
        forms.push_back(program + rest);
    }
  }
  return forms;
}

std::string json_quoted(std::string_view text) {
  ByteBuffer out;
  write_json_string(out, text);
  return std::string(out.view());
}

std::string hook_config_text(HookAgent agent, HookPlatform platform, std::string_view relay_path) {
  const std::vector<HookEvent>& events = hook_events(agent);
  size_t name_width = 0;
  for (const HookEvent& event : events) name_width = std::max(name_width, event.name.size());
  std::string out = "{\n  \"hooks\": {\n";
  for (size_t i = 0; i < events.size(); ++i) {
    const HookEvent& event = events[i];
    // One event per line, the entries lined up after the names.
    std::string name = json_quoted(event.name) + ":";
    out += "    " + name + std::string(name_width + 4 - name.size(), ' ') + "[{ ";
    if (event.tool) out += "\"matcher\": \"*\", ";
    const HookHandler handler = hook_handler(agent, platform, relay_path, event.name);
    out += "\"hooks\": [{ \"type\": \"command\", \"command\": " + json_quoted(handler.command);
    if (!handler.args.empty()) {
      out += ", \"args\": [";
      for (size_t a = 0; a < handler.args.size(); ++a)
        out += (a ? ", " : "") + json_quoted(handler.args[a]);
      out += "]";
    }
    if (event.timeout_seconds != 0)
      out += ", \"timeout\": " + std::to_string(event.timeout_seconds);
    out += " }] }]";
    out += i + 1 < events.size() ? ",\n" : "\n";
  }
  return out + "  }\n}\n";
}

std::optional<std::string> command_program(std::string_view command, HookShell shell) {
  return shell == HookShell::PowerShell ? powershell_first_word(command)
                                        : posix_first_word(command);
}

bool runs_a_program(std::string_view command, HookShell shell) {
  if (shell != HookShell::PowerShell) return true;
  size_t first = command.find_first_not_of(" \t");
  if (first == std::string_view::npos) return false;
  // ' and " and the typographic quotes U+2018..U+201E.
  bool quote = command[first] == '\'' || command[first] == '"' ||
               (command.substr(first, 2) == "\xE2\x80" && first + 2 < command.size() &&
                static_cast<unsigned char>(command[first + 2]) >= 0x98 &&
                static_cast<unsigned char>(command[first + 2]) <= 0x9E);
  return !quote;
}

bool is_relay_program(std::string_view program) {
  size_t separator = program.find_last_of("/\\");
  std::string name(separator == std::string_view::npos ? program : program.substr(separator + 1));
  std::transform(name.begin(), name.end(), name.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return name == "quillvane-hook" || name == "quillvane-hook.exe";
}

}  // namespace quillvane
