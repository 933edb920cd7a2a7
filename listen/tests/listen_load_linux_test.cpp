// quillvane-listen on Linux against clients that hold it and readers that
// stop: idle connections beyond the open-file limit, huge lines from several
// clients at once, and a stop signal while standard output is blocked.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "test_support/hook_runs.h"
#include "test_support/other_user_posix.h"

extern char** environ;

namespace quillvane {
namespace {

using Clock = std::chrono::steady_clock;
using testing::ALLOW_LINE;
using testing::PERMISSION_EVENT;
using testing::ProcessResult;

const std::string STOP_EVENT = R"({"hook_event_name":"Stop","session_id":"load","cwd":"/w"})";

// Lets this process open as many descriptors as it may.
void raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

size_t descriptor_limit() {
  rlimit limit{};
  return getrlimit(RLIMIT_NOFILE, &limit) == 0 ? static_cast<size_t>(limit.rlim_cur) : 0;
}

// A connection to the listener that is made and then says nothing.
int connect_idle(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

long peak_memory_kb(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

class ListenLoadTest : public ::testing::Test {
 protected:
  // The listener under `ulimit -n 1024`, started through the shell as a
  // user's shell would; its ready file tells when it serves.
  std::future<ProcessResult> start_limited(std::vector<std::string> arguments) {
    testing::ProcessSpec child = testing::listener_run(endpoint, {});
    // Under AddressSanitizer freed blocks wait in a quarantine (256 MB by
    // default); a small one keeps the memory measured the listener's own.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    child.environment.emplace_back(
        "ASAN_OPTIONS",
        std::string(sanitizer != nullptr ? sanitizer : "") + ":quarantine_size_mb=8");
    child.arguments = {"-c", "ulimit -n 1024 && exec \"$0\" \"$@\"", child.program};
    child.arguments.insert(child.arguments.end(), arguments.begin(), arguments.end());
    child.arguments.insert(child.arguments.end(), {"--ready-file", ready_file});
    child.program = "/bin/sh";
    return std::async(std::launch::async, testing::run_process, child);
  }

  testing::TestEndpoint endpoint = testing::make_test_endpoint();
  testing::ScratchDirectory scratch;
  std::string ready_file = scratch.file("ready");
};

// More connections that never send a line than the listener has descriptors:
// a permission request that comes after them is still answered at once.
TEST_F(ListenLoadTest, IdleConnectionsBeyondTheFileLimitDoNotStarveARequest) {
  raise_descriptor_limit();
  constexpr size_t IDLE_CONNECTIONS = 1100;
  ASSERT_GT(descriptor_limit(), IDLE_CONNECTIONS + 200) << "this test needs more descriptors";
  auto listener = start_limited({"--answer", "allow", "--once"});
  ASSERT_TRUE(testing::wait_for_file(ready_file, std::chrono::seconds(60)));

  std::vector<int> idle;
  for (size_t i = 0; i < IDLE_CONNECTIONS; ++i) {
    int fd = connect_idle(endpoint.path);
    if (fd >= 0) idle.push_back(fd);
  }
  EXPECT_EQ(idle.size(), IDLE_CONNECTIONS) << "the listener's queue refused connections";
  ProcessResult relayed = testing::run_process(testing::relay_run(endpoint, PERMISSION_EVENT));
  for (int fd : idle) close(fd);
  ProcessResult listened = listener.get();

  EXPECT_EQ(relayed.out, ALLOW_LINE);
  // Well within the relay's 110 s wait; the idle ones would have held it far longer.
  EXPECT_LT(relayed.elapsed.count(), 10000) << "ms until the relay was answered";
  EXPECT_EQ(listened.exit_code, 0);
  EXPECT_EQ(testing::lines_of(listened.out).size(), 1u);
}

// A connection that sends part of a line and then nothing more is closed
// after its deadline, so it cannot hold a connection slot for ever.
TEST_F(ListenLoadTest, ConnectionWithoutALineIsClosedAfterItsDeadline) {
  auto listener = start_limited({"--once"});
  ASSERT_TRUE(testing::wait_for_file(ready_file, std::chrono::seconds(60)));
  int fd = connect_idle(endpoint.path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(send(fd, "{\"hook_event_name\"", 18, MSG_NOSIGNAL), 18);
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  timeval generous{60, 0};  // only catches a hang
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &generous, sizeof generous);
  char byte;
  auto start = Clock::now();
  ssize_t received = recv(fd, &byte, 1, 0);
  auto waited = Clock::now() - start;
  close(fd);
  testing::run_process(testing::relay_run(endpoint, STOP_EVENT));
  ProcessResult listened = listener.get();
  EXPECT_EQ(received, 0) << "the connection was not closed";
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), 60000)
      << "ms until the connection was closed";
  EXPECT_EQ(testing::lines_of(listened.out).size(), 1u) << listened.out;
}

// Several clients sending huge lines at once share one budget: the
// listener's memory stays far below what they send together.
TEST_F(ListenLoadTest, HugeLinesFromManyClientsShareOneBudget) {
  auto listener = start_limited({"--once"});
  std::optional<std::string> ready = testing::wait_for_file(ready_file, std::chrono::seconds(60));
  ASSERT_TRUE(ready);
  int pid = std::stoi(ready->substr(ready->find('\n') + 1));
  constexpr int CLIENTS = 8;
  constexpr size_t SENT_BYTES = 96u << 20;  // each, without a line end
  std::vector<std::future<void>> senders;
  for (int i = 0; i < CLIENTS; ++i) {
    senders.push_back(std::async(std::launch::async, [&] {
      int fd = connect_idle(endpoint.path);
      if (fd < 0) return;
      int flags = fcntl(fd, F_GETFL);
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      const std::string chunk(1 << 20, 'x');
      for (size_t sent = 0; sent < SENT_BYTES; sent += chunk.size()) {
        if (send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) break;
      }
      close(fd);
    }));
  }
  for (auto& sender : senders) sender.get();
  long peak_kb = peak_memory_kb(pid);
  testing::run_process(testing::relay_run(endpoint, STOP_EVENT));
  ProcessResult listened = listener.get();
  EXPECT_EQ(listened.exit_code, 0);
  // The budget (160 MiB) with room for the strings' growth; without it, 8 x 128 MiB.
  EXPECT_GT(peak_kb, 0);
  EXPECT_LT(peak_kb, 400 * 1024) << "peak " << peak_kb << " kB";
}

// Where a listener spawned with a given standard output ended.
struct BlockedRun {
  int status = -1;  // exit status; -1 when it did not end by itself
  std::chrono::milliseconds elapsed{0};
  std::string err;
};

std::string describe(const BlockedRun& run) {
  std::ostringstream text;
  text << "listener status " << run.status << ", " << run.elapsed.count()
       << " ms after SIGTERM, stderr: " << run.err;
  return text.str();
}

// True once a thread of process `pid` is in a write to its standard output
// (the system call each thread is blocked in, from /proc).
bool writing_standard_output(pid_t pid) {
  const std::string write_call = std::to_string(SYS_write) + " 0x1 ";
  const std::string writev_call = std::to_string(SYS_writev) + " 0x1 ";
  std::error_code error;
  std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", error);
  for (; !error && tasks != std::filesystem::directory_iterator(); tasks.increment(error)) {
    std::ifstream file(tasks->path() / "syscall");
    std::string call;
    std::getline(file, call);
    if (call.rfind(write_call, 0) == 0 || call.rfind(writev_call, 0) == 0) return true;
  }
  return false;
}

// Standard output is a pipe that is full and that nobody reads (a pager that
// stopped): SIGTERM still ends the listener promptly and removes its socket.
TEST_F(ListenLoadTest, StopSignalEndsItWhileStandardOutputIsBlocked) {
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC | O_NONBLOCK), 0);
  const std::string filler(4096, 'f');
  while (write(out[1], filler.data(), filler.size()) > 0) {
  }
  fcntl(out[1], F_SETFL, fcntl(out[1], F_GETFL) & ~O_NONBLOCK);  // the listener's writes block
  const std::string err_file = scratch.file("stderr");
  std::string program = testing::built_executable("quillvane-listen");
  std::vector<std::string> texts = {program, "--ready-file", ready_file};
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) variables.push_back(*entry);
  for (const auto& [name, value] : endpoint.environment) {
    if (value) variables.push_back(name + "=" + *value);
  }
  std::vector<char*> envp;
  for (std::string& text : variables) envp.push_back(text.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_file.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  ASSERT_EQ(spawned, 0);
  ASSERT_TRUE(testing::wait_for_file(ready_file, std::chrono::seconds(60)));

  // The relay only delivers; the listener's thread then blocks printing it.
  ProcessResult relayed = testing::run_process(testing::relay_run(endpoint, STOP_EVENT));
  EXPECT_EQ(relayed.exit_code, 0);
  auto blocked_by = Clock::now() + std::chrono::seconds(60);
  while (!writing_standard_output(pid) && Clock::now() < blocked_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(writing_standard_output(pid)) << "the listener never wrote the event";
  auto stopped = Clock::now();
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  BlockedRun run;
  run.status = testing::wait_for_child(pid, std::chrono::seconds(20));  // only catches a hang
  run.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stopped);
  close(out[0]);
  std::ifstream err(err_file);
  std::stringstream err_text;
  err_text << err.rdbuf();
  run.err = err_text.str();

  EXPECT_NE(run.status, -1) << describe(run);
  EXPECT_EQ(run.status, 143) << describe(run);
  EXPECT_NE(access(endpoint.path.c_str(), F_OK), 0) << "socket left behind; " << describe(run);
}

}  // namespace
}  // namespace quillvane
