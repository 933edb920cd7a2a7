#pragma once
// `quillvane-setup check` (check.cpp) and its platform half (check_linux.cpp,
// check_win32.cpp).

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/hook_command.h"
#include "setup/setup.h"
#include "setup/system.h"

namespace quillvane {

// Prints one line per finding; the exit status.
int run_check(const SetupOptions& options);

struct EndpointInfo {
  std::string path;
  std::string detail;   // Linux: which folder and why; Windows: empty
  std::string reason;   // Linux: why this folder, said after "because"; Windows: empty
  std::string problem;  // why no relay can use it (a socket path too long); empty when none
};
EndpointInfo describe_endpoint();

// An endpoint of this user that a relay started in another environment would
// use, with where that environment comes from.
struct OtherEndpoint {
  std::string path;
  std::string origin;
};
// Linux: the socket in each runtime folder a relay may choose (the terminal's
// XDG_RUNTIME_DIR, /run/user/<uid>, /tmp) other than describe_endpoint()'s.
// Windows: none; the pipe name is the same in every environment.
std::vector<OtherEndpoint> other_endpoints();

// What a brief serving of the endpoint received.
struct ServedLine {
  bool served = false;              // the endpoint could be created
  std::optional<std::string> line;  // what one client sent, up to its LF
  bool same_user = false;           // that client runs as this user (Linux)
  std::string error;
};

// Serves `path` while `run` runs (and a few seconds after it, at most) and
// takes the line of the first client; the endpoint is gone on return.
ServedLine serve_while(const std::string& path, const std::function<void()>& run);

// A shell an agent may run its hook commands with on this platform.
struct HookRunner {
  std::string name;  // "sh", "/bin/bash, the account's shell", "Git Bash", "PowerShell", "cmd.exe"
  std::optional<std::string> path;  // absent: not on this machine
};
// Linux: sh for Claude Code, the account's shell for Codex. Windows: for
// Claude Code Git Bash, else PowerShell (pwsh.exe first); PowerShell and
// cmd.exe for Codex, which runs hooks in the session's shell (PowerShell) and
// falls back to cmd.exe.
std::vector<HookRunner> hook_runners(HookAgent agent);

// Runs `command` through `runner` as the agent does (sh -c; <shell> -c;
// bash.exe -c; powershell.exe -NoProfile -Command; cmd.exe /d /s /c), with `input` on its
// standard input; standard output and error together in `out`.
ChildRun run_through(const HookRunner& runner, const std::string& command, std::string_view input,
                     std::chrono::milliseconds limit);

}  // namespace quillvane
