// The hook commands as sh itself reads them (Claude Code on Windows runs them
// in Git Bash, which splits words the same way).

#include <gtest/gtest.h>

#include "agents/hook_command.h"
#include "path_cases.h"
#include "test_support/process.h"

namespace quillvane {
namespace {

TEST(HookCommandPosix, ShReadsBackTheRelayPathAndItsArguments) {
  struct Setting {
    HookAgent agent;
    HookPlatform platform;
    const std::vector<testing::PathCase>* paths;
    std::string arguments;
  };
  const Setting settings[] = {
      {HookAgent::Claude, HookPlatform::Posix, &testing::POSIX_PATHS, "[PreToolUse]\n"},
      {HookAgent::Codex, HookPlatform::Posix, &testing::POSIX_PATHS, "[PreToolUse]\n[codex]\n"},
      {HookAgent::Claude, HookPlatform::Windows, &testing::WINDOWS_PATHS, "[PreToolUse]\n"},
  };
  for (const Setting& setting : settings) {
    for (const testing::PathCase& c : *setting.paths) {
      const std::string command =
          hook_command(setting.agent, setting.platform, c.path, "PreToolUse");
      SCOPED_TRACE(::testing::Message() << "path case at line " << c.line << ": " << command);
      // printf stands in for the relay: it prints each word it was given.
      testing::ProcessSpec shell;
      shell.program = "/bin/sh";
      shell.arguments = {"-c", "printf '[%s]\\n' " + command};
      testing::ProcessResult result = testing::run_process(shell);
      EXPECT_EQ(result.exit_code, 0) << result.err;
      EXPECT_EQ(result.out, "[" + c.path + "]\n" + setting.arguments) << result.err;
    }
  }
}

}  // namespace
}  // namespace quillvane
