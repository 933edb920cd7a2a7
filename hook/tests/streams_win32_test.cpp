// The built relay on Windows with standard streams the shared launcher does
// not give it: standard input as a message pipe read in message mode, a byte
// pipe, a file, NUL or no handle at all; standard output as a pipe that is
// full and never read.

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <future>
#include <thread>

#include "main/run.h"
#include "platform/owned_win32.h"
#include "platform/unicode_win32.h"
#include "test_support/environment.h"
#include "test_support/hook_runs.h"

namespace quillvane {
namespace {

using Clock = std::chrono::steady_clock;

struct RawRun {
  bool ended = false;
  DWORD exit_code = 0;
  std::chrono::milliseconds elapsed{0};
};

OwnedHandle open_nul(DWORD access) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return OwnedHandle(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, nullptr));
}

// Runs the relay (or the executable `relay` names) with `input` and `output`
// (null: none at all) as its standard streams, NUL as standard error and this
// process's environment; it is ended after `timeout`. `started` is called
// once the process exists.
RawRun run_relay(
    HANDLE input, HANDLE output, const std::string& argument, std::chrono::seconds timeout,
    const std::string& relay = "quillvane-hook", const std::function<void()>& started = [] {}) {
  OwnedHandle nul = open_nul(GENERIC_WRITE);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = nul.handle;
  std::wstring program = utf16_from_utf8(testing::built_executable(relay));
  std::wstring line = L"\"" + program + L"\" " + utf16_from_utf8(argument);
  PROCESS_INFORMATION started_process{};
  RawRun run;
  auto start = Clock::now();
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &started_process)) {
    return run;
  }
  OwnedHandle process(started_process.hProcess);
  OwnedHandle thread(started_process.hThread);
  started();
  auto limit = static_cast<DWORD>(std::chrono::milliseconds(timeout).count());
  run.ended = WaitForSingleObject(process.handle, limit) == WAIT_OBJECT_0;
  if (!run.ended) {
    TerminateProcess(process.handle, 1);
    WaitForSingleObject(process.handle, INFINITE);
  }
  GetExitCodeProcess(process.handle, &run.exit_code);
  run.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return run;
}

// Waits until the pipe that `reader` reads holds at least `bytes`, counting
// what writes that wait for room would add; false after a minute.
bool wait_for_data(HANDLE reader, DWORD bytes) {
  auto deadline = Clock::now() + std::chrono::minutes(1);
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(reader, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available >= bytes) return true;
    if (Clock::now() >= deadline) return false;
    Sleep(1);
  }
}

// A Stop event of exactly `size` bytes (at least 34): its "p" member pads it.
std::string event_of_size(size_t size) {
  const std::string head = R"({"hook_event_name":"Stop","p":")";
  return head + std::string(size - head.size() - 2, 'x') + "\"}";
}

enum class InputKind { MessagePipe, BytePipe, File, Nul, NoHandle };

struct InputCase {
  const char* name;
  InputKind kind;
  size_t event_size;  // 0: no event (NUL, no handle)
};

void PrintTo(const InputCase& c, std::ostream* out) {
  *out << c.name;
}

// The relay's standard input, filled with `event` and ready to be inherited.
struct Input {
  OwnedHandle child_end;
  OwnedHandle writer;  // pipes: our end, closed once the event is in
  testing::ScratchDirectory scratch;
};

