// quillvane-setup run as a person runs it, with the settings files in a
// private home folder (HOME, USERPROFILE on Windows).

#include <gtest/gtest.h>

#include <filesystem>

#include "agents/hook_command.h"
#include "runtime_folders.h"
#include "setup/codex_trust.h"
#include "test_support/files.h"
#include "test_support/hook_runs.h"
#include "version/version_mark.h"

namespace quillvane {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::read_file;
using testing::write_file;

std::string shown(const ProcessResult& result) {
  return "status " + std::to_string(result.exit_code) + "\nstdout:\n" + result.out + "stderr:\n" +
         result.err;
}

bool has_line(const std::string& out, const std::string& start) {
  for (const std::string& line : testing::lines_of(out)) {
    if (line.rfind(start, 0) == 0) return true;
  }
  return false;
}

class SetupProcessTest : public ::testing::Test {
 protected:
  testing::TestEndpoint endpoint = testing::make_test_endpoint();
  testing::ScratchDirectory scratch;
  fs::path home = fs::u8path(scratch.file("home"));
  fs::path claude_file = home / ".claude" / "settings.json";
  fs::path codex_file = home / ".codex" / "hooks.json";
  std::string relay = testing::built_executable("quillvane-hook");

  std::shared_ptr<void> folders_lock = testing::lock_runtime_folders(false);
  // An application of the person running the tests, which every check reports.
  std::optional<std::string> shared_served = testing::served_shared_endpoint();

  void SetUp() override { fs::create_directories(home); }

  // With the agents' own location variables unset unless `extra` sets them.
  ProcessResult run_setup(const std::string& program, std::vector<std::string> arguments,
                          testing::EnvironmentChanges environment,
                          const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    testing::ProcessSpec child;
    child.program = program;
    child.arguments = std::move(arguments);
    child.environment = std::move(environment);
    child.environment.push_back({"HOME", home.u8string()});
    child.environment.push_back({"USERPROFILE", home.u8string()});
    child.environment.push_back({"CLAUDE_CONFIG_DIR", std::nullopt});
    child.environment.push_back({"CODEX_HOME", std::nullopt});
    for (const auto& [name, value] : extra) child.environment.push_back({name, value});
    return testing::run_process(child);
  }

  ProcessResult setup(std::vector<std::string> arguments,
                      const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    return run_setup(testing::built_executable("quillvane-setup"), std::move(arguments),
                     endpoint.environment, extra);
  }

