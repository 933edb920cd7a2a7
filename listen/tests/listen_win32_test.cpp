// quillvane-listen on Windows: the client's user is read from the connection,
// so an event whose relay process has already exited is still printed.

#include <windows.h>
// After windows.h.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sstream>
#include <thread>

#include "platform/owned_win32.h"
#include "platform/unicode_win32.h"
#include "test_support/hook_runs.h"

namespace quillvane {
namespace {

using testing::ProcessResult;

bool process_gone(DWORD id) {
  for (int i = 0; i < 500; ++i) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (process == nullptr) return true;
    CloseHandle(process);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The client writes part of its line and exits; the rest comes through its
// end of the pipe, handed to this test, once its process can no longer be
// opened. The listener identifies the client from the connection, so the
// line is printed; asking the client's process would find none and refuse it.
TEST(ListenWin32, EventWhoseClientProcessHasExitedIsPrinted) {
  testing::TestEndpoint endpoint = testing::make_test_endpoint();
  testing::ScratchDirectory scratch;
  std::optional<testing::RunningListener> listener =
      testing::start_listener(endpoint, {"--json", "--once"}, scratch);
  ASSERT_TRUE(listener.has_value());
  const std::string first = R"({"hook_event_name":"Notification","session_id":"gone",)";
  const std::string rest = R"("cwd":"/w"})";
  testing::ProcessSpec leaver;
  leaver.program = testing::built_executable("quillvane_pipe_leaver");
  leaver.arguments = {std::to_string(GetCurrentProcessId()), endpoint.path, first};
  ProcessResult left = testing::run_process(leaver);
  ASSERT_EQ(left.exit_code, 0) << left.err;
  std::istringstream printed(left.out);
  uintptr_t handle_value = 0;
  DWORD leaver_id = 0;
  printed >> handle_value >> leaver_id;
  HANDLE pipe = reinterpret_cast<HANDLE>(handle_value);
  ASSERT_TRUE(process_gone(leaver_id));

  const std::string ending = rest + "\n";
  DWORD count = 0;
  EXPECT_TRUE(WriteFile(pipe, ending.data(), static_cast<DWORD>(ending.size()), &count, nullptr));
  CloseHandle(pipe);
  ProcessResult listened = listener->result.get();
  EXPECT_EQ(listened.exit_code, 0);
  EXPECT_EQ(listened.out, first + rest + "\n") << listened.err;
  EXPECT_EQ(listened.err.find("refused"), std::string::npos) << listened.err;
}

// A client that sends part of its line and then nothing is closed once the
// line's deadline has passed: the read waits with a deadline, so the
// connection's thread is not held for good, and the listener names what it dropped.
TEST(ListenWin32, LineThatDoesNotEndIsClosedAfterItsDeadline) {
  testing::TestEndpoint endpoint = testing::make_test_endpoint();
  testing::ScratchDirectory scratch;
  std::optional<testing::RunningListener> listener =
      testing::start_listener(endpoint, {"--json", "--once"}, scratch);
  ASSERT_TRUE(listener.has_value());
  OwnedHandle pipe(CreateFileW(utf16_from_utf8(endpoint.path).c_str(), GENERIC_READ | GENERIC_WRITE,
                               0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(is_open(pipe.handle)) << GetLastError();
  const std::string part = R"({"hook_event_name":"Notif)";
  DWORD count = 0;
  ASSERT_TRUE(
      WriteFile(pipe.handle, part.data(), static_cast<DWORD>(part.size()), &count, nullptr));
  // The listener closes its end: the read here ends instead of waiting for good.
  char byte = 0;
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(ReadFile(pipe.handle, &byte, 1, &count, nullptr));
  auto waited = std::chrono::steady_clock::now() - started;
  pipe.reset();
  // A complete event then ends the listener (--once).
  ProcessResult relayed =
      testing::run_process(testing::relay_run(endpoint, R"({"hook_event_name":"Stop"})"));
  ProcessResult listened = listener->result.get();
  EXPECT_EQ(listened.exit_code, 0) << listened.err;
  EXPECT_NE(listened.err.find("that did not end in time"), std::string::npos) << listened.err;
  EXPECT_GE(waited, std::chrono::seconds(4)) << "closed before its deadline";
}

bool running_under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Ctrl-Break (the Ctrl-C of a process group of its own) ends the listener
// with the status a shell gives after Ctrl-C, 130.
TEST(ListenWin32, CtrlBreakEndsWithTheStatusOfAnInterrupt) {
  // The listener and this test share a console, which console events need.
  AllocConsole();
  testing::TestEndpoint endpoint = testing::make_test_endpoint();
  testing::ScratchDirectory scratch;
  const std::string ready = scratch.file("ready");
  testing::ProcessSpec child = testing::listener_run(endpoint, {"--once", "--ready-file", ready});
  child.new_process_group = true;
  auto running = std::async(std::launch::async, testing::run_process, child);
  std::optional<std::string> ready_text = testing::wait_for_file(ready, std::chrono::seconds(60));
  ASSERT_TRUE(ready_text.has_value());
  DWORD id = static_cast<DWORD>(std::stoul(ready_text->substr(ready_text->find('\n') + 1)));
  if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, id)) {
    DWORD error = GetLastError();
    // The listener is ended by its one event instead.
    testing::run_process(testing::relay_run(endpoint, R"({"hook_event_name":"Stop"})"));
    running.get();
    // Seen with wine 8: error 12 (ERROR_INVALID_ACCESS) with or without a console.
    if (running_under_wine()) GTEST_SKIP() << "wine sends no console events here; error " << error;
    FAIL() << "GenerateConsoleCtrlEvent failed: error " << error;
  }
  ProcessResult listened = running.get();
  EXPECT_FALSE(listened.timed_out);
  EXPECT_EQ(listened.exit_code, 130) << testing::describe(listened);
}

}  // namespace
}  // namespace quillvane
