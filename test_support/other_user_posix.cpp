#include "test_support/other_user_posix.h"

#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace quillvane::testing {

bool running_as_root() {
  return geteuid() == 0;
}

pid_t start_as_other_user(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  if (setgroups(0, nullptr) != 0 || setresgid(OTHER_UID, OTHER_UID, OTHER_UID) != 0 ||
      setresuid(OTHER_UID, OTHER_UID, OTHER_UID) != 0) {
    _exit(120);
  }
  _exit(body());
}

int wait_for_child(pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace quillvane::testing