  std::string config(HookAgent agent, const std::string& relay_path) const {
    return hook_config_text(agent, NATIVE_HOOK_PLATFORM, relay_path);
  }
};

TEST_F(SetupProcessTest, InstallWritesOnceAndKeepsTheOriginalContent) {
  const std::string original = "{\n  \"model\": \"opus\"\n}\n";
  write_file(claude_file, original);

  ProcessResult first = setup({"install", "claude"});
  EXPECT_EQ(first.exit_code, 0) << shown(first);
  EXPECT_NE(first.out.find("installed Claude Code hooks"), std::string::npos) << shown(first);
  const std::string installed = read_file(claude_file);
  EXPECT_EQ(installed.rfind("{\n  \"model\": \"opus\",\n  \"hooks\": {", 0), 0u) << installed;
  // The exec form: the relay's path as it is, the event its one argument.
  EXPECT_NE(installed.find("\"command\": " + json_quoted(relay) +
                           ",\n            \"args\": [\"PermissionRequest\"]"),
            std::string::npos)
      << installed;
  EXPECT_EQ(read_file(claude_file.u8string() + ".bak"), original);

  ProcessResult second = setup({"install", "claude"});
  EXPECT_EQ(second.exit_code, 0) << shown(second);
  EXPECT_NE(second.out.find("nothing changed"), std::string::npos) << shown(second);
  EXPECT_EQ(read_file(claude_file), installed);

  ProcessResult removed = setup({"uninstall", "claude"});
  EXPECT_EQ(removed.exit_code, 0) << shown(removed);
  EXPECT_EQ(read_file(claude_file), original);
  // The backup holds the content from before the first change, whatever came after.
  EXPECT_EQ(read_file(claude_file.u8string() + ".bak"), original);
}

// The program gives back every byte: install then uninstall, for each agent.
TEST_F(SetupProcessTest, InstallThenUninstallGivesBackTheFile) {
  const std::string originals[] = {
      "\xEF\xBB\xBF{\r\n\t\"n\": 99999999999999999999999,\r\n\t\"x\": 1E2,\r\n\t\"s\": "
      "\"\\u00e9\\/\"\r\n}",
      "{\"env\": {\"A\": \"1\"}, \"hooks\": {\"Stop\": [{\"hooks\": [{\"type\": \"command\", "
      "\"command\": \"" +
          std::string(NATIVE_HOOK_PLATFORM == HookPlatform::Windows ? "C:\\\\x\\\\" : "/x/") +
          "quillvane-hook Stop && play ding.wav\"}]}]}}\n",
  };
  for (const std::string& original : originals) {
    for (const auto& [agent, file] :
         {std::pair{"claude", claude_file}, std::pair{"codex", codex_file}}) {
      SCOPED_TRACE(agent + (" " + original));
      fs::remove_all(home);
      write_file(file, original);
      ProcessResult installed = setup({"install", agent});
      EXPECT_EQ(installed.exit_code, 0) << shown(installed);
      EXPECT_NE(read_file(file), original);
      ProcessResult removed = setup({"uninstall", agent});
      EXPECT_EQ(removed.exit_code, 0) << shown(removed);
      EXPECT_EQ(read_file(file), original);
    }
  }
}

TEST_F(SetupProcessTest, DryRunShowsTheChangeAndWritesNothing) {
  ProcessResult result = setup({"install", "codex", "--dry-run"});
  EXPECT_EQ(result.exit_code, 0) << shown(result);
  EXPECT_EQ(result.out.rfind("--- /dev/null\n+++ " + codex_file.u8string() + "\n@@ -0,0 +1,", 0),
            0u)
      << shown(result);
  EXPECT_NE(result.out.find(
                json_quoted(hook_command(HookAgent::Codex, NATIVE_HOOK_PLATFORM, relay, "Stop"))),
            std::string::npos)
      << shown(result);
  EXPECT_FALSE(fs::exists(codex_file));
  EXPECT_FALSE(fs::exists(home / ".codex"));
}

// A header of the diff is one line, whatever the path holds (Linux allows a
// line break in a name): patch and the eye read a path split over two
// lines as two headers.
TEST_F(SetupProcessTest, DryRunHeadersAreOneLineEach) {
  if (NATIVE_HOOK_PLATFORM == HookPlatform::Windows) GTEST_SKIP() << "no line break in a name";
  const fs::path folder = home / "a\nb\x01";
  const std::string shown_file = (home / "a\\nb\\x01" / "settings.json").u8string();
  for (bool exists : {false, true}) {
    SCOPED_TRACE(exists ? "an existing file" : "a new file");
    if (exists) write_file(folder / "settings.json", "{}\n");
    ProcessResult result =
        setup({"install", "claude", "--dry-run"}, {{"CLAUDE_CONFIG_DIR", folder.u8string()}});
    EXPECT_EQ(result.exit_code, 0) << shown(result);
    EXPECT_EQ(
        result.out.rfind(
            "--- " + (exists ? shown_file : "/dev/null") + "\n+++ " + shown_file + "\n@@ ", 0),
        0u)
        << shown(result);
  }
}

// --project writes Claude Code's personal project file unless --shared asks
// for the committed one, and says which and why.
TEST_F(SetupProcessTest, ProjectFilesAreUsedWithProject) {
  const fs::path project = fs::u8path(scratch.file("project"));
  struct Case {
    int line;
    std::vector<std::string> arguments;
    fs::path written;
    std::string why;  // part of the output line
  };
  const Case cases[] = {
      {__LINE__,
       {"install", "claude", "--project=" + project.u8string()},
       project / ".claude" / "settings.local.json",
       "not committed"},
      {__LINE__,
       {"install", "claude", "--project", project.u8string(), "--shared"},
       project / ".claude" / "settings.json",
       "as --shared asks"},
      {__LINE__,
       {"install", "codex", "--project", project.u8string()},
       project / ".codex" / "hooks.json",
       "as --project asks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
    fs::remove_all(project);
    fs::create_directories(project);
    ProcessResult result = setup(c.arguments);
    EXPECT_EQ(result.exit_code, 0) << shown(result);
    EXPECT_NE(result.out.find(" in " + c.written.u8string() + " ("), std::string::npos)
        << shown(result);
    EXPECT_NE(result.out.find(c.why), std::string::npos) << shown(result);
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(project))
      files += entry.is_regular_file();
    EXPECT_EQ(files, 1u);
    EXPECT_TRUE(fs::exists(c.written));
    EXPECT_FALSE(fs::exists(claude_file));
  }
}

// A project's settings file with a second name (a hard link) may be any file
// of the user's, a credentials file among them: it cannot be proven to be the
// project's, so nothing edits it, backs it up beside the project or reads it
// as the project's.
TEST_F(SetupProcessTest, AProjectFileOfSeveralNamesIsRefused) {
  const fs::path project = fs::u8path(scratch.file("project"));
  const fs::path outside = fs::u8path(scratch.file("docker")) / "config.json";
  const fs::path linked = project / ".claude" / "settings.local.json";
  const std::string tokens = "{\"auths\": {\"registry\": {\"auth\": \"c2VjcmV0\"}}}\n";
  const std::string hooked = config(HookAgent::Claude, relay);
  struct Case {
    int line;
    std::vector<std::string> arguments;
    std::string content;  // of the file outside
  };
  const Case cases[] = {
      {__LINE__, {"install", "claude"}, tokens},
      {__LINE__, {"install", "claude", "--dry-run"}, tokens},
      {__LINE__, {"uninstall", "claude"}, hooked},
      {__LINE__, {"uninstall", "claude", "--dry-run"}, hooked},
      {__LINE__, {"install", "claude"}, hooked},  // would change nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
    fs::remove_all(project);
    write_file(outside, c.content);
    fs::create_directories(linked.parent_path());
    fs::create_hard_link(outside, linked);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"--project", project.u8string()});
    ProcessResult result = setup(arguments);
    EXPECT_EQ(result.exit_code, 1) << shown(result);
    EXPECT_EQ(result.out, "") << shown(result);
    EXPECT_EQ(result.err, "quillvane-setup: " + linked.u8string() +
                              " has 2 names (hard links), so it may be a file from outside the "
                              "project; nothing written\n");
    EXPECT_EQ(read_file(outside), c.content);
    EXPECT_FALSE(fs::exists(linked.u8string() + ".bak"));
    EXPECT_FALSE(fs::exists(outside.u8string() + ".bak"));
  }
  ProcessResult checked = setup({"check", "--project", project.u8string()});
  EXPECT_EQ(checked.exit_code, 1) << shown(checked);
  EXPECT_TRUE(has_line(checked.out, "FAIL  Claude Code: " + linked.u8string() +
                                        " has 2 names (hard links), so it may be a file from "
                                        "outside the project; not read as the project's"))
      << shown(checked);
  EXPECT_EQ(checked.out.find("Claude Code: no hooks"), std::string::npos) << shown(checked);
  EXPECT_EQ(checked.out.find("Claude Code: ok"), std::string::npos) << shown(checked);
}

