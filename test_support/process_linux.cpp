#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/owned_posix.h"
#include "test_support/process.h"

extern char** environ;

namespace quillvane::testing {
namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
  OwnedFd read_end;
  OwnedFd write_end;
};

bool open_pipe(Pipe& pipe) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  pipe.read_end.fd = fds[0];
  pipe.write_end.fd = fds[1];
  return true;
}

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

std::string variable_name(const std::string& entry) {
  return entry.substr(0, entry.find('='));
}

// The parent's environment with the requested variables set or removed.
std::vector<std::string> child_environment(const ProcessSpec& child) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    bool overridden = false;
    for (const auto& [name, value] : child.environment) {
      overridden = overridden || variable_name(*entry) == name;
    }
    if (!overridden) entries.emplace_back(*entry);
  }
  for (const auto& [name, value] : child.environment) {
    if (value) entries.push_back(name + "=" + *value);
  }
  return entries;
}

std::string launcher_path() {
  return built_executable("quillvane_peak_memory");
}

std::vector<char*> pointers_to(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The child's standard output as ProcessSpec::output asks: the end the
// child gets (none when closed) and the end the test keeps.
struct Output {
  OwnedFd child_end;
  OwnedFd test_end;  // read into `out`, or with FullPipe only held open
  bool read = false;
};

// Fills the pipe until a write would block, then makes it blocking again (the
// flag belongs to the open pipe, which the child shares).
bool fill_pipe(int write_end) {
  int flags = fcntl(write_end, F_GETFL);
  if (flags < 0 || fcntl(write_end, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  const std::string block(4096, 'o');
  while (write(write_end, block.data(), block.size()) > 0) {
  }
  bool full = errno == EAGAIN;
  return fcntl(write_end, F_SETFL, flags) == 0 && full;
}

bool open_terminal(Output& output, unsigned short columns) {
  output.test_end.fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (output.test_end.fd < 0 || grantpt(output.test_end.fd) != 0 ||
      unlockpt(output.test_end.fd) != 0) {
    return false;
  }
  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  const char* name = ptsname(output.test_end.fd);
  if (ioctl(output.test_end.fd, TIOCSWINSZ, &size) != 0 || name == nullptr) return false;
  output.child_end.fd = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  output.read = true;
  return output.child_end.fd >= 0;
}

bool open_output(const ProcessSpec& child, Output& output) {
  if (child.output == OutputMode::Closed) return true;
  if (child.output == OutputMode::Terminal) return open_terminal(output, child.terminal_columns);
  Pipe pipe;
  if (!open_pipe(pipe)) return false;
  output.child_end = std::move(pipe.write_end);
  output.test_end = std::move(pipe.read_end);
  switch (child.output) {
    case OutputMode::Pipe:
      output.read = true;
      return true;
    case OutputMode::BrokenPipe:
      output.test_end.reset();  // writes fail with EPIPE, or SIGPIPE ends the child
      return true;
    case OutputMode::FullPipe:
      return fill_pipe(output.child_end.fd);
    default:
      return false;
  }
}

// Where the peak memory launcher writes its report.
constexpr int REPORT_FD_IN_CHILD = 3;

// Starts the child with the child ends of its streams as its standard
// streams; through the peak memory launcher when `report` is open.
bool spawn_child(const ProcessSpec& child, const Pipe& input, const Output& output,
                 const Pipe& errors, const OwnedFd& report, pid_t& pid) {
  SpawnActions spawn;
  posix_spawn_file_actions_adddup2(&spawn.actions, input.read_end.fd, STDIN_FILENO);
  if (output.child_end.fd >= 0) {
    posix_spawn_file_actions_adddup2(&spawn.actions, output.child_end.fd, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addclose(&spawn.actions, STDOUT_FILENO);
  }
  posix_spawn_file_actions_adddup2(&spawn.actions, errors.write_end.fd, STDERR_FILENO);
  if (report.fd >= 0) {
    posix_spawn_file_actions_adddup2(&spawn.actions, report.fd, REPORT_FD_IN_CHILD);
  }
  if (child.working_directory) {
    posix_spawn_file_actions_addchdir_np(&spawn.actions, child.working_directory->c_str());
  }
  std::vector<std::string> argument_strings{child.program};
  if (report.fd >= 0) argument_strings.insert(argument_strings.begin(), launcher_path());
  argument_strings.insert(argument_strings.end(), child.arguments.begin(), child.arguments.end());
  std::vector<std::string> environment = child_environment(child);
  std::vector<char*> argv = pointers_to(argument_strings);
  std::vector<char*> envp = pointers_to(environment);
  // The test ignores SIGPIPE (see run_process); the child starts with the
  // default action, as under an agent, so a write to a closed pipe would end it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  short flags = POSIX_SPAWN_SETSIGDEF;
  if (child.without_terminal) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attributes, flags);
  bool spawned = posix_spawn(&pid, argument_strings[0].c_str(), &spawn.actions, &attributes,
                             argv.data(), envp.data()) == 0;
  posix_spawnattr_destroy(&attributes);
  return spawned;
}

// Feeds the input and collects both outputs at the same time, so neither side
// can block the other however large the streams are.
struct Pump {
  OwnedFd* input;
  OwnedFd* out;
  OwnedFd* err;
  std::string_view pending;
  std::string* out_text;
  std::string* err_text;
};

void drain(OwnedFd& fd, std::string& text) {
  char chunk[65536];
  ssize_t count = read(fd.fd, chunk, sizeof chunk);
  if (count > 0) {
    text.append(chunk, static_cast<size_t>(count));
  } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
    fd.reset();
  }
}

void feed(Pump& pump) {
  ssize_t count = write(pump.input->fd, pump.pending.data(), pump.pending.size());
  if (count > 0) pump.pending.remove_prefix(static_cast<size_t>(count));
  if ((count < 0 && errno != EINTR && errno != EAGAIN) || pump.pending.empty()) {
    pump.input->reset();  // done, or the child stopped reading (EPIPE)
  }
}

// One poll round; false once the deadline has passed.
bool pump_once(Pump& pump, Clock::time_point deadline) {
  pollfd fds[3] = {
      {pump.input->fd, POLLOUT, 0}, {pump.out->fd, POLLIN, 0}, {pump.err->fd, POLLIN, 0}};
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  int ready = poll(fds, 3, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
  if (ready < 0 && errno != EINTR) return false;
  if (ready <= 0) return true;
  if (fds[0].revents != 0) feed(pump);
  if (fds[1].revents != 0) drain(*pump.out, *pump.out_text);
  if (fds[2].revents != 0) drain(*pump.err, *pump.err_text);
  return true;
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The child's exit code once it has ended; absent when it is still running at
// the deadline (its output may close before it exits).
std::optional<int> wait_until(pid_t pid, Clock::time_point deadline) {
  for (;;) {
    int status = 0;
    pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid) return exit_code_of(status);
    if (ended < 0 && errno != EINTR) return -1;
    if (Clock::now() >= deadline) return std::nullopt;
    usleep(2000);
  }
}

int kill_and_wait(pid_t pid) {
  kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return exit_code_of(status);
}

// The peak the launcher reported once it has ended: "<wait status> <KiB>".
std::optional<long> read_peak_memory(OwnedFd& report) {
  std::string text;
  while (report.fd >= 0) drain(report, text);
  int status = 0;
  long peak_kb = 0;
  if (std::sscanf(text.c_str(), "%d %ld", &status, &peak_kb) != 2) return std::nullopt;
  return peak_kb;
}

}  // namespace

ProcessResult run_child_process(const ProcessSpec& child) {
  signal(SIGPIPE, SIG_IGN);  // a child that stops reading must not end the test
  ProcessResult result;
  Clock::time_point start = Clock::now();
  Pipe input;
  Pipe errors;
  Output output;
  if (!open_pipe(input) || !open_pipe(errors) || !open_output(child, output)) return result;
  Pipe report;
  if (child.measure_peak_memory) {
    // Through quillvane_peak_memory: wait4 here would count this process's
    // own peak too (see peak_memory_linux.cpp). A missing program is checked
    // here, as the launcher would start and then fail to run it.
    if (access(child.program.c_str(), X_OK) != 0 || !open_pipe(report)) return result;
    // Above the launcher's number: a file action from a descriptor to itself
    // would leave it to be closed at exec.
    report.write_end = OwnedFd(fcntl(report.write_end.fd, F_DUPFD_CLOEXEC, REPORT_FD_IN_CHILD + 1));
    if (report.write_end.fd < 0) return result;
  }
  pid_t pid = 0;
  if (!spawn_child(child, input, output, errors, report.write_end, pid)) return result;
  result.started = true;
  input.read_end.reset();
  output.child_end.reset();
  errors.write_end.reset();
  report.write_end.reset();
  fcntl(input.write_end.fd, F_SETFL, O_NONBLOCK);
  if (child.input.empty()) input.write_end.reset();

  OwnedFd unread;  // FullPipe: held open, never read, until the child has ended
  OwnedFd& out = output.read ? output.test_end : unread;
  Pump pump{&input.write_end, &out, &errors.read_end, child.input, &result.out, &result.err};
  Clock::time_point deadline = start + child.timeout;
  bool in_time = true;
  while (in_time && (pump.out->fd >= 0 || pump.err->fd >= 0)) in_time = pump_once(pump, deadline);
  std::optional<int> exit_code = in_time ? wait_until(pid, deadline) : std::nullopt;
  result.timed_out = !exit_code;
  result.exit_code = exit_code ? *exit_code : kill_and_wait(pid);
  if (exit_code && report.read_end.fd >= 0)
    result.peak_memory_kb = read_peak_memory(report.read_end);
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return result;
}

std::string built_executable(const std::string& name) {
  std::string self(PATH_MAX, '\0');
  ssize_t length = readlink("/proc/self/exe", self.data(), self.size());
  if (length <= 0) return name;
  self.resize(static_cast<size_t>(length));
  return self.substr(0, self.rfind('/') + 1) + name;
}

}  // namespace quillvane::testing
