// Editing settings files: everything of the person's stays (keys, their
// order, other hooks, the layout); the relay's entries are added once,
// replaced when the relay moved, and removed without a trace.

#include "setup/settings_edit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "json/json.h"
#include "setup/diff.h"
#include "setup/settings_json.h"
#include "setup/system.h"
#include "test_support/hook_runs.h"

namespace quillvane {
namespace {

const std::string RELAY = "/opt/quillvane/quillvane-hook";

// The JSON value of `text` in one canonical form (keys sorted), to compare values.
std::string value_of(const std::string& text) {
  std::optional<JsonDocument> document = parse_json_object(ByteBuffer(text));
  if (!document) return "(not a JSON object: " + text + ")";
  return std::string(encode_json_line(*document).view());
}

// Text that shows the relay's handler for `event` as install writes it: the
// command line, or the exec form's argument list (its path stands in every event).
std::string relay_mark(HookAgent agent, HookPlatform platform, const std::string& event) {
  HookHandler handler = hook_handler(agent, platform, RELAY, event);
  if (handler.args.empty()) return json_quoted(handler.command);
  return "[" + json_quoted(handler.args.front()) + "]";
}

SettingsEdit install(const std::string& text, HookAgent agent = HookAgent::Claude,
                     HookPlatform platform = HookPlatform::Posix) {
  return edit_settings(text, "settings.json", SettingsAction::Install, agent, platform, RELAY);
}

SettingsEdit uninstall(const std::string& text, HookAgent agent = HookAgent::Claude) {
  return edit_settings(text, "settings.json", SettingsAction::Uninstall, agent, HookPlatform::Posix,
                       RELAY);
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The bytes of `installed` that differ from `original` lie inside the
// `hooks` member of `installed` (with the separator before it).
::testing::AssertionResult differs_only_inside_hooks(const std::string& original,
                                                     const std::string& installed) {
  SpanRead read = read_json_spans(installed);
  if (!read.error.empty()) return ::testing::AssertionFailure() << read.error;
  const SpanValue& top = read.value;
  std::optional<size_t> at;
  for (size_t i = 0; i < top.members.size(); ++i)
    if (top.members[i].key == "hooks") at = i;
  if (!at) return ::testing::AssertionFailure() << "no hooks in " << installed;
  size_t from = *at == 0 ? top.begin + 1 : top.members[*at - 1].value.end;
  size_t to = *at + 1 < top.members.size() ? top.members[*at + 1].key_begin : top.end - 1;
  size_t prefix = 0;
  while (prefix < original.size() && prefix < installed.size() &&
         original[prefix] == installed[prefix])
    ++prefix;
  size_t suffix = 0;
  while (suffix < original.size() - prefix && suffix < installed.size() - prefix &&
         original[original.size() - 1 - suffix] == installed[installed.size() - 1 - suffix])
    ++suffix;
  if (prefix >= from && installed.size() - suffix <= to) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "changed bytes " << prefix << ".." << installed.size() - suffix
         << " outside the hooks member " << from << ".." << to << " of:\n"
         << installed;
}

TEST(SettingsEdit, InstallThenUninstallGivesBackTheSameBytes) {
  struct Case {
    const char* name;
    std::string original;
  };
  const Case cases[] = {
      {"empty object", "{}"},
      {"numbers as written",
       "{\n  \"big\": 99999999999999999999999,\n  \"a\": 1.50,\n  \"b\": 1E2,\n  \"c\": -0.0e-0,\n"
       "  \"huge\": 1e400\n}\n"},
      {"escapes", "{\"s\": \"\\u00e9\\/\", \"t\": \"\\ud83d\\ude00\", \"u\": \"caf\xC3\xA9\"}\n"},
      {"inline object", "{\n  \"env\": {\"A\": \"1\", \"B\": \"2\"},\n  \"model\": \"opus\"\n}\n"},
      {"duplicate names", "{\n  \"model\": \"a\",\n  \"model\": \"b\"\n}\n"},
      {"byte order mark", "\xEF\xBB\xBF{\n  \"model\": \"opus\"\n}\n"},
      {"CRLF line ends", "{\r\n  \"theme\": \"dark\"\r\n}\r\n"},
      {"tabs", "{\n\t\"theme\": \"dark\",\n\t\"env\": {\n\t\t\"A\": \"1\"\n\t}\n}\n"},
      {"no final newline", "{\n  \"theme\": \"dark\"\n}"},
      {"one line, no spaces", "{\"theme\":\"dark\"}"},
      {"space inside the braces", "{ \"theme\": \"dark\" }\n"},
      {"an empty object over two lines", "{\r\n}"},
      {"an empty object with a space", "{ }\n"},
      {"other hooks on the same events, four spaces",
       "{\n    \"hooks\": {\n        \"Stop\": [\n            {\n                \"hooks\": "
       "[{\"type\": \"command\", \"command\": \"notify-send done\"}]\n            }\n        ],\n"
       "        \"PreToolUse\": [{\"matcher\": \"Bash\", \"hooks\": [{\"type\":\"command\","
       "\"command\":\"check\"}]}]\n    },\n    \"model\": \"opus\"\n}\n"},
      {"hooks of another event only", "{\"hooks\": {\"FileChanged\": []}}"},
      {"the relay chained with the user's own commands",
       "{\n  \"hooks\": {\n    \"Stop\": [\n      {\n        \"hooks\": [\n          {\"type\": "
       "\"command\", \"command\": \"/opt/quillvane/quillvane-hook Stop; notify-send 'agent "
       "finished'\"}\n        ]\n      }\n    ],\n    \"Notification\": [{\"hooks\": [{\"type\": "
       "\"command\", \"command\": \"/opt/quillvane/quillvane-hook Notification && play "
       "ding.wav\"}]}]\n  }\n}\n"},
      {"the user's hook beside the relay's in one group",
       "{\"hooks\": {\"Stop\": [{\"hooks\": [{\"type\": \"command\", \"command\": \"mine\"}]}]}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (HookAgent agent : {HookAgent::Claude, HookAgent::Codex}) {
      SettingsEdit installed = install(c.original, agent);
      ASSERT_EQ(installed.error, "");
      EXPECT_TRUE(installed.changed);
      EXPECT_TRUE(differs_only_inside_hooks(c.original, installed.text));
      EXPECT_EQ(read_json_spans(installed.text).error, "") << installed.text;
      EXPECT_EQ(count_of(installed.text, relay_mark(agent, HookPlatform::Posix, "SessionStart")),
                1u)
          << installed.text;
      if (c.original.find("\r\n") != std::string::npos) {
        EXPECT_EQ(count_of(installed.text, "\n"), count_of(installed.text, "\r\n"));
      }

      SettingsEdit again = install(installed.text, agent);
      EXPECT_EQ(again.error, "");
      EXPECT_FALSE(again.changed) << again.text;
      EXPECT_EQ(again.text, installed.text);

      SettingsEdit removed = uninstall(installed.text, agent);
      ASSERT_EQ(removed.error, "");
      EXPECT_EQ(removed.text, c.original);
    }
  }
}

// An empty container the user wrote cannot be told from one install made:
// uninstall removes the event lists and the `hooks` it leaves empty.
TEST(SettingsEdit, EmptyHooksTheUserWroteGoWithTheRelay) {
  struct Case {
    int line;
    std::string original, after_round_trip;
  };
  const Case cases[] = {
      // The top level's own line break stays.
      {__LINE__, "{\n  \"hooks\": {}\n}\n", "{\n}\n"},
      {__LINE__, "{\n  \"model\": \"opus\",\n  \"hooks\": {\n    \"Stop\": []\n  }\n}\n",
       "{\n  \"model\": \"opus\"\n}\n"},
      {__LINE__, "{\"hooks\": {\"Stop\": [], \"Mine\": [1]}}", "{\"hooks\": {\"Mine\": [1]}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
    SettingsEdit installed = install(c.original);
    ASSERT_EQ(installed.error, "");
    EXPECT_TRUE(differs_only_inside_hooks(c.original, installed.text));
    EXPECT_EQ(uninstall(installed.text).text, c.after_round_trip);
  }
}

TEST(SettingsEdit, ANewFileIsLaidOutWithTwoSpaces) {
  SettingsEdit installed = install("");
  ASSERT_EQ(installed.error, "");
  EXPECT_EQ(installed.text.rfind("{\n  \"hooks\": {\n    \"SessionStart\": [\n      {\n", 0), 0u)
      << installed.text;
  EXPECT_EQ(installed.text.substr(installed.text.size() - 7), "\n  }\n}\n") << installed.text;
  EXPECT_EQ(value_of(installed.text),
            value_of(hook_config_text(HookAgent::Claude, HookPlatform::Posix, RELAY)));
  EXPECT_EQ(uninstall(installed.text).text, "{\n}\n");
}

// An entry is the relay's only when its command is exactly one install
// writes; anything more is the user's.
TEST(SettingsEdit, OnlyExactCommandsAreTheRelays) {
  struct Case {
    int line;
    HookAgent agent;
    HookPlatform platform;
    std::string command;
    bool exact;
  };
  const auto claude = HookAgent::Claude;
  const auto codex = HookAgent::Codex;
  const auto posix = HookPlatform::Posix;
  const auto windows = HookPlatform::Windows;
  const Case cases[] = {
      {__LINE__, claude, posix, "/opt/quillvane/quillvane-hook Stop", true},
      {__LINE__, claude, posix, "/elsewhere/quillvane-hook Stop", true},
      {__LINE__, claude, posix, "'/home/ann/my tools/quillvane-hook' Stop", true},
      {__LINE__, codex, posix, "/opt/quillvane/quillvane-hook Stop codex", true},
      {__LINE__, codex, windows, "& 'C:\\Program Files\\QuillVane\\quillvane-hook.exe' Stop codex",
       true},
      {__LINE__, codex, windows, "C:\\QuillVane\\quillvane-hook.exe Stop codex", true},
      {__LINE__, claude, posix, "/opt/quillvane/quillvane-hook Stop; notify-send 'agent finished'",
       false},
      {__LINE__, claude, posix, "/opt/quillvane/quillvane-hook Stop && play ding.wav", false},
      {__LINE__, claude, posix, "/opt/quillvane/quillvane-hook Stop > /tmp/log", false},
      {__LINE__, claude, posix, "/opt/quillvane/quillvane-hook Stop\ntouch /tmp/x", false},
      {__LINE__, claude, posix, "/opt/quillvane/quillvane-hook  Stop", false},
      {__LINE__, claude, posix, "/opt/quillvane/quillvane-hook Notification", false},
      {__LINE__, claude, posix, "/opt/quillvane/quillvane-hook Stop codex", false},
      {__LINE__, claude, posix, "/home/ann/my tools/quillvane-hook Stop", false},
      {__LINE__, claude, posix, "\"/opt/quillvane/quillvane-hook\" Stop", false},
      {__LINE__, claude, posix, "/opt/quillvane/other-hook Stop", false},
      {__LINE__, codex, windows, "'C:\\Program Files\\QuillVane\\quillvane-hook.exe' Stop codex",
       false},
      {__LINE__, codex, windows,
       "& 'C:\\Program Files\\QuillVane\\quillvane-hook.exe' Stop codex; calc.exe", false},
      {__LINE__, codex, windows, "\"C:\\Program Files\\QuillVane\\quillvane-hook.exe\" Stop codex",
       true},  // the form earlier versions wrote
      {__LINE__, claude, windows, "'C:\\Program Files\\QuillVane\\quillvane-hook.exe' Stop", true},
      {__LINE__, codex, posix, "/opt/quillvane/quillvane-hook Stop", false},  // Claude Code's form
      {__LINE__, claude, posix, "/opt/quillvane/quillvane-hook Stop 2>&1", false},
      {__LINE__, claude, posix, "/opt/quillvane/quillvane-hook Stop extra", false},
      {__LINE__, claude, posix, " /opt/quillvane/quillvane-hook Stop", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
    EXPECT_EQ(is_exact_relay_command(c.command, c.agent, c.platform, "Stop"), c.exact);
    // check sees every relay entry and is told which are exactly ours.
    const std::string text =
        "{\"hooks\": {\"Stop\": [{\"hooks\": [{\"type\": \"command\", "
        "\"command\": " +
        json_quoted(c.command) + "}]}]}}";
    FoundHooks found = find_relay_hooks(text, "settings.json", c.agent, c.platform);
    EXPECT_EQ(found.error, "");
    // (a command whose program is not the relay is not listed at all)
    for (const FoundHook& hook : found.hooks) EXPECT_EQ(hook.exact, c.exact);
    if (c.exact) {
      EXPECT_EQ(found.hooks.size(), 1u);
    }
    // Uninstall takes exactly the relay's, and leaves the rest as it was.
    SettingsEdit removed =
        edit_settings(text, "settings.json", SettingsAction::Uninstall, c.agent, c.platform, RELAY);
    EXPECT_EQ(removed.text == text, !c.exact) << removed.text;
  }
}

// Claude Code's exec form (`args`) and the members around the command: which
// handlers are the relay's alone.
TEST(SettingsEdit, ExecFormHandlersAreTheRelaysOnlyAsInstallWritesThem) {
  struct Case {
    int line;
    HookAgent agent;
    std::string handler;  // the members after "type"
    std::string type;
    bool listed;  // find_relay_hooks names it
    bool exact;
  };
  const auto claude = HookAgent::Claude;
  const Case cases[] = {
      {__LINE__, claude, "\"command\": \"/x/quillvane-hook\", \"args\": [\"Stop\"]", "command",
       true, true},
      {__LINE__, claude,
       "\"command\": \"/my tools/quill'vane/quillvane-hook\", \"args\": [\"Stop\"]", "command",
       true, true},
      {__LINE__, claude, "\"command\": \"C:\\\\Q V\\\\quillvane-hook.exe\", \"args\": [\"Stop\"]",
       "command", true, true},
      // Another event, more arguments, no arguments, not strings: the person's.
      {__LINE__, claude, "\"command\": \"/x/quillvane-hook\", \"args\": [\"Notification\"]",
       "command", true, false},
      {__LINE__, claude, "\"command\": \"/x/quillvane-hook\", \"args\": [\"Stop\", \"-v\"]",
       "command", true, false},
      {__LINE__, claude, "\"command\": \"/x/quillvane-hook\", \"args\": []", "command", true,
       false},
      {__LINE__, claude, "\"command\": \"/x/quillvane-hook\", \"args\": [1]", "command", true,
       false},
      // With args, `command` is the program: a command line there runs nothing.
      {__LINE__, claude, "\"command\": \"/x/quillvane-hook Stop\", \"args\": [\"Stop\"]", "command",
       false, false},
      // Codex has no exec form.
      {__LINE__, HookAgent::Codex, "\"command\": \"/x/quillvane-hook\", \"args\": [\"Stop\"]",
       "command", true, false},
      // Only type "command" runs a program.
      {__LINE__, claude, "\"command\": \"/x/quillvane-hook Stop\"", "http", true, false},
      {__LINE__, claude, "\"command\": \"/x/quillvane-hook\", \"args\": [\"Stop\"]", "prompt", true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
    const std::string text =
        "{\"hooks\": {\"Stop\": [{\"hooks\": [{\"type\": " + json_quoted(c.type) + ", " +
        c.handler + "}]}]}}";
    FoundHooks found = find_relay_hooks(text, "settings.json", c.agent, HookPlatform::Posix);
    ASSERT_EQ(found.error, "");
    ASSERT_EQ(found.hooks.size(), c.listed ? 1u : 0u);
    if (c.listed) {
      EXPECT_EQ(found.hooks[0].exact, c.exact);
      EXPECT_EQ(found.hooks[0].exec, c.handler.find("\"args\"") != std::string::npos);
      EXPECT_EQ(found.hooks[0].type, c.type);
    }
    SettingsEdit removed = edit_settings(text, "settings.json", SettingsAction::Uninstall, c.agent,
                                         HookPlatform::Posix, RELAY);
    EXPECT_EQ(removed.text == text, !c.exact) << removed.text;
    // A handler that is not the relay's stays beside the one install adds.
    SettingsEdit installed = install(text, c.agent);
    ASSERT_EQ(installed.error, "");
    EXPECT_EQ(installed.text.find(c.handler) != std::string::npos, !c.exact) << installed.text;
  }
}

TEST(SettingsEdit, DisableAllHooksIsFoundAsClaudeCodeReadsIt) {
  struct Case {
    int line;
    std::string text;
    bool disabled;
  };
  const Case cases[] = {
      {__LINE__, "{\"disableAllHooks\": true}", true},
      {__LINE__, "{\"disableAllHooks\": false}", false},
      {__LINE__, "{\"disableAllHooks\": \"true\"}", false},
      // JSON.parse keeps the last of a name given twice.
      {__LINE__, "{\"disableAllHooks\": true, \"disableAllHooks\": false}", false},
      {__LINE__, "{\"disableAllHooks\": false, \"disableAllHooks\": true}", true},
      {__LINE__, "{\"x\": {\"disableAllHooks\": true}}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
    FoundHooks found =
        find_relay_hooks(c.text, "settings.json", HookAgent::Claude, HookPlatform::Posix);
    EXPECT_EQ(found.error, "");
    EXPECT_EQ(found.all_hooks_disabled, c.disabled);
  }
}

TEST(SettingsEdit, TheRelayElsewhereIsReplacedWhereItWas) {
  struct Case {
    const char* name;
    HookAgent agent;
    HookPlatform platform;
    std::string old_command;
  };
  const Case cases[] = {
      {"moved install", HookAgent::Claude, HookPlatform::Posix, "/old/place/quillvane-hook Stop"},
      {"moved install on Windows, quoted for PowerShell", HookAgent::Codex, HookPlatform::Windows,
       "& 'C:\\Program Files\\QuillVane\\quillvane-hook.exe' Stop codex"},
      // What earlier versions wrote for Claude Code on Windows, for Git Bash.
      {"the Git Bash form earlier versions wrote", HookAgent::Claude, HookPlatform::Windows,
       "'C:\\Program Files\\QuillVane\\quillvane-hook.exe' Stop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string original =
        "{\"hooks\": {\"Stop\": ["
        "{\"hooks\": [{\"type\": \"command\", \"command\": \"first\"}]},"
        "{\"hooks\": [{\"type\": \"command\", \"command\": " +
        json_quoted(c.old_command) +
        "}]},"
        "{\"matcher\": \"*\", \"hooks\": [{\"type\": \"command\", \"command\": \"last\"},"
        "{\"type\": \"command\", \"command\": " +
        json_quoted(c.old_command) +
        "}]}"
        "]}}\n";
    SettingsEdit installed = install(original, c.agent, c.platform);
    ASSERT_EQ(installed.error, "");
    EXPECT_TRUE(differs_only_inside_hooks(original, installed.text));
    const std::string relay_stop = relay_mark(c.agent, c.platform, "Stop");
    // first, the relay (where the old entry was), last (without the old handler beside it).
    size_t first = installed.text.find("\"first\"");
    size_t relay = installed.text.find(relay_stop);
    size_t last = installed.text.find("\"last\"");
    EXPECT_LT(first, relay) << installed.text;
    EXPECT_LT(relay, last) << installed.text;
    EXPECT_EQ(count_of(installed.text, relay_stop), 1u) << installed.text;
    EXPECT_EQ(installed.text.find("old/place"), std::string::npos);
    EXPECT_EQ(installed.text.find("Program Files"), std::string::npos);
  }
}

TEST(SettingsEdit, UninstallRemovesOnlyTheRelay) {
  const std::string original =
      "{\"hooks\": {\"Stop\": [{\"hooks\": [{\"type\": \"command\", \"command\": \"mine\"},"
      "{\"type\": \"command\", \"command\": \"/x/quillvane-hook Stop\"}]}],"
      "\"PreToolUse\": [{\"matcher\": \"*\", \"hooks\": [{\"type\": \"command\", \"command\": "
      "\"/x/quillvane-hook PreToolUse\"}]}]}, \"model\": \"opus\"}";
  SettingsEdit removed = uninstall(original);
  ASSERT_EQ(removed.error, "");
  EXPECT_EQ(value_of(removed.text),
            value_of("{\"hooks\": {\"Stop\": [{\"hooks\": [{\"type\": \"command\", \"command\": "
                     "\"mine\"}]}]}, \"model\": \"opus\"}"));
  SettingsEdit nothing = uninstall(removed.text);
  EXPECT_FALSE(nothing.changed);
  EXPECT_EQ(nothing.text, removed.text);
}

// Codex keys its trust in a hook by the indices of its group and handler:
// uninstall leaves the relay's group emptied where a group of the person's
// follows it, and a later install fills that group again.
TEST(SettingsEdit, CodexUninstallKeepsThePersonsGroupsInPlace) {
  auto relay = [](const std::string& event) {
    return "{\"type\": \"command\", \"command\": " +
           json_quoted(hook_handler(HookAgent::Codex, HookPlatform::Posix, RELAY, event).command) +
           "}";
  };
  const std::string mine = "{\"hooks\": [{\"type\": \"command\", \"command\": \"notify-send x\"}]}";
  const std::string stop = "{\"hooks\": [" + relay("Stop") + "]}";
  const std::string tool = "{\"matcher\": \"*\", \"hooks\": [" + relay("PreToolUse") + "]}";
  auto file = [](const std::string& event, const std::string& groups) {
    return "{\"hooks\": {\"" + event + "\": [" + groups + "]}}";
  };
  auto left = [](const std::string& event, int group) {
    return "settings.json: \"" + event + "\" group " + std::to_string(group) +
           " of the relay is left with no hooks, so that your groups after it keep their places "
           "and Codex's trust";
  };
  const std::string multiline_before =
      "{\n  \"hooks\": {\n    \"Stop\": [\n      {\n        \"hooks\": [\n          {\n"
      "            \"type\": \"command\",\n            \"command\": " +
      json_quoted(hook_handler(HookAgent::Codex, HookPlatform::Posix, RELAY, "Stop").command) +
      "\n          }\n        ]\n      },\n      " + mine + "\n    ]\n  }\n}\n";
  struct Case {
    int line;
    HookAgent agent;
    std::string before;
    std::string after;  // of uninstall
    std::vector<std::string> notes;
    bool refills;  // installing over `after` gives what installing over `before` does
  };
  const Case cases[] = {
      {__LINE__,
       HookAgent::Codex,
       file("Stop", stop + ", " + mine),
       file("Stop", "{\"hooks\": []}, " + mine),
       {left("Stop", 0)},
       true},
      {__LINE__,
       HookAgent::Codex,
       file("PreToolUse", tool + ", " + mine),
       file("PreToolUse", "{\"matcher\": \"*\", \"hooks\": []}, " + mine),
       {left("PreToolUse", 0)},
       true},
      // Each of the relay's groups before the person's; the last, after it, goes.
      {__LINE__,
       HookAgent::Codex,
       file("Stop", stop + ", " + stop + ", " + mine + ", " + stop),
       file("Stop", "{\"hooks\": []}, {\"hooks\": []}, " + mine),
       {left("Stop", 0), left("Stop", 1)},
       true},
      // Nothing of the person's after it: removed, as is an event left empty.
      {__LINE__, HookAgent::Codex, file("Stop", mine + ", " + stop), file("Stop", mine), {}, true},
      {__LINE__, HookAgent::Codex, file("Stop", stop), "{}", {}, false},
      // Members the relay does not write go with its handlers.
      {__LINE__,
       HookAgent::Codex,
       file("Stop", "{\"statusMessage\": \"x\", \"hooks\": [" + relay("Stop") + "]}, " + mine),
       file("Stop", "{\"hooks\": []}, " + mine),
       {left("Stop", 0)},
       true},
      // A matcher of the person's too: the emptied group is not the relay's
      // shape for PreToolUse, and install adds a group of its own.
      {__LINE__,
       HookAgent::Codex,
       file("PreToolUse",
            "{\"matcher\": \"Bash\", \"hooks\": [" + relay("PreToolUse") + "]}, " + mine),
       file("PreToolUse", "{\"hooks\": []}, " + mine),
       {left("PreToolUse", 0)},
       false},
      // The person's handler in the relay's group cannot keep its index.
      {__LINE__,
       HookAgent::Codex,
       file("Stop", "{\"hooks\": [" + relay("Stop") +
                        ", {\"type\": \"command\", \"command\": "
                        "\"notify-send x\"}]}"),
       file("Stop", mine),
       {},
       false},
      // An emptied group stays as it is, with or without the person's after it.
      {__LINE__,
       HookAgent::Codex,
       file("Stop", "{\"hooks\": []}, " + mine),
       file("Stop", "{\"hooks\": []}, " + mine),
       {},
       true},
      {__LINE__,
       HookAgent::Codex,
       file("Stop", mine + ", {\"hooks\": []}"),
       file("Stop", mine + ", {\"hooks\": []}"),
       {},
       true},
      // Laid out on lines: the white space inside the brackets stays.
      {__LINE__,
       HookAgent::Codex,
       multiline_before,
       "{\n  \"hooks\": {\n    \"Stop\": [\n      {\n        \"hooks\": [\n        ]\n      },\n"
       "      " +
           mine + "\n    ]\n  }\n}\n",
       {left("Stop", 0)},
       true},
      // Claude Code does not key anything by place.
      {__LINE__,
       HookAgent::Claude,
       file("Stop",
            "{\"hooks\": [{\"type\": \"command\", \"command\": \"/x/quillvane-hook Stop\"}]}, " +
                mine),
       file("Stop", mine),
       {},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
    SettingsEdit removed = uninstall(c.before, c.agent);
    ASSERT_EQ(removed.error, "");
    EXPECT_EQ(removed.text, c.after);
    EXPECT_EQ(removed.notes, c.notes);
    EXPECT_FALSE(uninstall(removed.text, c.agent).changed);
    SettingsEdit refilled = install(removed.text, c.agent);
    ASSERT_EQ(refilled.error, "");
    EXPECT_EQ(refilled.text == install(c.before, c.agent).text, c.refills) << refilled.text;
    EXPECT_FALSE(install(refilled.text, c.agent).changed);
    // Installed over what an uninstall left, uninstall leaves it again.
    EXPECT_EQ(uninstall(refilled.text, c.agent).text, removed.text);
  }
}

TEST(SettingsEdit, BrokenFilesAreNamedWithLineAndColumn) {
  struct Case {
    int line;
    std::string text;
    std::string error;  // the whole message
  };
  const Case cases[] = {
      {__LINE__, "{\n  \"a\": 1,\n}\n",
       "settings.json:3:1: expected a member name in quotes, found '}'"},
      {__LINE__, "{\n  \"a\": tru\n}\n", "settings.json:2:8: expected a value, found 't'"},
      {__LINE__, "{\"a\": \"\xFF\"}", "settings.json:1:8: invalid UTF-8 in a string"},
      {__LINE__, "{\"a\": \"\\ud800\"}",
       "settings.json:1:8: a \\u escape of a high surrogate without its low half"},
      {__LINE__, "{\"a\": 01}", "settings.json:1:8: expected ',' or '}', found '1'"},
      {__LINE__, "{\"a\": \"x\ty\"}",
       "settings.json:1:9: control character 0x09 in a string (write it as an escape)"},
      {__LINE__, "\xEF\xBB\xBF{\"a\" 1}", "settings.json:1:6: expected ':', found '1'"},
      {__LINE__, "{} {}", "settings.json:1:4: text after the value"},
      {__LINE__, "{\"a\": [1, 2", "settings.json:1:12: the text ends where ',' or ']' belongs"},
      {__LINE__, "{\"a\": [01]}", "settings.json:1:9: expected ',' or ']', found '1'"},
      {__LINE__, "{\"a\": 1.5e}",
       "settings.json:1:11: expected a digit of the exponent, found '}'"},
      {__LINE__, "{\"a\": \"x\\q\"}", "settings.json:1:9: unknown escape \\q"},
      {__LINE__, "{\"a\": \"\\u00e9\\udc00\"}",
       "settings.json:1:14: a \\u escape of a lone low surrogate"},
      {__LINE__, "{\"a\\u12x4\": 1}",
       "settings.json:1:8: expected a hex digit of a \\u escape, found 'x'"},
      {__LINE__, "{\"a\": \"caf\xC3\xA9", "settings.json:1:12: the text ends inside a string"},
      {__LINE__, "[1]", "settings.json:1:1: the settings are not a JSON object"},
      {__LINE__, "{\n  \"hooks\": [] \n}", "settings.json:2:12: \"hooks\" is not an object"},
      {__LINE__, "{\"x\": {\"hooks\": 1},\n \"hooks\": {\n    \"Stop\": {}\n  }\n}",
       "settings.json:3:13: \"hooks\" > \"Stop\" is not an array"},
      {__LINE__, "{\"a\":\n" + std::string(100000, '[') + std::string(100000, ']') + "}",
       "settings.json:2:512: nested deeper than 512 levels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
    for (const SettingsEdit& edit : {install(c.text), uninstall(c.text)}) {
      EXPECT_EQ(edit.error, c.error);
      EXPECT_FALSE(edit.changed);
    }
    EXPECT_EQ(
        find_relay_hooks(c.text, "settings.json", HookAgent::Claude, HookPlatform::Posix).error,
        c.error);
  }
}

// Another program's save between the read and the rename is not overwritten.
// The agents read only the last of a name given twice (JSON.parse keeps
// the last): that one is edited, a hidden one stays as it is, and a note
// says so.
TEST(SettingsEdit, OnlyTheLastOfANameGivenTwiceIsEdited) {
  // The relay's Stop handler as install writes it (the exec form).
  const std::string stop = "\"command\": " + json_quoted(RELAY) + ", \"args\": [\"Stop\"]";
  const std::string relay_group = "{\"hooks\": [{\"type\": \"command\", " + stop + "}]}";
  const std::string mine = "{\"hooks\": [{\"type\": \"command\", \"command\": \"mine\"}]}";
  const std::string stop_twice =
      "settings.json: \"hooks\" > \"Stop\" is given 2 times; the agent reads only the last, the "
      "one edited";
  const std::string hooks_twice =
      "settings.json: \"hooks\" is given 2 times; the agent reads only the last, the one edited";
  struct Case {
    int line;
    std::string original;
    std::vector<std::string> notes;
    size_t relay_stops;       // after install: the relay's Stop commands in the file
    std::string uninstalled;  // empty: the original
  };
  const Case cases[] = {
      // The relay in the hidden one never runs: install adds it to the last.
      {__LINE__,
       "{\"hooks\": {\"Stop\": [" + relay_group + "], \"Stop\": [" + mine + "]}}",
       {stop_twice},
       2,
       ""},
      {__LINE__, "{\"hooks\": {\"Stop\": [], \"Stop\": [" + mine + "]}}", {stop_twice}, 1, ""},
      {__LINE__,
       "{\"hooks\": {\"Stop\": [" + relay_group + "]}, \"hooks\": {}}",
       {hooks_twice},
       2,
       ""},
      // Emptied, the last stays, so that the hidden one does not come to life.
      {__LINE__,
       "{\"hooks\": {\"Stop\": [" + mine + "], \"Stop\": [" + relay_group + "]}}",
       {stop_twice},
       1,
       "{\"hooks\": {\"Stop\": [" + mine + "], \"Stop\": []}}"},
      {__LINE__,
       "{\"hooks\": {\"Stop\": [" + mine + "]}, \"hooks\": {\"Stop\": [" + relay_group + "]}}",
       {hooks_twice},
       1,
       "{\"hooks\": {\"Stop\": [" + mine + "]}, \"hooks\": {}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
    SettingsEdit installed = install(c.original);
    ASSERT_EQ(installed.error, "");
    EXPECT_EQ(installed.notes, c.notes);
    EXPECT_EQ(count_of(installed.text, stop), c.relay_stops) << installed.text;
    // The last relay command is after the last "Stop" and the last "hooks" name.
    EXPECT_GT(installed.text.rfind(stop), installed.text.rfind("\"Stop\":")) << installed.text;
    EXPECT_FALSE(install(installed.text).changed);
    FoundHooks found =
        find_relay_hooks(installed.text, "settings.json", HookAgent::Claude, HookPlatform::Posix);
    EXPECT_EQ(std::count_if(found.hooks.begin(), found.hooks.end(),
                            [](const FoundHook& hook) { return hook.event == "Stop"; }),
              1);
    SettingsEdit removed = uninstall(c.uninstalled.empty() ? installed.text : c.original);
    EXPECT_EQ(removed.text, c.uninstalled.empty() ? c.original : c.uninstalled);
  }
}

TEST(ReplaceFile, NothingIsWrittenOverAChangeMadeMeanwhile) {
  testing::ScratchDirectory scratch;
  const std::string path = scratch.file("settings.json");
  const std::string other = scratch.file("other.json");
  auto write = [](const std::string& file, const std::string& text) {
    std::ofstream(std::filesystem::u8path(file), std::ios::binary) << text;
  };
  struct Case {
    const char* name;
    std::function<void()> meanwhile;
    bool changed;
  };
  const Case cases[] = {
      {"nothing happened", [] {}, false},
      {"other content", [&] { write(path, "{\"model\": \"b\"}"); }, true},
      {"replaced by another file with the same content",
       [&] {
         write(other, "{\"model\": \"a\"}");
         std::filesystem::rename(std::filesystem::u8path(other), std::filesystem::u8path(path));
       },
       true},
      {"removed", [&] { std::filesystem::remove(std::filesystem::u8path(path)); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(path, "{\"model\": \"a\"}");
    FileText read = read_regular_file(path);
    c.meanwhile();
    const FileText before = read_regular_file(path);
    ReplaceOptions options;
    options.expected = &read;
    ReplaceResult result = replace_file(path, "{\"model\": \"new\"}", options);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.changed_meanwhile, c.changed);
    const FileText after = read_regular_file(path);
    EXPECT_EQ(after.text, c.changed ? before.text : "{\"model\": \"new\"}");
    EXPECT_EQ(after.exists, c.changed ? before.exists : true);
  }
}

TEST(UnifiedDiff, ShowsTheEditedLinesWithContext) {
  struct Case {
    int line;
    std::string before;
    std::vector<TextEdit> edits;
    std::string expected;
  };
  const std::string ten = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n";
  const std::string twenty = ten + "11\n12\n13\n14\n15\n16\n17\n18\n19\n20\n";
  const Case cases[] = {
      {__LINE__, "a\nb\nc\n", {{2, 3, "B"}}, "--- old\n+++ new\n@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n"},
      {__LINE__, "", {{0, 0, "x\n"}}, "--- old\n+++ new\n@@ -0,0 +1 @@\n+x\n"},
      {__LINE__,
       ten,
       {{0, 0, "0\n"}, {18, 21, ""}},
       "--- old\n+++ new\n@@ -1,3 +1,4 @@\n+0\n 1\n 2\n 3\n@@ -7,4 +8,3 @@\n 7\n 8\n 9\n-10\n"},
      {__LINE__, "same\n", {}, ""},
      {__LINE__, "same\n", {{0, 4, "same"}}, ""},
      // Two edits of one line are one change of it.
      {__LINE__, "ab\n", {{0, 1, "A"}, {1, 2, "B"}}, "--- old\n+++ new\n@@ -1 +1 @@\n-ab\n+AB\n"},
      // An insertion at the start of a line adds lines before it.
      {__LINE__, "a\nb\n", {{2, 2, "x\n"}}, "--- old\n+++ new\n@@ -1,2 +1,3 @@\n a\n+x\n b\n"},
      {__LINE__,
       "{}",
       {{1, 1, "\"a\": 1"}},
       "--- old\n+++ new\n@@ -1 +1 @@\n-{}\n\\ No newline at end of file\n+{\"a\": 1}\n"
       "\\ No newline at end of file\n"},
      // Six unchanged lines between two changes: one hunk; seven: two.
      {__LINE__,
       twenty,
       {{2, 3, "B"}, {16, 17, "I"}},
       "--- old\n+++ new\n@@ -1,12 +1,12 @@\n 1\n-2\n+B\n 3\n 4\n 5\n 6\n 7\n 8\n-9\n+I\n 10\n 11\n"
       " 12\n"},
      {__LINE__,
       twenty,
       {{2, 3, "B"}, {18, 20, "J"}},
       "--- old\n+++ new\n@@ -1,5 +1,5 @@\n 1\n-2\n+B\n 3\n 4\n 5\n@@ -7,7 +7,7 @@\n 7\n 8\n "
       "9\n-10\n"
       "+J\n 11\n 12\n 13\n"},
      // Line numbers on the new side follow the lines added above.
      {__LINE__,
       twenty,
       {{0, 0, "a\nb\n"}, {48, 50, "T"}},
       "--- old\n+++ new\n@@ -1,3 +1,5 @@\n+a\n+b\n 1\n 2\n 3\n@@ -17,4 +19,4 @@\n 17\n 18\n "
       "19\n-20\n"
       "+T\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
    EXPECT_EQ(unified_diff(c.before, c.edits, "old", "new"), c.expected);
  }
}

}  // namespace
}  // namespace quillvane
