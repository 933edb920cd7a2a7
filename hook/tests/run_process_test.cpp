// The built relay as the agent runs it, with the application absent: every
// input must end the run quietly (no output at all, status 0) and promptly.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "test_support/hook_runs.h"
#include "test_support/process.h"
#include "test_support/test_server.h"

namespace quillvane {
namespace {

using testing::ProcessResult;
using testing::ProcessSpec;

// An endpoint of the tests' own that nothing serves: on Linux a fresh runtime
// directory; on Windows the user's pipe name, held against the tests that do
// serve it, so no other test's server can take the relay's events.
class AbsentApplication {
 public:
  ProcessSpec relay(std::string input, std::vector<std::string> arguments = {}) const {
    return testing::relay_run(endpoint_, std::move(input), std::move(arguments));
  }

 private:
  testing::TestEndpoint endpoint_ = testing::make_test_endpoint();
};

void expect_quiet_end(const ProcessResult& result) {
  ASSERT_TRUE(result.started);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_LT(result.elapsed, testing::ENDS_LONG_BEFORE_DECISION_WAIT);
}

std::string large_event() {
  std::string text(4 << 20, 'x');  // well beyond any pipe buffer, so both ends must keep moving
  return R"({"hook_event_name":"PostToolUse","tool_response":{"stdout":")" + text +
         R"("},"prompt":")" + text + R"("})";
}

struct QuietCase {
  int line;
  const char* name;
  std::string input;
  std::vector<std::string> arguments;
};

std::vector<QuietCase> quiet_cases() {
  const std::string event = R"({"hook_event_name":"Stop","session_id":"s-1","cwd":"/work"})";
  return {
      {__LINE__, "empty input", "", {}},
      {__LINE__, "only a byte order mark", "\xEF\xBB\xBF", {}},
      {__LINE__, "byte order mark and object", "\xEF\xBB\xBF{\"a\":1}", {}},
      {__LINE__, "two bytes of a byte order mark", "\xEF\xBB", {}},
      {__LINE__, "array", "[]", {}},
      {__LINE__, "string", "\"s\"", {}},
      {__LINE__, "number", "1", {}},
      {__LINE__, "true", "true", {}},
      {__LINE__, "false", "false", {}},
      {__LINE__, "null", "null", {}},
      {__LINE__, "invalid JSON", "{\"a\":", {}},
      {__LINE__, "trailing garbage", "{\"a\":1} x", {}},
      {__LINE__, "ordinary event", event, {}},
      {__LINE__, "ordinary event, CR LF and space around", " \r\n" + event + "\r\n", {}},
      {__LINE__,
       "permission request from codex",
       R"({"hook_event_name":"PermissionRequest","tool_name":"Bash"})",
       {"PermissionRequest", "codex"}},
      // The decision is awaited, but an absent application answers at once.
      {__LINE__,
       "permission request from claude",
       R"({"hook_event_name":"PermissionRequest","tool_name":"Bash"})",
       {"PermissionRequest"}},
      {__LINE__, "lower-case permissionrequest", R"({"hook_event_name":"permissionrequest"})", {}},
      {__LINE__,
       "event name from a non-ASCII argument",
       "{}",
       {"N\xC3\xA4"
        "chster Schritt \xE2\x9C\x93 \xE6\x97\xA5\xE6\x9C\xAC",
        "claude"}},
      {__LINE__,
       "arguments with spaces, quotes and backslashes",
       "{}",
       {"Stop \"now\"", "C:\\dir with space\\", "\\\\\"", ""}},
      {__LINE__, "large event", large_event(), {"PostToolUse"}},
  };
}

TEST(RunProcessTest, EndsQuietlyWithoutTheApplication) {
  AbsentApplication application;
  for (const QuietCase& c : quiet_cases()) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line << ": " << c.name);
    expect_quiet_end(testing::run_process(application.relay(c.input, c.arguments)));
  }
}

TEST(RunProcessTest, EndsQuietlyInAnotherWorkingDirectory) {
  AbsentApplication application;
  testing::ScratchDirectory scratch;
  // No "cwd" in the event: the relay reads its own directory.
  ProcessSpec child = application.relay(R"({"hook_event_name":"Stop"})");
  child.working_directory = scratch.path;
  expect_quiet_end(testing::run_process(child));
}

#ifndef _WIN32
// Standard input that is not a pipe: closed outright (reads fail with EBADF),
// a regular file (sized up front) and /dev/null.
TEST(RunProcessTest, EndsQuietlyWithOtherKindsOfStandardInput) {
  AbsentApplication application;
  testing::ScratchDirectory scratch;
  const std::string event_file = scratch.file("event.json");
  std::ofstream(event_file) << R"({"hook_event_name":"Stop","session_id":"s-1"})";
  const std::string relay = testing::built_executable("quillvane-hook");
  struct ShellCase {
    int line;
    std::string redirect;
  };
  const ShellCase cases[] = {
      {__LINE__, "<&-"},
      {__LINE__, "<'" + event_file + "'"},
      {__LINE__, "</dev/null"},
  };
  for (const ShellCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line << ": " << c.redirect);
    ProcessSpec child = application.relay("");
    child.program = "/bin/sh";
    child.arguments = {"-c", "exec \"$0\" Stop " + c.redirect, relay};
    expect_quiet_end(testing::run_process(child));
  }
}
#endif

}  // namespace
}  // namespace quillvane