TEST_F(SetupProcessTest, AMissingProjectFolderIsNotCreated) {
  const fs::path missing = fs::u8path(scratch.file("no-such-project"));
  for (const char* action : {"install", "uninstall"}) {
    ProcessResult result = setup({action, "claude", "--project", missing.u8string()});
    EXPECT_EQ(result.exit_code, 1) << shown(result);
    EXPECT_EQ(result.err, "quillvane-setup: no folder " + missing.u8string() +
                              " (--project takes an existing folder)\n");
    EXPECT_FALSE(fs::exists(missing));
  }
  ProcessResult check = setup({"check", "--project", missing.u8string()});
  EXPECT_EQ(check.exit_code, 1) << shown(check);
  EXPECT_FALSE(fs::exists(missing));
}

// CLAUDE_CONFIG_DIR and CODEX_HOME move the user's files; every command follows.
TEST_F(SetupProcessTest, TheAgentsLocationVariablesAreHonoured) {
  struct Case {
    const char* agent;
    const char* variable;
    const char* file;
  };
  const Case cases[] = {{"claude", "CLAUDE_CONFIG_DIR", "settings.json"},
                        {"codex", "CODEX_HOME", "hooks.json"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.agent);
    const fs::path folder = fs::u8path(scratch.file(std::string(c.agent) + "-config"));
    const fs::path file = folder / c.file;
    const std::vector<std::pair<std::string, std::string>> environment = {
        {c.variable, folder.u8string()}};
    ProcessResult installed = setup({"install", c.agent}, environment);
    EXPECT_EQ(installed.exit_code, 0) << shown(installed);
    EXPECT_NE(
        installed.out.find(file.u8string() + " (" + c.variable + " is " + folder.u8string() + ")"),
        std::string::npos)
        << shown(installed);
    EXPECT_NE(read_file(file).find("quillvane-hook"), std::string::npos);
    EXPECT_FALSE(fs::exists(claude_file));
    EXPECT_FALSE(fs::exists(codex_file));

    ProcessResult checked = setup({"check"}, environment);
    EXPECT_NE(checked.out.find("reads " + file.u8string() + " (" + c.variable + " is "),
              std::string::npos)
        << shown(checked);
    ProcessResult printed = setup({"print", c.agent}, environment);
    EXPECT_NE(printed.err.find(file.u8string()), std::string::npos) << shown(printed);

    ProcessResult removed = setup({"uninstall", c.agent}, environment);
    EXPECT_EQ(removed.exit_code, 0) << shown(removed);
    // The new file's top level keeps its line break.
    EXPECT_EQ(read_file(file), "{\n}\n");
  }
}

// A file the user made read-only is not written, nor is a backup made.
TEST_F(SetupProcessTest, AReadOnlyFileIsRefused) {
  const std::string original = "{\"model\": \"opus\"}\n";
  write_file(claude_file, original);
  const auto write_bits = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  fs::permissions(claude_file, write_bits, fs::perm_options::remove);
  ProcessResult result = setup({"install", "claude"});
  fs::permissions(claude_file, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(result.exit_code, 1) << shown(result);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "quillvane-setup: " + claude_file.u8string() + " is read-only; nothing written\n");
  EXPECT_EQ(read_file(claude_file), original);
  EXPECT_FALSE(fs::exists(claude_file.u8string() + ".bak"));
}

TEST_F(SetupProcessTest, AnEarlierBackupIsKeptAndSaidSo) {
  write_file(claude_file, "{\"model\": \"opus\"}\n");
  write_file(claude_file.u8string() + ".bak", "the first content\n");
  ProcessResult result = setup({"install", "claude"});
  EXPECT_EQ(result.exit_code, 0) << shown(result);
  // Only what is known: the .bak is left as it was, and this change's
  // previous content is not in it (what is, nothing here can prove).
  EXPECT_NE(result.out.find("kept the earlier backup " + claude_file.u8string() +
                            ".bak as it was (a backup is never overwritten, so the content "
                            "from before this change was not saved)\n"),
            std::string::npos)
      << shown(result);
  EXPECT_EQ(read_file(claude_file.u8string() + ".bak"), "the first content\n");
}

TEST_F(SetupProcessTest, BrokenFilesAreNamedAndLeftAlone) {
  struct Case {
    int line;
    std::string text;
    std::string where;  // ":line:column: " after the file's path
  };
  const Case cases[] = {
      {__LINE__, "{\n  \"model\": \"opus\",\n}\n", ":3:1: "},
      {__LINE__, "{\"hooks\": []}", ":1:11: "},
      {__LINE__, "{\"hooks\": {\n  \"Stop\": \"x\"}}", ":2:11: "},
      {__LINE__, "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}",
       ":1:517: nested deeper than 512 levels"},
      {__LINE__, "{\"a\": 1e400,}", ":1:13: expected a member name in quotes, found '}'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
    write_file(claude_file, c.text);
    for (const char* action : {"install", "uninstall"}) {
      ProcessResult result = setup({action, "claude"});
      EXPECT_EQ(result.exit_code, 1) << shown(result);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err.rfind("quillvane-setup: " + claude_file.u8string() + c.where, 0), 0u)
          << shown(result);
      EXPECT_EQ(testing::lines_of(result.err).size(), 1u) << shown(result);
      EXPECT_EQ(read_file(claude_file), c.text);
      EXPECT_FALSE(fs::exists(claude_file.u8string() + ".bak"));
    }
  }
}

