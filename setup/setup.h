#pragma once
// quillvane-setup: installs, removes, prints and checks the agents' hook
// configuration for the relay next to it. The command line and the actions
// live in setup.cpp, `check` in check.cpp; the operating system in
// system_posix.cpp and system_win32.cpp.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/hook_command.h"

namespace quillvane {

inline constexpr int EXIT_SETUP_FAILED = 1;
inline constexpr int EXIT_SETUP_USAGE = 2;

enum class SetupCommand { None, Install, Uninstall, Print, Check };

struct SetupOptions {
  SetupCommand command = SetupCommand::None;
  std::optional<HookAgent> agent;  // install, uninstall, print
  std::optional<std::string> project;
  bool shared = false;  // --shared: the project's committed Claude Code settings
  bool dry_run = false;
  bool send = false;  // check --send
  bool help = false;
  bool version = false;
  std::string error;  // one line; empty when the command line is fine
};

SetupOptions parse_setup_command_line(const std::vector<std::string>& arguments);

extern const char* const SETUP_USAGE;

// The agent's settings file and where its location came from.
struct SettingsLocation {
  std::string path;
  std::string origin;  // why this file, for the output
  std::string error;   // one line when there is none; empty otherwise
};

// The user's file (in CLAUDE_CONFIG_DIR or CODEX_HOME when set, else in the
// home folder), or with a project folder the project's: for Claude Code its
// personal .claude/settings.local.json, or with `shared` the committed
// .claude/settings.json.
SettingsLocation settings_location(HookAgent agent, const std::optional<std::string>& project,
                                   bool shared);

std::string_view agent_title(HookAgent agent);

// The relay beside this program.
std::optional<std::string> installed_relay_path();

// The version the relay at `path` was built as ("0.1.0"), read from the
// mark every relay carries; absent when the file has none.
std::optional<std::string> relay_file_version(const std::string& path);

// `text` as one line of output: control characters (a newline in a path),
// bidirectional and other invisible characters and bytes that are not UTF-8
// written as escapes (text/escaped_text.h), so that a line always says one
// thing and shows what it says.
std::string shown_line(std::string_view text);

// Why a project's settings file of `links` names (hard links) is not taken
// as the project's, a phrase that follows its path: another name may be any
// file of the user's, outside the project, and nothing tells which is the
// file's own.
std::string project_links_reason(unsigned long long links);

// True when `path` is `folder` or below it (both resolved, as resolved_path gives them).
bool is_inside(const std::string& folder, const std::string& path);

// Runs quillvane-setup with the arguments after the program name; returns the exit status.
int run_setup(const std::vector<std::string>& arguments);

}  // namespace quillvane
