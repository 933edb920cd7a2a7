// Codex on Linux: keys name the path with its links resolved, and Codex's
// own view of its hooks comes from `codex app-server`.

#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "agents/hook_command.h"
#include "platform/os.h"
#include "platform/owned_posix.h"
#include "setup/child_process_posix.h"
#include "setup/codex_trust.h"
#include "setup/system.h"

namespace quillvane {

namespace {

// Codex reads its configuration and every hooks file before it answers.
constexpr std::chrono::milliseconds ANSWER_LIMIT{10000};
// The oldest Codex whose hooks/list answer was checked against these rules.
constexpr int KNOWN_MAJOR = 0, KNOWN_MINOR = 177;

std::optional<std::string> on_path(const std::string& name) {
  std::optional<std::string> path = read_environment_text("PATH");
  if (!path) return std::nullopt;
  size_t start = 0;
  for (;;) {
    size_t end = path->find(':', start);
    std::string folder = path->substr(start, end == std::string::npos ? end : end - start);
    // An empty entry, or a relative one, would be the current folder: not searched.
    if (!folder.empty() && folder.front() == '/') {
      std::string candidate = folder + "/" + name;
      struct stat status {};
      if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (end == std::string::npos) return std::nullopt;
    start = end + 1;
  }
}

// The version in the answer to initialize, whose userAgent is
// "quillvane-setup/0.177.4 (...)", when it is at least the known version.
std::optional<std::string> known_version(const std::string& line, std::string& seen) {
  const std::string mark = "\"userAgent\":\"quillvane-setup/";
  size_t at = line.find(mark);
  if (at == std::string::npos) return std::nullopt;
  at += mark.size();
  seen = line.substr(at, line.find_first_of(" \"", at) - at);
  int major = 0, minor = 0, patch = 0;
  if (std::sscanf(seen.c_str(), "%d.%d.%d", &major, &minor, &patch) != 3) return std::nullopt;
  if (major < KNOWN_MAJOR || (major == KNOWN_MAJOR && minor < KNOWN_MINOR)) return std::nullopt;
  return seen;
}

// Runs `codex app-server`, asks hooks/list for `folder` and returns the line
// that answers it. Its standard input stays open until then: the server ends
// at the end of its input without answering what is still pending.
struct Answers {
  std::string initialize;            // the answer to initialize
  std::optional<std::string> hooks;  // the answer to hooks/list
};

Answers ask_hooks_list(const std::string& codex, const std::string& folder) {
  Answers answers;
  // A process group of its own, so that whatever it starts ends with it.
  std::optional<SpawnedChild> spawned =
      spawn_with_pipes({codex, "app-server"}, {/*own_group=*/true, /*errors_discarded=*/true});
  if (!spawned) return answers;
  const pid_t child = spawned->pid;
  OwnedFd &in_write = spawned->input, &out_read = spawned->output;
  const std::string requests =
      "{\"id\":1,\"method\":\"initialize\",\"params\":{\"clientInfo\":{\"name\":"
      "\"quillvane-setup\",\"version\":\"1\"}}}\n{\"method\":\"initialized\"}\n"
      "{\"id\":2,\"method\":\"hooks/list\",\"params\":{\"cwds\":[" +
      json_quoted(folder) + "]}}\n";
  std::optional<std::string>& answer = answers.hooks;
  if (write_all(in_write.fd, requests)) {
    const auto deadline = std::chrono::steady_clock::now() + ANSWER_LIMIT;
    std::string pending;
    read_child_output(out_read.fd, deadline, [&](std::string_view piece) {
      pending.append(piece);
      // An answer of many hooks is long, but not without bound.
      if (pending.size() > (size_t{16} << 20)) return false;
      for (size_t end; !answer && (end = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (line.rfind("{\"id\":1,", 0) == 0) answers.initialize = line;
        if (line.rfind("{\"id\":2,", 0) == 0) answer = std::move(line);
      }
      return !answer;
    });
  }
  in_write.reset();
  // Asked to end, then the whole group ended; the server is reaped last, so
  // that its process ID (the group's) is not given to another meanwhile.
  ::kill(-child, SIGTERM);
  const auto stop_by = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid == child || std::chrono::steady_clock::now() >= stop_by)
      break;
    ::usleep(10000);
  }
  ::kill(-child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return answers;
}

}  // namespace

std::string codex_key_path(const std::string& path) {
  std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
  return real ? std::string(real.get()) : path;
}

CodexView codex_own_view(const std::string& folder) {
  CodexView view;
  std::optional<std::string> codex = on_path("codex");
  if (!codex) {
    view.why_not = "no codex on PATH";
    return view;
  }
  view.codex = *codex;
  Answers answers = ask_hooks_list(*codex, folder);
  std::string seen;
  std::optional<std::string> version = known_version(answers.initialize, seen);
  if (!answers.hooks) {
    view.why_not = *codex + " app-server gave no hooks/list answer";
  } else if (!version) {
    // Its answer may follow other rules than the ones checked here.
    view.why_not = *codex + (seen.empty() ? " gives no version"
                                          : " is version " + seen + ", older than any checked");
  } else {
    view.version = *version;
    view.answer = std::move(answers.hooks);
  }
  return view;
}

}  // namespace quillvane
