#pragma once
// quillvane-listen --print-config: the agents' hook configuration for the
// relay next to the listener, from the configuration quillvane-setup writes
// (agents/hook_command.h).

#include <optional>
#include <string>
#include <string_view>

namespace quillvane {

// Which agent --print-config writes the hooks for.
enum class ConfigAgent { None, Claude, Codex };

// The agent's hook configuration as a JSON object ({"hooks": ...}) ending
// with LF, every hook running `relay_path` with the event name (and "codex")
// in the shell the agent uses on `windows` or Linux.
std::string hook_config(std::string_view relay_path, ConfigAgent agent, bool windows);
// The absolute path of the relay next to this executable (UTF-8); absent when
// this executable's path cannot be read.
std::optional<std::string> relay_path_beside_listener();
// Prints the configuration for the relay next to this executable; the exit status.
int print_hook_config(ConfigAgent agent);

}  // namespace quillvane
