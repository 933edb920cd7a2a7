#include <gtest/gtest.h>

#include <string>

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
      {__LINE__, R"({"hook_event_name":"Notification"})", {"Stop"}, "Notification", "claude",
       false},
      {__LINE__, R"({"hook_event_name":""})", {"Stop"}, "Stop", "claude", false},
      {__LINE__, R"({"hook_event_name":5})", {}, "", "claude", false},
      {__LINE__, R"({"hook_event_name":null})", {"Stop"}, "Stop", "claude", false},
      {__LINE__, R"({"hook_event_name":["PermissionRequest"]})", {""}, "", "claude", false},
      {__LINE__, "{}", {}, "", "claude", false},
      {__LINE__, "{}", {"PermissionRequest"}, "PermissionRequest", "claude", true},
      {__LINE__, R"({"hook_event_name":"PermissionRequest"})", {}, "PermissionRequest", "claude",
       true},
      {__LINE__, R"({"hook_event_name":"PermissionRequest"})", {"x", "codex"},
       "PermissionRequest", "codex", false},
      {__LINE__, R"({"hook_event_name":"PermissionRequest"})", {"x", "Codex"},
       "PermissionRequest", "claude", true},
      {__LINE__, R"({"hook_event_name":"PermissionRequest"})", {"x", "codex", "more"},
       "PermissionRequest", "codex", false},
      {__LINE__, R"({"hook_event_name":"permissionrequest"})", {}, "permissionrequest", "claude",
       false},
      {__LINE__, R"({"hook_event_name":"PermissionRequest "})", {}, "PermissionRequest ",
       "claude", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "line " << c.line << ": " << c.input);
    std::optional<EventDocument> document = parse_event_document(ByteBuffer(c.input));
    ASSERT_TRUE(document.has_value());
    std::string name = resolve_event_name(*document, c.arguments);
    std::string_view provider = resolve_agent_provider(c.arguments);
    EXPECT_EQ(name, c.event_name);
    EXPECT_EQ(provider, c.provider);
    EXPECT_EQ(wait_for_reply(name, provider), c.awaited);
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

}  // namespace
}  // namespace quillvane
