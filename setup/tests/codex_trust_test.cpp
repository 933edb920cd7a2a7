// Codex's trust in the relay's hooks: the hash Codex records for a hook, the
// trust entries read from config.toml, and what check makes of both. The
// expected hashes come from Python's hashlib and json (the same computation
// the end-to-end test writes and the real Codex accepts).

#include "setup/codex_trust.h"

#include <gtest/gtest.h>

#include "agents/hook_command.h"
#include "setup/settings_edit.h"

namespace quillvane {
namespace {

TEST(CodexTrust, Sha256) {
  struct Case {
    int line;
    std::string input;
    const char* hex;
  };
  const Case cases[] = {
      {__LINE__, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {__LINE__, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the length no longer fits the first padded block.
      {__LINE__, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {__LINE__, std::string(55, 'a'),
       "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {__LINE__, std::string(64, 'a'),
       "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {__LINE__, std::string(119, 'a'),
       "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(sha256_hex(c.input), c.hex);
  }
}

TEST(CodexTrust, HookKeyAndHash) {
  EXPECT_EQ(codex_hook_key("/home/a/.codex/hooks.json", "UserPromptSubmit", 0, 1),
            "/home/a/.codex/hooks.json:user_prompt_submit:0:1");
  struct Case {
    int line;
    CodexHook hook;
    const char* hash;
  };
  const Case cases[] = {
      {__LINE__,
       {"PreToolUse", "*", "/opt/q/quillvane-hook PreToolUse codex", std::nullopt, std::nullopt},
       "sha256:df736bae6b76a8bba4eeb18ab8d968a73287af4679c9bf195bc52d66ae2c4e34"},
      // Stop takes no matcher: Codex leaves it out of the hash.
      {__LINE__,
       {"Stop", "*", "/opt/q/quillvane-hook Stop codex", std::nullopt, std::nullopt},
       "sha256:f09f2661417354e1550f0b56628c282256d550e94d5f35e99bdb9e84e698f1ef"},
      {__LINE__,
       {"PermissionRequest", "*", "'/opt/Quill Vane'\\''s/quillvane-hook' PermissionRequest codex",
        120.0, std::nullopt},
       "sha256:9a122800a5956da39d3c30be536e0a1f41d0aa9f57ba5564a098132c77dbab24"},
      // Quotes, backslashes, control characters and non-ASCII text as JSON writes them.
      {__LINE__,
       {"SessionStart", std::nullopt, "/opt/q/quillvane-hook \"a\\b\"\n\t\xc3\xbc\x01 codex",
        std::nullopt, "Wait"},
       "sha256:316ba6202b4a6f48598a8c3c334635c1ce933b4dc6a0a36c16120f6411de3b57"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(codex_hook_hash(c.hook), c.hash);
  }
}

TEST(CodexTrust, Timeouts) {
  struct Case {
    int line;
    const char* event;
    std::optional<double> timeout;
    long long seconds;
  };
  // As Codex 0.177.4 reports them (hooks/list timeoutSec) for these hooks.json values.
  const Case cases[] = {
      {__LINE__, "Stop", std::nullopt, 600}, {__LINE__, "Stop", 0.0, 1},
      {__LINE__, "Stop", 120.0, 120},        {__LINE__, "SessionEnd", std::nullopt, 1},
      {__LINE__, "SessionEnd", 10.0, 3},     {__LINE__, "Interrupt", 2.0, 2},
      {__LINE__, "Interrupt", 1e19, 3},      {__LINE__, "Stop", 1e19, 9000000000000000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(codex_hook_timeout(c.event, c.timeout), c.seconds);
  }
}

TEST(CodexTrust, ReadConfigToml) {
  struct Entry {
    std::string key;
    std::optional<std::string> hash;
    std::optional<bool> enabled;
    bool operator==(const Entry& other) const {
      return key == other.key && hash == other.hash && enabled == other.enabled;
    }
  };
  struct Case {
    int line;
    std::string toml;
    std::vector<Entry> entries;  // in key order
    std::string hooks_off;
    std::vector<std::string> projects;
  };
  const Case cases[] = {
      {__LINE__,
       "model = \"x\"\n\n[hooks.state.\"/h/.codex/hooks.json:stop:0:0\"]\n"
       "trusted_hash = \"sha256:ab\"\nenabled = true\n",
       {{"/h/.codex/hooks.json:stop:0:0", "sha256:ab", true}},
       "",
       {}},
      // Escapes in the key (a Windows path), a literal key, spaces around the dots, CRLF.
      {__LINE__,
       "[hooks.state.\"C:\\\\Users\\\\a \\\"b\\\"\\\\.codex\\\\hooks.json:stop:0:0\"]\r\n"
       "trusted_hash = 'sha256:cd' # reviewed\r\n"
       "[ hooks . state . 'C:\\x\\hooks.json:stop:1:0' ]\ntrusted_hash=\"sha256:ef\"\n",
       {{"C:\\Users\\a \"b\"\\.codex\\hooks.json:stop:0:0", "sha256:cd", std::nullopt},
        {"C:\\x\\hooks.json:stop:1:0", "sha256:ef", std::nullopt}},
       "",
       {}},
      // A table inside a multi-line string is text, not trust.
      {__LINE__,
       "[hooks.state.\"k\"]\nnote = \"\"\"\n[hooks.state.\"fake\"]\ntrusted_hash = \"x\"\n\"\"\"\n"
       "trusted_hash = \"sha256:k\"\n[[hooks.Stop]]\ntrusted_hash = \"sha256:no\"\n",
       {{"k", "sha256:k", std::nullopt}},
       "",
       {}},
      // Triple quotes in a comment and in a literal string hide nothing.
      {__LINE__,
       "# \"\"\" in a comment\nx = '\"\"\"'\n[hooks.state.\"k\"]\ntrusted_hash = \"sha256:k\"\n",
       {{"k", "sha256:k", std::nullopt}},
       "",
       {}},
      // Dotted keys and inline tables; a hook turned off in /hooks.
      {__LINE__,
       "[hooks]\nstate.\"a\".trusted_hash = \"sha256:a\"\n"
       "state.\"b\" = { trusted_hash = \"sha256:b\", enabled = false }\n",
       {{"a", "sha256:a", std::nullopt}, {"b", "sha256:b", false}},
       "",
       {}},
      {__LINE__,
       "[hooks.state.\"/h/\\u00e9\\U0001F600/hooks.json:stop:0:0\"]\ntrusted_hash = \"sha256:u\"\n",
       {{"/h/\xC3\xA9\xF0\x9F\x98\x80/hooks.json:stop:0:0", "sha256:u", std::nullopt}},
       "",
       {}},
      // The feature switch by either name (the current one wins), and trusted projects.
      {__LINE__, "[features]\nhooks = false\n", {}, "[features] hooks = false", {}},
      {__LINE__, "features.codex_hooks = false\n", {}, "[features] codex_hooks = false", {}},
      {__LINE__, "[features]\nhooks = true\ncodex_hooks = false\n", {}, "", {}},
      {__LINE__,
       "[projects.\"/p\"]\ntrust_level = \"trusted\"\n[projects.\"/q\"]\ntrust_level = "
       "\"untrusted\"\n",
       {},
       "",
       {"/p"}},
      // Fields Codex does not know it ignores.
      {__LINE__,
       "[hooks.state.\"k\"]\ntrusted_hash = \"sha256:k\"\nnote = 1\n[projects.\"/p\"]\nx = 1\n",
       {{"k", "sha256:k", std::nullopt}},
       "",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    CodexConfig config = read_codex_config(c.toml);
    EXPECT_EQ(config.error, "");
    std::vector<Entry> got;
    for (const CodexTrustEntry& entry : config.entries)
      got.push_back({entry.key, entry.trusted_hash, entry.enabled});
    EXPECT_EQ(got, c.entries);
    EXPECT_EQ(config.hooks_off, c.hooks_off);
    EXPECT_EQ(config.trusted_projects, c.projects);
  }
}

TEST(CodexTrust, InvalidToml) {
  struct Case {
    int line;
    std::string toml;
    std::string error_start;
  };
  const Case cases[] = {
      {__LINE__, "[hooks.state.\"broken]\ntrusted_hash = \"sha256:no\"\n", "line 1, column "},
      {__LINE__, "a = 1\na = 2\n", "line 2, column 5: "},
      {__LINE__, "x = \"\xff\"\n", "line 1, column "},
      {__LINE__, "[hooks.state.\"k\"]\ntrusted_hash = \"\"\"\n", "line 2, column "},
      // The parser quotes the text it stopped at, a line end included: still one line.
      {__LINE__, "hooks = tru\ne\n", "line 1, column "},
      // Characters outside the parser's white-space tables where white space may stand.
      {__LINE__, "x = 1 \xc3\xa9\n", "line 1, column 7: "},
      {__LINE__, "\xe3\x80\x81 = 1\n", "line 1, column 1: "},
      {__LINE__, "x = 1\xef\xac\x86\n", "line 1, column 6: "},
      // Valid TOML that Codex 0.177.4 still refuses to load: a value of
      // another type where it reads trust, the feature switch or a project
      // (positions as Codex gives them).
      {__LINE__, "[hooks.state.\"k\"]\ntrusted_hash = \"sha256:k\"\nenabled = \"no\"\n",
       "line 3, column 11: "},
      {__LINE__, "[hooks.state.\"k\"]\nenabled = 1\n", "line 2, column 11: "},
      {__LINE__, "[hooks.state.\"k\"]\ntrusted_hash = 5\n", "line 2, column 16: "},
      {__LINE__, "[hooks.state]\nk = 5\n", "line 2, column 5: "},
      {__LINE__, "[hooks]\nstate = 5\n", "line 2, column 9: "},
      {__LINE__, "hooks = 5\n", "line 1, column 9: "},
      {__LINE__, "[features]\nhooks = \"no\"\n", "line 2, column 9: "},
      {__LINE__, "[features]\ncodex_hooks = 1\n", "line 2, column 15: "},
      {__LINE__, "features = 5\n", "line 1, column 12: "},
      {__LINE__, "projects = 5\n", "line 1, column 12: "},
      {__LINE__, "[projects]\n\"/tmp\" = 5\n", "line 2, column 10: "},
      {__LINE__, "[projects.\"/tmp\"]\ntrust_level = 5\n", "line 2, column 15: "},
      {__LINE__, "[projects.\"/tmp\"]\ntrust_level = \"bogus\"\n", "line 2, column 15: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    CodexConfig config = read_codex_config(c.toml);
    EXPECT_EQ(config.error.substr(0, c.error_start.size()), c.error_start) << config.error;
    EXPECT_EQ(config.error.find_first_of("\r\n"), std::string::npos) << config.error;
    EXPECT_TRUE(config.entries.empty());
  }
}

// What check says of the relay's hooks as `install` writes them.
class CodexTrustCheck : public ::testing::Test {
 protected:
  const std::string relay = "/opt/Quill Vane's/quillvane-hook";
  const std::string hooks_path = "/home/a/.codex/hooks.json";
  const std::string hooks = hook_config_text(HookAgent::Codex, HookPlatform::Posix, relay);

  // The entries the /hooks review writes for every hook of `hooks`.
  std::string reviewed(std::string_view skip_event = "", std::string_view other_command = "",
                       std::string_view disabled_event = "") {
    std::string toml = "model = \"gpt\"\n";
    for (const HookEvent& event : hook_events(HookAgent::Codex)) {
      if (event.name == skip_event) continue;
      CodexHook hook;
      hook.event = std::string(event.name);
      if (event.tool) hook.matcher = "*";
      hook.command =
          hook_command(HookAgent::Codex, HookPlatform::Posix,
                       event.name == other_command ? "/old/quillvane-hook" : relay, event.name);
      if (event.timeout_seconds) hook.timeout = event.timeout_seconds;
      toml += "\n[hooks.state." + json_quoted(codex_hook_key(hooks_path, event.name, 0, 0)) +
              "]\ntrusted_hash = \"" + codex_hook_hash(hook) + "\"\n";
      if (event.name == disabled_event) toml += "enabled = false\n";
    }
    return toml;
  }

  std::vector<std::pair<bool, std::string>> check(const std::string& toml,
                                                  const std::string& hooks_text) {
    std::vector<std::pair<bool, std::string>> out;
    for (const CodexTrustFinding& finding : check_codex_trust(
             hooks_text, hooks_path, toml, "/home/a/.codex/config.toml", HookPlatform::Posix)) {
      out.emplace_back(finding.ok, finding.text);
    }
    return out;
  }
};

TEST_F(CodexTrustCheck, Findings) {
  const std::string count = std::to_string(hook_events(HookAgent::Codex).size());
  const std::string not_trusted = std::string(CODEX_NOT_TRUSTED);
  struct Case {
    int line;
    std::string toml;
    std::vector<std::pair<bool, std::string>> findings;
  };
  const Case cases[] = {
      {__LINE__,
       reviewed(),
       {{true, "/home/a/.codex/config.toml: the relay's " + count +
                   " hooks are trusted (computed as Codex does)"}}},
      // Codex refuses a config.toml that is not TOML: nothing in it counts.
      {__LINE__,
       reviewed() + "[broken\n",
       {{false, "/home/a/.codex/config.toml: not valid TOML, Codex refuses it: line " +
                    std::to_string(2 + 3 * hook_events(HookAgent::Codex).size()) +
                    ", column 8: Error while parsing table header: expected ']', saw '\\n'"}}},
      // Every hook trusted, but a value Codex will not take: it loads nothing.
      {__LINE__,
       reviewed() + "enabled = \"yes\"\n",
       {{false, "/home/a/.codex/config.toml: Codex refuses it: line " +
                    std::to_string(2 + 3 * hook_events(HookAgent::Codex).size()) +
                    ", column 11: enabled is not true or false"}}},
      {__LINE__,
       reviewed() + "[features]\nhooks = false\n",
       {{false,
         "/home/a/.codex/config.toml: [features] hooks = false turns off every hook, the "
         "relay's too; remove it (or make it true)"}}},
      {__LINE__,
       reviewed("", "", "Stop"),
       {{false, hooks_path + ": Stop: turned off in Codex's /hooks (enabled = false in "
                             "/home/a/.codex/config.toml); turn them on there"}}},
      {__LINE__,
       "",
       {{false, hooks_path +
                    ": SessionStart, UserPromptSubmit, PreToolUse, PermissionRequest, "
                    "PostToolUse, SubagentStart, SubagentStop, PreCompact, PostCompact, "
                    "Interrupt, Stop, SessionEnd: " +
                    not_trusted + " (no trust entry in /home/a/.codex/config.toml)"}}},
      {__LINE__,
       reviewed("Stop"),
       {{false, hooks_path + ": Stop: " + not_trusted +
                    " (no trust entry in /home/a/.codex/config.toml)"}}},
      // Trusted while the hook ran another relay: Codex counts it as changed.
      {__LINE__,
       reviewed("", "PreToolUse"),
       {{false, hooks_path + ": PreToolUse: " + not_trusted +
                    " (/home/a/.codex/config.toml trusts another command for them)"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(check(c.toml, hooks), c.findings);
  }
}

TEST_F(CodexTrustCheck, OnlyTheRelaysHooksCount) {
  // A hook of the person's own before the relay's moves it to place 1 of the group.
  std::string hooks_text =
      "{\"hooks\": {\"Stop\": [{\"hooks\": [{\"type\": \"command\", \"command\": \"notify-send "
      "x\"}, {\"type\": \"command\", \"command\": \"/q/quillvane-hook Stop codex\"}]}]}}";
  CodexHook hook{"Stop", std::nullopt, "/q/quillvane-hook Stop codex", std::nullopt, std::nullopt};
  std::string toml = "[hooks.state.\"" + hooks_path + ":stop:0:1\"]\ntrusted_hash = \"" +
                     codex_hook_hash(hook) + "\"\n";
  EXPECT_EQ(check(toml, hooks_text),
            (std::vector<std::pair<bool, std::string>>{
                {true,
                 "/home/a/.codex/config.toml: the relay's 1 hooks are trusted (computed as "
                 "Codex does)"}}));
  EXPECT_TRUE(check("",
                    "{\"hooks\": {\"Stop\": [{\"hooks\": [{\"type\": \"command\", "
                    "\"command\": \"notify-send x\"}]}]}}")
                  .empty());
}

// Codex's own view: a hooks/list answer as Codex 0.177.4 writes it, and what
// check makes of it for the relay's hooks.
TEST_F(CodexTrustCheck, CodexsOwnView) {
  auto answer = [&](const std::string& stop_status, bool stop_enabled, bool list_stop) {
    std::string hooks_list;
    for (const HookEvent& event : hook_events(HookAgent::Codex)) {
      const bool stop = event.name == "Stop";
      if (stop && !list_stop) continue;
      hooks_list += std::string(hooks_list.empty() ? "" : ",") +
                    "{\"key\":" + json_quoted(codex_hook_key(hooks_path, event.name, 0, 0)) +
                    ",\"eventName\":\"x\",\"currentHash\":\"sha256:00\",\"trustStatus\":\"" +
                    (stop ? stop_status : "trusted") +
                    "\",\"enabled\":" + (stop && !stop_enabled ? "false" : "true") +
                    ",\"timeoutSec\":600}";
    }
    return "{\"id\":2,\"result\":{\"data\":[{\"cwd\":\"/h\",\"errors\":[],\"warnings\":[],"
           "\"hooks\":[" +
           hooks_list + "]}]}}";
  };
  const std::string count = std::to_string(hook_events(HookAgent::Codex).size());
  const std::string said = " (codex 0.177.4 says so: app-server, hooks/list)";
  struct Case {
    int line;
    std::string answer;
    std::vector<std::pair<bool, std::string>> findings;
  };
  const Case cases[] = {
      {__LINE__,
       answer("trusted", true, true),
       {{true,
         "/home/a/.codex/config.toml: the relay's " + count + " hooks are trusted and on" + said}}},
      {__LINE__,
       answer("untrusted", true, true),
       {{false, hooks_path + ": Stop: " + std::string(CODEX_NOT_TRUSTED) +
                    " (no trust entry in /home/a/.codex/config.toml)"}}},
      {__LINE__,
       answer("modified", true, true),
       {{false, hooks_path + ": Stop: " + std::string(CODEX_NOT_TRUSTED) +
                    " (/home/a/.codex/config.toml trusts another command for them)"}}},
      {__LINE__,
       answer("trusted", false, true),
       {{false, hooks_path + ": Stop: turned off in Codex's /hooks (enabled = false in "
                             "/home/a/.codex/config.toml); turn them on there"}}},
      {__LINE__,
       answer("trusted", true, false),
       {{false, hooks_path +
                    ": Stop: Codex does not list them among its hooks; it does not run "
                    "them" +
                    said}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::optional<std::vector<CodexReportedHook>> reported = codex_reported_hooks(c.answer);
    ASSERT_TRUE(reported.has_value()) << c.answer;
    std::vector<std::pair<bool, std::string>> got;
    for (const CodexTrustFinding& finding :
         check_codex_reported(hooks, hooks_path, "/home/a/.codex/config.toml", *reported,
                              "codex 0.177.4", HookPlatform::Posix))
      got.emplace_back(finding.ok, finding.text);
    EXPECT_EQ(got, c.findings);
  }
  // Not an answer at all: nothing is taken from it.
  for (const char* line : {"", "{\"id\":2,\"error\":{\"code\":-32601}}", "[1]", "{\"id\":2,"}) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(codex_reported_hooks(line).has_value());
  }
}

// Codex keys trust by place: uninstall says which of the person's hooks moved.
TEST(CodexTrust, MovedHooksAreNamed) {
  const std::string relay =
      "{\"type\": \"command\", \"command\": \"/q/quillvane-hook Stop codex\"}";
  const std::string mine = "{\"type\": \"command\", \"command\": \"notify-send x\"}";
  auto group = [](const std::string& handlers) { return "{\"hooks\": [" + handlers + "]}"; };
  struct Case {
    int line;
    std::string before;
    std::vector<std::string> moved;
  };
  const Case cases[] = {
      // The relay's group before the person's is left emptied: nothing moves.
      {__LINE__, "{\"hooks\": {\"Stop\": [" + group(relay) + ", " + group(mine) + "]}}", {}},
      // In one group: the person's handler after the relay's moves from 1 to 0.
      {__LINE__,
       "{\"hooks\": {\"Stop\": [" + group(relay + ", " + mine) + "]}}",
       {"Stop hook 0:1 is now 0:0"}},
      // After the relay's, nothing moves.
      {__LINE__, "{\"hooks\": {\"Stop\": [" + group(mine + ", " + relay) + "]}}", {}},
      {__LINE__, "{\"hooks\": {\"Stop\": [" + group(mine) + ", " + group(relay) + "]}}", {}},
      {__LINE__, "{\"hooks\": {\"Stop\": [" + group(relay) + "]}}", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    SettingsEdit removed =
        edit_settings(c.before, "hooks.json", SettingsAction::Uninstall, HookAgent::Codex,
                      HookPlatform::Posix, "/q/quillvane-hook");
    ASSERT_EQ(removed.error, "");
    EXPECT_EQ(codex_moved_hooks(c.before, removed.text, HookPlatform::Posix), c.moved)
        << removed.text;
  }
}

// On Windows the key holds the path with its backslashes, and the relay is
// told in the PowerShell command (call operator, single quotes).
TEST(CodexTrust, WindowsHooks) {
  const std::string relay = "C:\\Program Files\\Quill Vane's\\quillvane-hook.exe";
  const std::string hooks_path = "C:\\Users\\a\\.codex\\hooks.json";
  const std::string hooks = hook_config_text(HookAgent::Codex, HookPlatform::Windows, relay);
  std::string toml;
  for (const HookEvent& event : hook_events(HookAgent::Codex)) {
    CodexHook hook;
    hook.event = std::string(event.name);
    if (event.tool) hook.matcher = "*";
    hook.command = hook_command(HookAgent::Codex, HookPlatform::Windows, relay, event.name);
    if (event.timeout_seconds) hook.timeout = event.timeout_seconds;
    toml += "[hooks.state." + json_quoted(codex_hook_key(hooks_path, event.name, 0, 0)) +
            "]\ntrusted_hash = \"" + codex_hook_hash(hook) + "\"\n";
  }
  std::vector<CodexTrustFinding> findings =
      check_codex_trust(hooks, hooks_path, toml, "config.toml", HookPlatform::Windows);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_TRUE(findings[0].ok) << findings[0].text;
  findings = check_codex_trust(hooks, hooks_path, "", "config.toml", HookPlatform::Windows);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_FALSE(findings[0].ok) << findings[0].text;
}

}  // namespace
}  // namespace quillvane