bool make_input(InputKind kind, const std::string& event, Input& input) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  DWORD written = 0;
  switch (kind) {
    case InputKind::MessagePipe: {
      std::wstring name =
          L"\\\\.\\pipe\\quillvane-test-input-" + std::to_wstring(GetCurrentProcessId());
      input.writer.handle = CreateNamedPipeW(
          name.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
          PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
      if (!is_open(input.writer.handle)) return false;
      input.child_end.handle = CreateFileW(name.c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES, 0,
                                           &inherit, OPEN_EXISTING, 0, nullptr);
      if (!is_open(input.child_end.handle)) return false;
      // The reader's handle reads whole messages, as an agent's pipe may.
      DWORD mode = PIPE_READMODE_MESSAGE;
      if (!SetNamedPipeHandleState(input.child_end.handle, &mode, nullptr, nullptr)) return false;
      // One message, which fits the pipe's buffer.
      return WriteFile(input.writer.handle, event.data(), static_cast<DWORD>(event.size()),
                       &written, nullptr) &&
             written == event.size();
    }
    case InputKind::BytePipe: {
      if (!CreatePipe(&input.child_end.handle, &input.writer.handle, &inherit, 65536)) return false;
      SetHandleInformation(input.writer.handle, HANDLE_FLAG_INHERIT, 0);
      return WriteFile(input.writer.handle, event.data(), static_cast<DWORD>(event.size()),
                       &written, nullptr) &&
             written == event.size();
    }
    case InputKind::File: {
      std::wstring path = utf16_from_utf8(input.scratch.file("event.json"));
      {
        OwnedHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!WriteFile(file.handle, event.data(), static_cast<DWORD>(event.size()), &written,
                       nullptr)) {
          return false;
        }
      }
      input.child_end.handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit,
                                           OPEN_EXISTING, 0, nullptr);
      return is_open(input.child_end.handle);
    }
    case InputKind::Nul:
      input.child_end = open_nul(GENERIC_READ);
      return is_open(input.child_end.handle);
    case InputKind::NoHandle:
      return true;
  }
  return false;
}

class StandardInputTest : public ::testing::TestWithParam<InputCase> {};