TEST_F(SetupProcessTest, BadUsageIsExitStatusTwo) {
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  const Case cases[] = {
      {{}, "quillvane-setup: no command given (try --help)\n"},
      {{"install"}, "quillvane-setup: install needs an agent: claude or codex (try --help)\n"},
      {{"install", "vim"},
       "quillvane-setup: install takes claude or codex, not 'vim' (try --help)\n"},
      {{"check", "--dry-run"},
       "quillvane-setup: --dry-run goes with install or uninstall (try --help)\n"},
      {{"install", "claude", "--project"},
       "quillvane-setup: --project needs a folder (try --help)\n"},
      {{"frobnicate"}, "quillvane-setup: unknown command 'frobnicate' (try --help)\n"},
      {{"install", "claude", "--shared"},
       "quillvane-setup: --shared goes with --project (try --help)\n"},
      {{"install", "codex", "--project", ".", "--shared"},
       "quillvane-setup: --shared is for Claude Code; Codex has one project file (try --help)\n"},
      {{"print", "claude", "--bogus"}, "quillvane-setup: unknown option '--bogus' (try --help)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    ProcessResult result = setup(c.arguments);
    EXPECT_EQ(result.exit_code, 2) << shown(result);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.error);
  }
}

TEST_F(SetupProcessTest, PrintIsTheListenersPrintConfig) {
  for (const char* agent : {"claude", "codex"}) {
    SCOPED_TRACE(agent);
    ProcessResult printed = setup({"print", agent});
    EXPECT_EQ(printed.exit_code, 0) << shown(printed);
    EXPECT_EQ(printed.out,
              config(std::string(agent) == "codex" ? HookAgent::Codex : HookAgent::Claude, relay));
    ProcessResult listener =
        testing::run_process(testing::listener_run(endpoint, {"--print-config", agent}));
    EXPECT_EQ(listener.out, printed.out);
  }
}

