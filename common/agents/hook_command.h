#pragma once
// The hook configuration of each agent for the relay: which events, and the
// command line that runs the relay in the shell the agent runs hooks with.
// Shared by quillvane-setup and quillvane-listen --print-config; standard
// library only.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillvane {

enum class HookAgent { Claude, Codex };
enum class HookPlatform { Posix, Windows };

// The shell that runs an agent's hook command: Claude Code uses sh (bash) on
// Linux and Git Bash on Windows; Codex uses sh on Linux and PowerShell on
// Windows, where cmd.exe can stand in for it.
enum class HookShell { Posix, PowerShell };

// The relay's file name; it is installed beside the listener and quillvane-setup.
#ifdef _WIN32
inline constexpr HookPlatform NATIVE_HOOK_PLATFORM = HookPlatform::Windows;
inline constexpr std::string_view RELAY_FILE_NAME = "quillvane-hook.exe";
#else
inline constexpr HookPlatform NATIVE_HOOK_PLATFORM = HookPlatform::Posix;
inline constexpr std::string_view RELAY_FILE_NAME = "quillvane-hook";
#endif

struct HookEvent {
  std::string_view name;
  bool tool = false;        // raised for a tool: matches every tool ("*")
  int timeout_seconds = 0;  // 0: the agent's default
};

// The relay waits up to 110 s for a permission answer; the agent must wait longer.
inline constexpr int PERMISSION_TIMEOUT_SECONDS = 120;

// Claude Code's SessionEnd hooks: room for the relay's 2 s delivery wait.
inline constexpr int CLAUDE_SESSION_END_TIMEOUT_SECONDS = 5;

// The most Codex waits for an Interrupt or SessionEnd hook.
inline constexpr int CODEX_ENDING_TIMEOUT_SECONDS = 3;

// Every event the agent documents that a hook printing nothing may observe.
const std::vector<HookEvent>& hook_events(HookAgent agent);

HookShell hook_shell(HookAgent agent, HookPlatform platform);

// One hook handler as install writes it: `args` empty for a command line the
// agent runs in its shell; else the exec form, `command` the program itself
// and `args` its arguments, started with no shell.
struct HookHandler {
  std::string command;
  std::vector<std::string> args;
};

// Claude Code (2.1.139 and later) starts a handler that has `args` directly,
// with no shell: install writes that form for it on every platform. Codex has
// no such form.
bool uses_exec_form(HookAgent agent);

// The first of Claude Code's own placeholders in `path` ("${CLAUDE_PROJECT_DIR}",
// "${CLAUDE_PLUGIN_ROOT}", "${CLAUDE_PLUGIN_DATA}"); empty when there is none.
// Claude Code (2.1.358) puts the project's folder in for the first in an exec
// form's program and refuses a hook of the settings that names the others:
// with such a path its exec form never starts the relay.
std::string_view claude_placeholder(std::string_view path);

// What install writes for `event`: the exec form for Claude Code, else
// hook_command.
HookHandler hook_handler(HookAgent agent, HookPlatform platform, std::string_view relay_path,
                         std::string_view event);

// `path` written as the program of a command line for `shell`: as it is when
// nothing in it needs quoting, else quoted (sh: single quotes; PowerShell: the
// call operator with a single-quoted path, which cmd.exe would not run, so
// that form is only used when the path needs it).
std::string quote_program(std::string_view path, HookShell shell);

// The command line that runs the relay at `relay_path` for `event` in the
// agent's shell: the path, the event name and, for Codex, "codex". For Claude
// Code this is the form earlier versions of install wrote.
std::string hook_command(HookAgent agent, HookPlatform platform, std::string_view relay_path,
                         std::string_view event);

// Every command line (shell form) install writes or wrote for the relay at
// `relay_path` and `event`, hook_command first: an entry with no `args` whose
// command is one of these (for the path it names) is the relay's and nothing
// more. The older forms are Windows ones, for both agents: the path as earlier
// versions wrote it (in double quotes when it needs quoting) and always in
// double quotes.
std::vector<std::string> hook_command_forms(HookAgent agent, HookPlatform platform,
                                            std::string_view relay_path, std::string_view event);

// The whole configuration as a JSON object ({"hooks": ...}), one line per
// event, ending with LF: what --print-config and `quillvane-setup print` show.
std::string hook_config_text(HookAgent agent, HookPlatform platform, std::string_view relay_path);

// The program a hook command runs (its first word by `shell`'s rules, after
// PowerShell's call operator); absent when there is none.
std::optional<std::string> command_program(std::string_view command, HookShell shell);

// False when `shell` would not run a program at all: PowerShell reads a
// command that starts with a quoted string as that string (an expression),
// not as a program call; the call operator & is needed in front.
bool runs_a_program(std::string_view command, HookShell shell);

// True when `program` names this project's relay (quillvane-hook, or
// quillvane-hook.exe in any letter case), wherever it is.
bool is_relay_program(std::string_view program);

// Text as a JSON string literal, with quotes: write_json_string's escapes
// (the short forms where JSON has them, \u00XX for other control bytes).
std::string json_quoted(std::string_view text);

}  // namespace quillvane
