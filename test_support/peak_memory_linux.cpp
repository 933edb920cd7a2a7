// quillvane_peak_memory PROGRAM [ARGUMENT...]: runs PROGRAM with this
// process's standard streams, environment and directory, waits for it, and
// writes "<wait status> <peak resident KiB>\n" to descriptor 3; its own exit
// status is PROGRAM's exit code (or 128 + the signal that ended it).
//
// run_process starts a child through this launcher when a test asks for the
// child's peak memory. Measured directly, the figure would include the test's
// own: Linux carries the high-water mark of the memory a process replaces at
// exec into its ru_maxrss, and a child started with posix_spawn (vfork) runs
// in the test's memory until exec; a forked child starts with a copy of it.
// This launcher is a fresh, small process, so what it passes on is small.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

constexpr int REPORT_FD = 3;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  // The report descriptor is the launcher's alone.
  if (fcntl(REPORT_FD, F_SETFD, FD_CLOEXEC) != 0) return 2;
  pid_t launcher = getpid();
  pid_t pid = fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    // Killed on timeout, the launcher must not leave the program running.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != launcher) _exit(127);
    execv(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return 2;
  }
  char report[64];
  int length = std::snprintf(report, sizeof report, "%d %ld\n", status, usage.ru_maxrss);
  if (write(REPORT_FD, report, static_cast<size_t>(length)) != length) return 2;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 2;
}
