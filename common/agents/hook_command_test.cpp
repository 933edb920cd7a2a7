// The hook commands, read back with the word rules of the shell that runs
// them: whatever the install path holds, the shell must start the relay at
// that path with the event name (and "codex") as its arguments.

#include "agents/hook_command.h"

#include <gtest/gtest.h>

#include "event/waits.h"
#include "path_cases.h"
#include "shell_words.h"

namespace quillvane {
namespace {

using testing::cmd_words;
using testing::posix_words;
using testing::powershell_words;
using Words = std::optional<std::vector<std::string>>;

Words expected_words(HookAgent agent, const std::string& path) {
  std::vector<std::string> words = {path, "PreToolUse"};
  if (agent == HookAgent::Codex) words.push_back("codex");
  return words;
}

TEST(HookCommand, ShellsReadBackTheRelayPathAndItsArguments) {
  struct Setting {
    const char* name;
    HookAgent agent;
    HookPlatform platform;
    const std::vector<testing::PathCase>* paths;
    Words (*read)(std::string_view);
  };
  const Setting settings[] = {
      {"Claude Code on Linux (sh)", HookAgent::Claude, HookPlatform::Posix, &testing::POSIX_PATHS,
       [](std::string_view c) { return posix_words(c); }},
      {"Codex on Linux (sh)", HookAgent::Codex, HookPlatform::Posix, &testing::POSIX_PATHS,
       [](std::string_view c) { return posix_words(c); }},
      {"Claude Code on Windows (Git Bash)", HookAgent::Claude, HookPlatform::Windows,
       &testing::WINDOWS_PATHS, [](std::string_view c) { return posix_words(c); }},
      {"Codex on Windows (PowerShell)", HookAgent::Codex, HookPlatform::Windows,
       &testing::WINDOWS_PATHS, [](std::string_view c) { return powershell_words(c); }},
  };
  for (const Setting& setting : settings) {
    for (const testing::PathCase& c : *setting.paths) {
      SCOPED_TRACE(::testing::Message() << setting.name << ", path case at line " << c.line);
      const std::string command =
          hook_command(setting.agent, setting.platform, c.path, "PreToolUse");
      SCOPED_TRACE(command);
      EXPECT_EQ(setting.read(command), expected_words(setting.agent, c.path));
      EXPECT_EQ(command_program(command, hook_shell(setting.agent, setting.platform)), c.path);
      EXPECT_TRUE(runs_a_program(command, hook_shell(setting.agent, setting.platform)));
      // Where Codex falls back to cmd.exe: a command without PowerShell's call
      // operator must read the same there.
      if (setting.agent == HookAgent::Codex && setting.platform == HookPlatform::Windows &&
          command.rfind("& ", 0) != 0) {
        EXPECT_EQ(cmd_words(command), expected_words(setting.agent, c.path));
      }
    }
  }
}

// Only the paths that need it are quoted; a plain Windows path stays a form
// both PowerShell and cmd.exe run.
TEST(HookCommand, PlainPathsStayBare) {
  struct Case {
    int line;
    HookAgent agent;
    HookPlatform platform;
    std::string path;
    std::string expected;
  };
  const Case cases[] = {
      {__LINE__, HookAgent::Claude, HookPlatform::Posix, "/usr/local/bin/quillvane-hook",
       "/usr/local/bin/quillvane-hook PreToolUse"},
      {__LINE__, HookAgent::Codex, HookPlatform::Windows, "C:\\Tools\\quillvane-hook.exe",
       "C:\\Tools\\quillvane-hook.exe PreToolUse codex"},
      {__LINE__, HookAgent::Codex, HookPlatform::Windows,
       "C:\\Program Files\\QuillVane\\quillvane-hook.exe",
       "& 'C:\\Program Files\\QuillVane\\quillvane-hook.exe' PreToolUse codex"},
      {__LINE__, HookAgent::Claude, HookPlatform::Windows,
       "C:\\Program Files\\QuillVane\\quillvane-hook.exe",
       "'C:\\Program Files\\QuillVane\\quillvane-hook.exe' PreToolUse"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
    EXPECT_EQ(hook_command(c.agent, c.platform, c.path, "PreToolUse"), c.expected);
  }
}

// The forms earlier versions and the README wrote are still recognised as
// the relay's, so that install replaces them and uninstall removes them; and
// check knows which of them PowerShell would not run at all.
TEST(HookCommand, RelayProgramIsFoundInEveryWrittenForm) {
  struct Case {
    int line;
    std::string command;
    bool relay;
    bool powershell_runs;
  };
  const Case cases[] = {
      {__LINE__, "/usr/bin/quillvane-hook Stop", true, true},
      {__LINE__, "'/opt/Quill Vane/quillvane-hook' Stop", true, false},
      {__LINE__, "\"C:\\Program Files\\QuillVane\\quillvane-hook.exe\" Stop codex", true, false},
      {__LINE__, "& 'C:\\Program Files\\QuillVane\\quillvane-hook.exe' Stop codex", true, true},
      {__LINE__, "C:\\QUILLVANE\\QUILLVANE-HOOK.EXE Stop", true, true},
      {__LINE__,
       "\xE2\x80\x98"
       "C:\\x\\quillvane-hook.exe\xE2\x80\x99 Stop",
       true, false},
      {__LINE__, "/usr/bin/quillvane-hooks Stop", false, true},
      {__LINE__, "notify-send quillvane-hook", false, true},
      {__LINE__, "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line << ": " << c.command);
    bool found = false;
    for (HookShell shell : {HookShell::Posix, HookShell::PowerShell}) {
      std::optional<std::string> program = command_program(c.command, shell);
      found = found || (program && is_relay_program(*program));
    }
    EXPECT_EQ(found, c.relay);
    EXPECT_EQ(runs_a_program(c.command, HookShell::PowerShell), c.powershell_runs);
    EXPECT_TRUE(runs_a_program(c.command, HookShell::Posix));
  }
}

TEST(HookCommand, ClaudeCodesPlaceholdersAreFound) {
  struct Case {
    int line;
    std::string path;
    std::string placeholder;
  };
  const Case cases[] = {
      {__LINE__, "/opt/QV ${CLAUDE_PROJECT_DIR}/quillvane-hook", "${CLAUDE_PROJECT_DIR}"},
      {__LINE__, "C:\\${CLAUDE_PLUGIN_ROOT}\\quillvane-hook.exe", "${CLAUDE_PLUGIN_ROOT}"},
      {__LINE__, "/a/${CLAUDE_PLUGIN_DATA}/${CLAUDE_PROJECT_DIR}/quillvane-hook",
       "${CLAUDE_PLUGIN_DATA}"},
      // Claude Code leaves these as they are (seen with 2.1.358).
      {__LINE__, "/home/dev/${HOME} ${PWD} $CLAUDE_PROJECT_DIR/quillvane-hook", ""},
      {__LINE__, "/opt/${CLAUDE_PROJECT_DIR/quillvane-hook", ""},
      {__LINE__, "/opt/${claude_project_dir}/quillvane-hook", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(claude_placeholder(c.path), c.placeholder);
  }
}

// What install writes now comes first; the form earlier versions wrote on
// Windows (the path in double quotes) follow, so that their entries stay the relay's.
TEST(HookCommand, FormsAreTheCurrentOneAndTheOlderOne) {
  struct Case {
    int line;
    HookAgent agent;
    HookPlatform platform;
    std::string path;
    std::vector<std::string> expected;
  };
  const std::string spaced = "C:\\Program Files\\Ann's Tools\\quillvane-hook.exe";
  const Case cases[] = {
      {__LINE__,
       HookAgent::Claude,
       HookPlatform::Posix,
       "/opt/q/quillvane-hook",
       {"/opt/q/quillvane-hook Stop"}},
      {__LINE__,
       HookAgent::Codex,
       HookPlatform::Windows,
       "C:\\Tools\\quillvane-hook.exe",
       {"C:\\Tools\\quillvane-hook.exe Stop codex",
        "\"C:\\Tools\\quillvane-hook.exe\" Stop codex"}},
      {__LINE__,
       HookAgent::Codex,
       HookPlatform::Windows,
       spaced,
       {"& 'C:\\Program Files\\Ann''s Tools\\quillvane-hook.exe' Stop codex",
        "\"" + spaced + "\" Stop codex"}},
      {__LINE__,
       HookAgent::Claude,
       HookPlatform::Windows,
       spaced,
       {"'C:\\Program Files\\Ann'\\''s Tools\\quillvane-hook.exe' Stop",
        "\"" + spaced + "\" Stop"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
    EXPECT_EQ(hook_command_forms(c.agent, c.platform, c.path, "Stop"), c.expected);
  }
}

TEST(HookCommand, PermissionRequestOutwaitsTheRelay) {
  for (const HookEvent& event : hook_events(HookAgent::Claude)) {
    if (event.name == "PermissionRequest") {
      EXPECT_GT(std::chrono::seconds(event.timeout_seconds), DECISION_WAIT);
    }
  }
}

}  // namespace
}  // namespace quillvane