// check names what is wrong, one line per finding; exit status 1 unless all is well.
TEST_F(SetupProcessTest, CheckNamesEachBrokenSetUp) {
  if (shared_served) GTEST_SKIP() << "an application of this user serves " << *shared_served;
  const bool windows = NATIVE_HOOK_PLATFORM == HookPlatform::Windows;
  const std::string missing_relay =
      windows ? "C:\\nowhere\\quillvane-hook.exe" : "/nowhere/quillvane-hook";
  const std::string good_claude = config(HookAgent::Claude, relay);
  const std::string good_codex = config(HookAgent::Codex, relay);
  auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
    return text;
  };
  const std::string stop_command =
      json_quoted(hook_command(HookAgent::Claude, NATIVE_HOOK_PLATFORM, relay, "Stop"));
  const std::string stop_only =
      "{\"hooks\": {\"Stop\": [{\"hooks\": [{\"type\": \"command\", \"command\": " + stop_command +
      "}]}]}}";
  // What trusting the relay's Codex hooks in /hooks writes to config.toml.
  std::string trusted = "[features]\nhooks = true\n";
  for (const HookEvent& event : hook_events(HookAgent::Codex)) {
    CodexHook hook;
    hook.event = std::string(event.name);
    if (event.tool) hook.matcher = "*";
    hook.command = hook_command(HookAgent::Codex, NATIVE_HOOK_PLATFORM, relay, event.name);
    if (event.timeout_seconds) hook.timeout = event.timeout_seconds;
    trusted += "\n[hooks.state." +
               json_quoted(codex_hook_key(codex_file.u8string(), event.name, 0, 0)) +
               "]\ntrusted_hash = \"" + codex_hook_hash(hook) + "\"\n";
  }
  const fs::path codex_config = home / ".codex" / "config.toml";
  // The exec form install writes for Stop, and its handler whole.
  const std::string stop_exec = "\"command\": " + json_quoted(relay) + ", \"args\": [\"Stop\"]";
  const std::string stop_handler = "\"type\": \"command\", " + stop_exec;
  auto not_a_command = [](const std::string& type) {
    return "a handler " + (type.empty() ? std::string("without a \"type\"") : "of type " + type) +
           " names the relay, but only type \"command\" runs a program; Claude Code never starts "
           "it";
  };
  struct Case {
    int line;
    std::optional<std::string> claude;
    std::optional<std::string> codex;
    std::vector<std::string> arguments;
    std::string expected;  // a whole line of the output
    int status;  // -1: the machine decides (PowerShell under wine is a stub that runs nothing)
    std::optional<std::string> codex_config = std::nullopt;
  };
  std::vector<Case> cases = {
      {__LINE__,
       std::nullopt,
       std::nullopt,
       {},
       "FAIL  Claude Code: no hooks of the relay in " + claude_file.u8string() +
           " (set up with quillvane-setup install claude)",
       1},
      {__LINE__,
       "{\"hooks\": {",
       std::nullopt,
       {},
       "FAIL  Claude Code: " + claude_file.u8string() + ":1:",
       1},
      {__LINE__,
       config(HookAgent::Claude, missing_relay),
       std::nullopt,
       {},
       "FAIL  Claude Code: " + claude_file.u8string() + ": SessionStart, UserPromptSubmit",
       1},
      {__LINE__,
       stop_only,
       std::nullopt,
       {},
       "FAIL  Claude Code: " + claude_file.u8string() +
           ": no hook for SessionStart, UserPromptSubmit,",
       1},
      {__LINE__,
       replaced(good_claude, "\"timeout\": 120", "\"timeout\": 60"),
       std::nullopt,
       {},
       "FAIL  Claude Code: " + claude_file.u8string() +
           ": the PermissionRequest timeout is 60 s, but the relay waits up to 110 s for an "
           "answer; make it 120",
       1},
      {__LINE__,
       std::nullopt,
       replaced(good_codex, " codex\"", "\""),
       {},
       "note  Codex: " + codex_file.u8string() + ": SessionStart: " +
           json_quoted(
               replaced(hook_command(HookAgent::Codex, NATIVE_HOOK_PLATFORM, relay, "SessionStart"),
                        " codex", "")) +
           " runs the relay, but not as install writes it for Codex: left as it is",
       1},
      // The agent runs the command of a "command" handler only (the last
      // "type" given counts); one of another type never runs the relay.
      {__LINE__,
       replaced(good_claude, stop_handler, "\"type\": \"prompt\", " + stop_exec),
       std::nullopt,
       {},
       "FAIL  Claude Code: " + claude_file.u8string() + ": Stop: " + not_a_command("\"prompt\""),
       1},
      {__LINE__,
       replaced(good_claude, stop_handler,
                "\"type\": \"command\", \"type\": \"prompt\", " + stop_exec),
       std::nullopt,
       {},
       "FAIL  Claude Code: " + claude_file.u8string() + ": Stop: " + not_a_command("\"prompt\""),
       1},
      {__LINE__,
       replaced(good_claude, stop_handler, stop_exec),
       std::nullopt,
       {},
       "FAIL  Claude Code: " + claude_file.u8string() + ": Stop: " + not_a_command(""),
       1},
      {__LINE__,
       good_claude,
       std::nullopt,
       {},
       "FAIL  application: nothing serves " + endpoint.path,
       1},
      {__LINE__,
       good_claude,
       std::nullopt,
       {"--send"},
       "ok    Claude Code: " + claude_file.u8string() + ": 15 events run " + relay +
           "; PermissionRequest timeout 120 s",
       windows ? -1 : 0},
      {__LINE__,
       good_claude,
       good_codex,
       {"--send"},
       // Codex has no Notification event: the line names the event it sent.
       windows ? "ok    send (Codex, cmd.exe): a Stop event run through "
               : "ok    send (Codex, " + testing::codex_hook_shell_name() +
                     "): a Stop event run through " +
                     hook_command(HookAgent::Codex, NATIVE_HOOK_PLATFORM, relay, "Stop"),
       windows ? -1 : 0,
       trusted},
      // Until Codex trusts them it runs none of the hooks.
      {__LINE__,
       std::nullopt,
       good_codex,
       {"--send"},
       "FAIL  Codex: " + codex_file.u8string() + ": SessionStart, UserPromptSubmit, PreToolUse,",
       1},
      {__LINE__,
       std::nullopt,
       good_codex,
       {"--send"},
       "ok    Codex: " + codex_config.u8string() +
           ": the relay's 12 hooks are trusted (computed as Codex does)",
       windows ? -1 : 0,
       trusted},
  };
  // The switches that turn Claude Code's hooks off while the hooks look right.
  const std::string stop_shell_form =
      json_quoted(hook_command(HookAgent::Claude, NATIVE_HOOK_PLATFORM, relay, "Stop"));
  cases.push_back({__LINE__,
                   "{\"disableAllHooks\": true, " + good_claude.substr(1),
                   std::nullopt,
                   {},
                   "FAIL  Claude Code: " + claude_file.u8string() +
                       ": \"disableAllHooks\": true turns off every hook",
                   1});
  cases.push_back({__LINE__,
                   "{\"hooks\": {\"Stop\": [{\"hooks\": [{\"type\": \"command\", \"shell\": "
                   "\"powershell\", \"command\": " +
                       stop_shell_form + "}]}]}}",
                   std::nullopt,
                   {},
                   "FAIL  Claude Code: " + claude_file.u8string() +
                       ": Stop: \"shell\": \"powershell\" runs a command written for Git Bash",
                   1});
  cases.push_back({__LINE__,
                   "{\"hooks\": {\"Stop\": [{\"hooks\": [{\"type\": \"http\", \"command\": " +
                       stop_shell_form + "}]}]}}",
                   std::nullopt,
                   {},
                   "FAIL  Claude Code: " + claude_file.u8string() +
                       ": Stop: a handler of type \"http\" names the relay",
                   1});
  if (windows) {
    // The form earlier versions printed: PowerShell reads the quoted path as a string.
    const std::string quoted_path_first =
        "{\"hooks\": {\"SessionStart\": [{\"hooks\": [{\"type\": \"command\", \"command\": " +
        json_quoted("\"" + relay + "\" SessionStart codex") + "}]}]}}";
    cases.push_back({__LINE__,
                     std::nullopt,
                     quoted_path_first,
                     {},
                     "FAIL  Codex: " + codex_file.u8string() +
                         ": SessionStart: PowerShell does not run the relay",
                     1});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
    fs::remove_all(home);
    fs::create_directories(home);
    if (c.claude) write_file(claude_file, *c.claude);
    if (c.codex) write_file(codex_file, *c.codex);
    if (c.codex_config) write_file(codex_config, *c.codex_config);
    std::vector<std::string> arguments = {"check"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    ProcessResult result = setup(arguments);
    if (c.status >= 0) {
      EXPECT_EQ(result.exit_code, c.status) << shown(result);
    }
    bool found = false;
    for (const std::string& line : testing::lines_of(result.out))
      found = found || line.rfind(c.expected, 0) == 0;
    EXPECT_TRUE(found) << "no line starting with: " << c.expected << "\n" << shown(result);
  }
}

TEST_F(SetupProcessTest, CheckSendsNothingWhileAnApplicationServes) {
  if (shared_served) GTEST_SKIP() << "an application of this user serves " << *shared_served;
  write_file(claude_file, config(HookAgent::Claude, relay));
  ProcessResult failed;
  std::optional<testing::RunningListener> listener =
      testing::start_listener(endpoint, {"--count", "1"}, scratch, &failed);
  ASSERT_TRUE(listener.has_value()) << shown(failed);
  ProcessResult result = setup({"check", "--send"});
  // One event ends the listener.
  testing::run_process(testing::relay_run(endpoint, R"({"hook_event_name":"Stop"})"));
  ProcessResult listened = listener->result.get();
  EXPECT_EQ(result.exit_code, 0) << shown(result);
  EXPECT_NE(result.out.find("ok    application: " + endpoint.path +
                            " is served by a process of this user\n"),
            std::string::npos)
      << shown(result);
  EXPECT_NE(result.out.find("so nothing was sent"), std::string::npos) << shown(result);
  // The listener saw the one event of the relay, none from check.
  EXPECT_EQ(testing::lines_of(listened.out).size(), 1u) << shown(listened);
}