// Every kind of standard input is read to its end: the event arrives whole;
// an empty input sends nothing.
TEST_P(StandardInputTest, EventIsReadWhole) {
  const InputCase& c = GetParam();
  const std::string event = c.event_size > 0 ? event_of_size(c.event_size) : "";
  testing::TestEndpoint endpoint = testing::make_test_endpoint();
  testing::ServerScript script;
  script.await_close = true;
  auto server = testing::start_test_server(endpoint, script);
  ASSERT_TRUE(server);
  Input input;
  ASSERT_TRUE(make_input(c.kind, event, input)) << "error " << GetLastError();
  OwnedHandle output = open_nul(GENERIC_WRITE);
  // The writer closes only once the relay runs, which may already be reading
  // or not yet: either way what is in the pipe stays readable, and its end
  // ends the input.
  RawRun run = run_relay(input.child_end.handle, output.handle, "", std::chrono::seconds(60),
                         "quillvane-hook", [&input] { input.writer.reset(); });
  testing::ServerLog log = testing::stop_test_server(std::move(server));

  EXPECT_TRUE(run.ended) << "still running after " << run.elapsed.count() << " ms";
  EXPECT_EQ(run.exit_code, 0u);
  if (c.event_size == 0) {
    EXPECT_FALSE(log.connected) << log.received;
    return;
  }
  ASSERT_TRUE(log.connected) << "nothing delivered";
  // Clipping keeps the first 2000 characters of "p".
  EXPECT_NE(log.received.find(R"("p":")" + std::string(c.event_size > 2000 ? 2000 : 10, 'x')),
            std::string::npos)
      << log.received.substr(0, 200);
  EXPECT_EQ(testing::string_member(testing::lines_of(log.received).at(0), "hook_event_name"),
            "Stop");
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, StandardInputTest,
    ::testing::Values(InputCase{"message_pipe_10_kb", InputKind::MessagePipe, 10000},
                      InputCase{"message_pipe_49_bytes", InputKind::MessagePipe, 49},
                      InputCase{"byte_pipe_10_kb", InputKind::BytePipe, 10000},
                      InputCase{"file_10_kb", InputKind::File, 10000},
                      InputCase{"nul", InputKind::Nul, 0},
                      InputCase{"no_handle", InputKind::NoHandle, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A standard output that is full and never read: a writer of ours waits on
// it until the reader goes, which ends that writer's wait.
constexpr DWORD FILLER_BYTES = 1 << 20;
struct FullPipe {
  OwnedHandle reader;
  OwnedHandle writer;
  std::thread filler;
  ~FullPipe() {
    reader.reset();
    if (filler.joinable()) filler.join();
  }
};

// An agent that never drains standard output: the pipe is full and a writer
// of ours already waits on it. The decision's write cannot finish, yet the
// run ends with status 0 once its decision wait is up: SHORT_DECISION_WAIT
// (quillvane-hook-test), or the shipped relay's own 110 s.
class StandardOutputTest : public ::testing::TestWithParam<bool> {};

TEST_P(StandardOutputTest, FullPipeEndsTheRunAtItsWait) {
  const bool short_wait = GetParam();
  testing::EnvironmentGuard guard({testing::DECISION_WAIT_VARIABLE});
  std::chrono::seconds wait = DECISION_WAIT;
  if (short_wait) {
    wait = testing::SHORT_DECISION_WAIT;
    testing::set_environment(testing::DECISION_WAIT_VARIABLE,
                             std::to_string(std::chrono::milliseconds(wait).count()));
  }
  testing::TestEndpoint endpoint = testing::make_test_endpoint();
  auto server = testing::start_test_server(endpoint, [] {
    testing::ServerScript script;
    script.replies = {"allow\n"};
    return script;
  }());
  ASSERT_TRUE(server);
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  FullPipe output;
  ASSERT_TRUE(CreatePipe(&output.reader.handle, &output.writer.handle, &inherit, 4096));
  SetHandleInformation(output.reader.handle, HANDLE_FLAG_INHERIT, 0);
  // Fills the pipe and then waits in its write until the reader goes.
  output.filler = std::thread([handle = output.writer.handle] {
    const std::string block(FILLER_BYTES, 'o');
    DWORD written = 0;
    WriteFile(handle, block.data(), static_cast<DWORD>(block.size()), &written, nullptr);
  });
  // The relay starts once the filler's write holds the pipe.
  ASSERT_TRUE(wait_for_data(output.reader.handle, 1))
      << "the filler's write never reached the pipe";
  Input event_input;
  ASSERT_TRUE(make_input(InputKind::File, testing::PERMISSION_EVENT, event_input));
  auto running = std::async(std::launch::async, [&] {
    return run_relay(event_input.child_end.handle, output.writer.handle, "",
                     wait + std::chrono::seconds(40),
                     short_wait ? "quillvane-hook-test" : "quillvane-hook");
  });
  // The decision's write waits behind the filler's: the run got its answer and
  // is held by the pipe. The application and the endpoint, which other tests
  // are waiting for, are done with then.
  bool decision_waits = wait_for_data(output.reader.handle, FILLER_BYTES + 1);
  testing::ServerLog log = testing::stop_test_server(std::move(server));
  endpoint = testing::TestEndpoint();
  RawRun run = running.get();

  EXPECT_TRUE(decision_waits) << "the relay never wrote its decision";
  EXPECT_TRUE(run.ended) << "still running after " << run.elapsed.count() << " ms";
  EXPECT_EQ(run.exit_code, 0u);
  // Until the wait is up and no longer: room for a loaded machine, so only a hang goes past it.
  EXPECT_GE(run.elapsed, wait);
  EXPECT_LT(run.elapsed, wait + std::chrono::seconds(30));
  ASSERT_TRUE(log.connected) << "the relay never reached the application";
  EXPECT_EQ(testing::string_member(log.received, "hook_event_name"), "PermissionRequest");
  RecordProperty("elapsed_ms", static_cast<int>(run.elapsed.count()));
}

INSTANTIATE_TEST_SUITE_P(Waits, StandardOutputTest, ::testing::Values(true, false),
                         [](const auto& info) {
                           return std::string(info.param ? "short_wait" : "wait_110_s");
                         });

}  // namespace
}  // namespace quillvane
