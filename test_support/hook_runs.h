#pragma once
// Helpers for tests that run the built relay and listener as processes.

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "test_support/decision_lines.h"
#include "test_support/process.h"
#include "test_support/test_server.h"

namespace quillvane::testing {

// The bound on a relay run that must not wait for a decision: far below the
// 110 s a decision is awaited, and generous, because a process under wine on
// a busy machine can stall for many seconds. It catches a run that hangs or
// waits out the decision, nothing finer.
inline constexpr std::chrono::seconds ENDS_LONG_BEFORE_DECISION_WAIT{60};

// A Claude Code permission request for a shell command.
inline const std::string PERMISSION_EVENT =
    R"({"session_id":"9f1c2e4a","transcript_path":"/home/dev/.claude/projects/demo/9f1c2e4a.jsonl",)"
    R"("cwd":"/home/dev/demo","permission_mode":"default","hook_event_name":"PermissionRequest",)"
    R"("tool_name":"Bash","tool_input":{"command":"rm -rf build && cmake --preset native",)"
    R"("description":"Rebuild from scratch"}})";

// A run of the relay that finds `endpoint`, with `input` on its standard input.
ProcessSpec relay_run(const TestEndpoint& endpoint, std::string input,
                      std::vector<std::string> arguments = {});

// The test build of the relay (quillvane-hook-test) takes its decision wait
// from this variable, in milliseconds; the relay that ships has no such
// setting.
inline constexpr const char* DECISION_WAIT_VARIABLE = "QUILLVANE_TEST_DECISION_WAIT_MS";

// The decision wait for tests that need it to run out, not its length: far
// below 110 s, yet long enough for the exchange with the application to end
// first even under wine on a loaded machine, so a run still gets its answer.
inline constexpr std::chrono::seconds SHORT_DECISION_WAIT{10};

// Turns a relay run into one of quillvane-hook-test with SHORT_DECISION_WAIT.
void use_short_decision_wait(ProcessSpec& relay);

// A run of the listener with `arguments`, in the foreground.
ProcessSpec listener_run(const TestEndpoint& endpoint, std::vector<std::string> arguments);

// A fresh directory, removed with its contents at the end of its scope.
struct ScratchDirectory {
  std::string path;
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  std::string file(const std::string& name) const;
};

// The content of `path` once it exists; absent after `timeout`.
std::optional<std::string> wait_for_file(const std::string& path,
                                         std::chrono::milliseconds timeout);

// quillvane-listen running in the background until it ends by itself (give it
// --once or --count) or its timeout.
struct RunningListener {
  std::future<ProcessResult> result;
  std::string endpoint;  // from its ready file
  int process_id = 0;    // from its ready file
};

// Starts the listener with `arguments` (plus --ready-file) and waits until it
// serves; absent when it ends or does not get ready within a minute (then
// `failed` holds how it ended).
std::optional<RunningListener> start_listener(const TestEndpoint& endpoint,
                                              std::vector<std::string> arguments,
                                              const ScratchDirectory& scratch,
                                              ProcessResult* failed = nullptr,
                                              std::string input = "");

// The lines of `text`, without their LF.
std::vector<std::string> lines_of(const std::string& text);

// The string member `key` of a JSON object line; "(not a JSON object)" or
// "(missing)" when there is none.
std::string string_member(const std::string& line, std::string_view key);

}  // namespace quillvane::testing
