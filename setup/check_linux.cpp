// `check` on Linux: the socket's folder and a brief server.

#include <errno.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "pipe/pipe.h"
#include "pipe/runtime_dir.h"
#include "pipe/unix_socket_linux.h"
#include "platform/os.h"
#include "platform/owned_posix.h"
#include "setup/check.h"

namespace quillvane {

namespace {

constexpr int WAIT_AFTER_RUN_MS = 3000;

bool readable(int fd, int timeout_ms) {
  pollfd wait{fd, POLLIN, 0};
  for (;;) {
    int ready = ::poll(&wait, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

}  // namespace

EndpointInfo describe_endpoint() {
  RuntimeFolder folder = runtime_folder();
  // Said after "because": the plain case names the variable's value.
  std::string because =
      folder.reason == "from XDG_RUNTIME_DIR" ? "XDG_RUNTIME_DIR is " + folder.path : folder.reason;
  EndpointInfo info{pipe_path_for_user(), "folder " + folder.path + ": " + folder.reason, because,
                    ""};
  sockaddr_un address;
  if (!fill_address(info.path, address)) {
    info.problem = "the path is " + std::to_string(info.path.size()) +
                   " bytes, longer than a socket's address holds (" +
                   std::to_string(sizeof address.sun_path - 1) +
                   "), so no relay can connect; set XDG_RUNTIME_DIR to a shorter folder";
  }
  return info;
}

std::vector<OtherEndpoint> other_endpoints() {
  const unsigned uid = static_cast<unsigned>(::geteuid());
  const std::string ours = runtime_folder(uid).path;
  const std::string user_folder = "/run/user/" + std::to_string(uid);
  std::vector<OtherEndpoint> candidates;
  if (std::optional<std::string> xdg = read_environment_text("XDG_RUNTIME_DIR");
      xdg && !xdg->empty() && xdg->front() == '/') {
    candidates.push_back({*xdg, "XDG_RUNTIME_DIR of this terminal"});
  }
  candidates.push_back(
      {user_folder, "the runtime folder a desktop session sets as XDG_RUNTIME_DIR"});
  candidates.push_back(
      {"/tmp", "where relays look that start with neither XDG_RUNTIME_DIR nor " + user_folder});
  std::vector<OtherEndpoint> others;
  std::vector<std::string> folders = {ours};
  for (const OtherEndpoint& candidate : candidates) {
    if (std::find(folders.begin(), folders.end(), candidate.path) != folders.end()) continue;
    folders.push_back(candidate.path);
    others.push_back(
        {candidate.path + "/quillvane-" + std::to_string(uid) + ".sock", candidate.origin});
  }
  return others;
}

std::vector<HookRunner> hook_runners(HookAgent agent) {
  if (agent == HookAgent::Claude) return {{"sh", std::string("/bin/sh")}};
  // Codex runs a hook as `<shell> -c <command>` with the account's shell from
  // the password database, not $SHELL (seen with Codex 0.177.4: /bin/bash
  // for root while SHELL named dash).
  std::string shell = "/bin/sh";
  if (const passwd* account = ::getpwuid(::geteuid());
      account != nullptr && account->pw_shell != nullptr && account->pw_shell[0] == '/') {
    shell = account->pw_shell;
  }
  struct stat status {};
  std::optional<std::string> path;
  if (::stat(shell.c_str(), &status) == 0 && S_ISREG(status.st_mode)) path = shell;
  return {{shell + ", the account's shell", path}};
}

ChildRun run_through(const HookRunner& runner, const std::string& command, std::string_view input,
                     std::chrono::milliseconds limit) {
  if (!runner.path) return {};
  return run_program({*runner.path, "-c", command}, input, limit);
}

ServedLine serve_while(const std::string& path, const std::function<void()>& run) {
  ServedLine result;
  sockaddr_un address;
  if (!fill_address(path, address)) {
    result.error = "the path is too long for a socket";
    return result;
  }
  OwnedFd server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (server.fd < 0) {
    result.error = std::strerror(errno);
    return result;
  }
  // A socket file nobody answers on (the caller found nobody) is left over from a crash.
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) ::unlink(path.c_str());
  if (::bind(server.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(server.fd, 4) != 0) {
    result.error = "cannot serve " + path + ": " + std::strerror(errno);
    return result;
  }
  struct stat bound {};
  ::lstat(path.c_str(), &bound);
  result.served = true;
  // The client's connection waits in the queue while `run` runs; taken after it.
  run();
  if (readable(server.fd, WAIT_AFTER_RUN_MS)) {
    OwnedFd client(::accept4(server.fd, nullptr, nullptr, SOCK_CLOEXEC));
    if (client.fd >= 0) {
      result.same_user = peer_is_current_user(client.fd);  // the client's uid here
      std::string line;
      char chunk[4096];
      while (line.find('\n') == std::string::npos && readable(client.fd, WAIT_AFTER_RUN_MS)) {
        ssize_t count = ::recv(client.fd, chunk, sizeof chunk, 0);
        if (count <= 0) break;
        line.append(chunk, static_cast<size_t>(count));
      }
      line = line.substr(0, line.find('\n'));
      if (!line.empty()) result.line = line;
    }
  }
  // Only our own socket is removed, never one a listener started since put there.
  struct stat now {};
  if (::lstat(path.c_str(), &now) == 0 && now.st_ino == bound.st_ino && now.st_dev == bound.st_dev)
    ::unlink(path.c_str());
  return result;
}

}  // namespace quillvane