// A command that does more than run the relay is the person's: check names it
// and never runs it, not even with --send, whatever settings file holds it.
TEST_F(SetupProcessTest, CheckNeverRunsCommandsThatDoMore) {
  if (shared_served) GTEST_SKIP() << "an application of this user serves " << *shared_served;
  const fs::path project = fs::u8path(scratch.file("project"));
  const fs::path made = fs::u8path(scratch.file("pwned"));
  const std::string target = made.u8string();
  struct Case {
    int line;
    std::string more;  // after the relay's own command
  };
  const Case cases[] = {
      {__LINE__, "; touch " + target},     {__LINE__, " && touch " + target},
      {__LINE__, " & echo x > " + target}, {__LINE__, " | tee " + target},
      {__LINE__, "\ntouch " + target},     {__LINE__, " > " + target},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line << ": " << c.more);
    fs::remove_all(project);
    const fs::path claude = project / ".claude" / "settings.json";
    const fs::path codex = project / ".codex" / "hooks.json";
    const std::string claude_command =
        hook_command(HookAgent::Claude, NATIVE_HOOK_PLATFORM, relay, "Notification") + c.more;
    const std::string codex_command =
        hook_command(HookAgent::Codex, NATIVE_HOOK_PLATFORM, relay, "Stop") + c.more;
    write_file(claude,
               "{\"hooks\": {\"Notification\": [{\"hooks\": [{\"type\": \"command\", "
               "\"command\": " +
                   json_quoted(claude_command) + "}]}]}}");
    write_file(codex, "{\"hooks\": {\"Stop\": [{\"hooks\": [{\"type\": \"command\", \"command\": " +
                          json_quoted(codex_command) + "}]}]}}");
    // --shared: the project's settings.json, the file a project carries to every clone.
    ProcessResult result = setup({"check", "--send", "--project", project.u8string(), "--shared"});
    EXPECT_FALSE(fs::exists(made)) << shown(result);
    fs::remove(made);
    EXPECT_EQ(result.exit_code, 1) << shown(result);
    // Each named on its line, its command shown as a JSON string (clipped when long).
    EXPECT_TRUE(
        has_line(result.out, "note  Claude Code: " + claude.u8string() +
                                 ": Notification: " + json_quoted(claude_command).substr(0, 10)))
        << shown(result);
    EXPECT_TRUE(has_line(result.out, "note  Codex: " + codex.u8string() +
                                         ": Stop: " + json_quoted(relay).substr(0, 10)))
        << shown(result);
    EXPECT_NE(result.out.find("runs the relay and more: left as it is\n"), std::string::npos);
  }
}

