#include <gtest/gtest.h>

#include <string>

#include "main/input.h"
#include "main/run.h"

namespace quillvane {
namespace {

TEST(RunSequence, EventNameAgentAndAwaitedReplyAreResolved) {
  struct Case {
    int line;
    std::string input;
    HookArguments arguments;
    std::string event_name;
    std::string provider;
    bool awaited;
  };
  const Case cases[] = {
      {__LINE__,
       R"({"hook_event_name":"Notification"})",
       {"Stop"},
       "Notification",
       "claude",
       false},
      {__LINE__, R"({"hook_event_name":""})", {"Stop"}, "Stop", "claude", false},
      {__LINE__, R"({"hook_event_name":5})", {}, "", "claude", false},
      {__LINE__, R"({"hook_event_name":null})", {"Stop"}, "Stop", "claude", false},
      {__LINE__, R"({"hook_event_name":["PermissionRequest"]})", {""}, "", "claude", false},
      {__LINE__, "{}", {}, "", "claude", false},
      {__LINE__, "{}", {"PermissionRequest"}, "PermissionRequest", "claude", true},
      {__LINE__,
       R"({"hook_event_name":"PermissionRequest"})",
       {},
       "PermissionRequest",
       "claude",
       true},
      {__LINE__,
       R"({"hook_event_name":"PermissionRequest"})",
       {"x", "codex"},
       "PermissionRequest",
       "codex",
       false},
      {__LINE__,
       R"({"hook_event_name":"PermissionRequest"})",
       {"x", "Codex"},
       "PermissionRequest",
       "claude",
       true},
      {__LINE__,
       R"({"hook_event_name":"PermissionRequest"})",
       {"x", "codex", "more"},
       "PermissionRequest",
       "codex",
       false},
      {__LINE__,
       R"({"hook_event_name":"permissionrequest"})",
       {},
       "permissionrequest",
       "claude",
       false},
      {__LINE__,
       R"({"hook_event_name":"PermissionRequest "})",
       {},
       "PermissionRequest ",
       "claude",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "line " << c.line << ": " << c.input);
    std::optional<JsonDocument> document = parse_json_object(ByteBuffer(c.input));
    ASSERT_TRUE(document.has_value());
    std::string name = resolve_event_name(*document, c.arguments);
    std::string_view provider = resolve_agent_provider(c.arguments);
    EXPECT_EQ(name, c.event_name);
    EXPECT_EQ(provider, c.provider);
    EXPECT_EQ(awaits_decision(name, provider), c.awaited);
  }
}

TEST(RunSequence, OneByteOrderMarkIsRemoved) {
  struct Case {
    int line;
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {__LINE__, "\xEF\xBB\xBF{}", "{}"},
      {__LINE__, "\xEF\xBB\xBF", ""},
      {__LINE__, "\xEF\xBB", "\xEF\xBB"},
      {__LINE__, "\xEF\xBB\xBF\xEF\xBB\xBF{}", "\xEF\xBB\xBF{}"},
      {__LINE__, " \xEF\xBB\xBF{}", " \xEF\xBB\xBF{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "line " << c.line);
    ByteBuffer input(c.input);
    strip_byte_order_mark(input);
    EXPECT_EQ(input.view(), c.expected);
  }
}

// One console read at a time, as ReadConsoleW hands it over (\032 is Ctrl-Z).
TEST(ConsoleInput, TrailingCtrlZIsDroppedAndEndsTheInputOnlyWhenAlone) {
  struct Case {
    int line;
    std::wstring read;
    size_t kept;
    bool ends_input;
  };
  const Case cases[] = {
      {__LINE__, L"", 0, true},                   // nothing read: the end
      {__LINE__, L"\032", 0, true},               // Ctrl-Z alone
      {__LINE__, L"abc\032", 3, false},           // "abc" kept, reading goes on
      {__LINE__, L"{\"a\":1}\r\n", 9, false},     // a line
      {__LINE__, L"a\032b\r\n", 5, false},        // Ctrl-Z mid-line is text
      {__LINE__, L"\032abc", 4, false},           // not last: text
      {__LINE__, L"\032\032", 1, false},          // the first is text, the second wakes
      {__LINE__, L"\r\n\032", 2, false},          // after Enter: the line is kept
      {__LINE__, L"\xd83d\xde00\032", 2, false},  // a surrogate pair stays whole
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
    ConsoleRead read = console_read(c.read);
    EXPECT_EQ(read.kept, c.kept);
    EXPECT_EQ(read.ends_input, c.ends_input);
  }
}

}  // namespace
}  // namespace quillvane