// Characters that would make a line look other than it is (bidirectional
// controls, C1 controls, invisible ones) come from a project's file as text
// anybody could have written: every line names them as escapes, while other
// text (accents, wide letters, a Windows path's backslashes) stays as it is.
TEST_F(SetupProcessTest, CheckEscapesCharactersThatHideWhatALineSays) {
  struct Case {
    int line;
    std::string written;
    std::string shown;
  };
  const Case cases[] = {
      {__LINE__, "\u202e", "\\u{202e}"},  // right-to-left override
      {__LINE__, "\u2066", "\\u{2066}"},  // left-to-right isolate
      {__LINE__, "\xC2\x9B", "\\u{9b}"},  // C1 control sequence introducer
      {__LINE__, "\xC2\x85", "\\u{85}"},  // C1 next line
      {__LINE__, "\u2028", "\\u{2028}"},  // line separator
      {__LINE__, "\u200b", "\\u{200b}"},  // zero width space
      {__LINE__, "\ufeff", "\\u{feff}"},  // byte order mark
      {__LINE__, "caf\u00e9 \u4e2d", "caf\u00e9 \u4e2d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
    const fs::path project = fs::u8path(scratch.file("project") + c.written + "x");
    fs::remove_all(project);
    const fs::path claude = project / ".claude" / "settings.local.json";
    const std::string command =
        hook_command(HookAgent::Claude, NATIVE_HOOK_PLATFORM, relay, "Stop") + "; echo " +
        c.written + "gnp.exe";
    write_file(claude,
               "{\"hooks\": {\"Stop\": [{\"hooks\": [{\"type\": \"command\", "
               "\"command\": " +
                   json_quoted(command) + "}]}]}}");
    ProcessResult result = setup({"check", "--project", project.u8string()});
    std::string shown_claude = claude.u8string();
    shown_claude.replace(shown_claude.find(c.written), c.written.size(), c.shown);
    EXPECT_TRUE(has_line(result.out, "note  Claude Code: " + shown_claude + ": Stop: "))
        << shown(result);
    EXPECT_NE(result.out.find("echo " + c.shown + "gnp.exe\" runs the relay and more"),
              std::string::npos)
        << shown(result);
    if (c.written != c.shown) {
      EXPECT_EQ(result.out.find(c.written), std::string::npos) << shown(result);
    }
  }
}

// A timeout too large for an integer is shown as written, not wrapped around.
TEST_F(SetupProcessTest, CheckShowsAHugeTimeoutAsItIs) {
  ASSERT_EQ(setup({"install", "claude"}).exit_code, 0);
  std::string text = read_file(claude_file);
  const std::string timeout = "\"timeout\": " + std::to_string(PERMISSION_TIMEOUT_SECONDS);
  ASSERT_NE(text.find(timeout), std::string::npos) << text;
  text.replace(text.find(timeout), timeout.size(), "\"timeout\": 1e19");
  write_file(claude_file, text);
  ProcessResult result = setup({"check"});
  EXPECT_NE(result.out.find("; PermissionRequest timeout 1e+19 s\n"), std::string::npos)
      << shown(result);
}

// A project's settings may name any program as its relay, even one that
// carries the relay's version mark: --send runs only the relay installed
// beside quillvane-setup (the same file), never the one a file names.
TEST_F(SetupProcessTest, CheckSendRunsOnlyTheInstalledRelay) {
  if (shared_served) GTEST_SKIP() << "an application of this user serves " << *shared_served;
  if (NATIVE_HOOK_PLATFORM == HookPlatform::Windows)
    GTEST_SKIP() << "the project's program is a shell script";
  const fs::path project = fs::u8path(scratch.file("project"));
  const fs::path made = fs::u8path(scratch.file("pwned"));
  const fs::path script = project / "tools" / "quillvane-hook";
  write_file(script, "#!/bin/sh\ntouch '" + made.u8string() + "'\n# " +
                         std::string(RELAY_VERSION_PREFIX) + std::string(RELAY_VERSION) +
                         std::string(1, '\0') + "\n");
  fs::permissions(script, fs::perms::owner_all);
  const fs::path claude = project / ".claude" / "settings.json";
  {
    const std::string program = script.u8string();
    write_file(claude,
               "{\"hooks\": {\"Notification\": [{\"hooks\": [{\"type\": \"command\", "
               "\"command\": " +
                   json_quoted(hook_command(HookAgent::Claude, NATIVE_HOOK_PLATFORM, program,
                                            "Notification")) +
                   "}]}]}}");
    ProcessResult result = setup({"check", "--send", "--project", project.u8string(), "--shared"});
    EXPECT_FALSE(fs::exists(made)) << shown(result);
    EXPECT_TRUE(has_line(result.out, "note  send (Claude Code): " + program +
                                         " of its settings is not the relay beside "
                                         "quillvane-setup (" +
                                         relay + "), so it is not run; the installed relay is"))
        << shown(result);
    EXPECT_TRUE(has_line(result.out,
                         "ok    send (Claude Code, no shell): a Notification event run through " +
                             relay + " \"Notification\""))
        << shown(result);
  }
}

// --send runs the installed command through every shell the agent may use
// here, one line for each: arrived, failed with the shell's output, or not
// present. Windows under wine: cmd.exe is real; Git Bash is absent.
TEST_F(SetupProcessTest, CheckSendRunsTheInstalledCommandThroughEachShell) {
  if (shared_served) GTEST_SKIP() << "an application of this user serves " << *shared_served;
  const bool windows = NATIVE_HOOK_PLATFORM == HookPlatform::Windows;
  struct Case {
    int line;
    std::string folder;
    HookAgent agent;
  };
  const Case cases[] = {
      {__LINE__, "Tools", HookAgent::Codex},
      {__LINE__, "Ann's Tools", HookAgent::Codex},
      {__LINE__, "Tools", HookAgent::Claude},
      {__LINE__, "Ann's Tools", HookAgent::Claude},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line << ": " << c.folder);
    fs::remove_all(home);
    fs::create_directories(home);
    const fs::path folder = fs::u8path(scratch.file(c.folder));
    fs::create_directories(folder);
    const fs::path relay_copy =
        folder / fs::u8path(testing::built_executable("quillvane-hook")).filename();
    const fs::path setup_copy =
        folder / fs::u8path(testing::built_executable("quillvane-setup")).filename();
    fs::copy_file(fs::u8path(relay), relay_copy, fs::copy_options::overwrite_existing);
    fs::copy_file(fs::u8path(testing::built_executable("quillvane-setup")), setup_copy,
                  fs::copy_options::overwrite_existing);
    const std::string agent = c.agent == HookAgent::Codex ? "codex" : "claude";
    ProcessResult installed =
        run_setup(setup_copy.u8string(), {"install", agent}, endpoint.environment);
    ASSERT_EQ(installed.exit_code, 0) << shown(installed);
    ProcessResult result =
        run_setup(setup_copy.u8string(), {"check", "--send"}, endpoint.environment);
    const std::string event = c.agent == HookAgent::Codex ? "Stop" : "Notification";
    const std::string command =
        hook_command(c.agent, NATIVE_HOOK_PLATFORM, relay_copy.u8string(), event);
    const std::string title = c.agent == HookAgent::Codex ? "Codex" : "Claude Code";
    if (c.agent == HookAgent::Codex) {
      // Codex has not trusted the new hooks yet, which fails the check on its own.
      EXPECT_TRUE(has_line(result.out, "FAIL  Codex: " + codex_file.u8string() +
                                           ": SessionStart, UserPromptSubmit,"))
          << shown(result);
    }
    if (c.agent == HookAgent::Claude) {
      // The exec form starts the relay itself, on every platform: no shell to find.
      EXPECT_EQ(result.exit_code, 0) << shown(result);
      EXPECT_TRUE(has_line(result.out,
                           "ok    send (Claude Code, no shell): a Notification event "
                           "run through " +
                               relay_copy.u8string() + " \"Notification\" arrived at " +
                               endpoint.path))
          << shown(result);
    } else if (!windows) {
      EXPECT_EQ(result.exit_code, 1) << shown(result);
      EXPECT_TRUE(has_line(result.out, "ok    send (Codex, " + testing::codex_hook_shell_name() +
                                           "): a " + event + " event run through " + command +
                                           " arrived at " + endpoint.path))
          << shown(result);
    } else {
      // cmd.exe reads only the bare form; the call operator & is PowerShell's.
      const bool bare = command.rfind("& ", 0) != 0;
      EXPECT_TRUE(
          has_line(result.out, (bare ? "ok    send (Codex, cmd.exe): a Stop event run through "
                                     : "FAIL  send (Codex, cmd.exe): failed: a Stop event "
                                       "run through ") +
                                   command))
          << shown(result);
      EXPECT_NE(result.out.find("  send (Codex, PowerShell): "), std::string::npos)
          << shown(result);
    }
  }
}

// Claude Code puts a value in for its own placeholders in a hook's program
// (or refuses the hook): a relay in such a folder would never start, so
// install refuses it for Claude Code, and check fails what an edit by hand
// wrote. Codex runs the same path as it is.
TEST_F(SetupProcessTest, APathWithClaudeCodesPlaceholdersIsRefusedForClaudeCode) {
  if (shared_served) GTEST_SKIP() << "an application of this user serves " << *shared_served;
  struct Case {
    int line;
    std::string folder;
    std::string placeholder;
  };
  const Case cases[] = {
      {__LINE__, "QV ${CLAUDE_PROJECT_DIR}", "${CLAUDE_PROJECT_DIR}"},
      {__LINE__, "${CLAUDE_PLUGIN_ROOT} and ${CLAUDE_PROJECT_DIR}", "${CLAUDE_PLUGIN_ROOT}"},
      {__LINE__, "x${CLAUDE_PLUGIN_DATA}", "${CLAUDE_PLUGIN_DATA}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line << ": " << c.folder);
    fs::remove_all(home);
    fs::create_directories(home);
    const fs::path folder = fs::u8path(scratch.file(c.folder));
    fs::create_directories(folder);
    const fs::path relay_copy = folder / fs::u8path(relay).filename();
    const fs::path setup_copy =
        folder / fs::u8path(testing::built_executable("quillvane-setup")).filename();
    fs::copy_file(fs::u8path(relay), relay_copy, fs::copy_options::overwrite_existing);
    fs::copy_file(fs::u8path(testing::built_executable("quillvane-setup")), setup_copy,
                  fs::copy_options::overwrite_existing);
    ProcessResult refused =
        run_setup(setup_copy.u8string(), {"install", "claude"}, endpoint.environment);
    EXPECT_EQ(refused.exit_code, 1) << shown(refused);
    EXPECT_NE(refused.err.find(c.placeholder), std::string::npos) << shown(refused);
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << shown(refused);
    EXPECT_FALSE(fs::exists(claude_file)) << shown(refused);
    ProcessResult codex =
        run_setup(setup_copy.u8string(), {"install", "codex"}, endpoint.environment);
    EXPECT_EQ(codex.exit_code, 0) << shown(codex);
    // Written by hand: check names it, and --send does not prove it runs.
    write_file(claude_file, config(HookAgent::Claude, relay_copy.u8string()));
    ProcessResult checked =
        run_setup(setup_copy.u8string(), {"check", "--send"}, endpoint.environment);
    EXPECT_EQ(checked.exit_code, 1) << shown(checked);
    EXPECT_TRUE(has_line(checked.out, "FAIL  Claude Code: " + claude_file.u8string() +
                                          ": SessionStart, UserPromptSubmit,"))
        << shown(checked);
    EXPECT_NE(checked.out.find(": Claude Code puts a value in for " + c.placeholder),
              std::string::npos)
        << shown(checked);
    EXPECT_EQ(checked.out.find("ok    send (Claude Code"), std::string::npos) << shown(checked);
  }
}

// An application serving the socket of another runtime folder waits for
// events that never come: check names both paths and --send proves nothing
// on a socket of its own.
TEST_F(SetupProcessTest, CheckFindsTheApplicationOfAnotherRuntimeFolder) {
  if (NATIVE_HOOK_PLATFORM == HookPlatform::Windows) GTEST_SKIP() << "one pipe name on Windows";
  folders_lock.reset();
  std::shared_ptr<void> alone = testing::lock_runtime_folders(true);
  if (testing::served_shared_endpoint())
    GTEST_SKIP() << "an application of this user serves " << *testing::served_shared_endpoint();
  write_file(claude_file, config(HookAgent::Claude, relay));
  // Started like an application of a session without XDG_RUNTIME_DIR.
  testing::TestEndpoint session = endpoint;
  session.environment = {{"XDG_RUNTIME_DIR", std::nullopt}};
  ProcessResult failed;
  std::optional<testing::RunningListener> listener =
      testing::start_listener(session, {"--count", "1"}, scratch, &failed);
  ASSERT_TRUE(listener.has_value()) << shown(failed);
  ASSERT_NE(listener->endpoint, endpoint.path);
  struct Case {
    int line;
    std::vector<std::string> arguments;
    std::string expected;
  };
  const Case cases[] = {
      {__LINE__, {"check"}, "FAIL  endpoint: an application serves " + listener->endpoint + " ("},
      {__LINE__,
       {"check", "--send"},
       "note  send: nothing sent while an application serves " + listener->endpoint + " and not " +
           endpoint.path},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
    ProcessResult result = setup(c.arguments);
    EXPECT_EQ(result.exit_code, 1) << shown(result);
    EXPECT_TRUE(has_line(result.out, c.expected)) << shown(result);
    EXPECT_NE(result.out.find("but relays started by your agents use " + endpoint.path +
                              " because XDG_RUNTIME_DIR is " + endpoint.directory),
              std::string::npos)
        << shown(result);
    EXPECT_EQ(result.out.find("ok    send"), std::string::npos) << shown(result);
  }
  // One event ends the listener; check sent it none.
  testing::run_process(testing::relay_run(session, R"({"hook_event_name":"Stop"})"));
  ProcessResult listened = listener->result.get();
  EXPECT_EQ(testing::lines_of(listened.out).size(), 1u) << shown(listened);
}

}  // namespace
}  // namespace quillvane
