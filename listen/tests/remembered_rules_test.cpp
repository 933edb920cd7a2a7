// Which later requests an "always" answers, and how a rule is shown.

#include "listen/remembered_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace quillvane {
namespace {

// Builds the request as text without escaping anything: session and tool must already be valid
// inside a JSON string, and input must be a complete JSON value. An empty session or tool leaves
// its member out altogether, which is how the tests make requests that lack one.
std::string request(const std::string& session, const std::string& tool, const std::string& input) {
  std::string line = R"({"hook_event_name":"PermissionRequest")";
  if (!session.empty()) line += R"(,"session_id":")" + session + "\"";
  if (!tool.empty()) line += R"(,"tool_name":")" + tool + "\"";
  return line + R"(,"tool_input":)" + input + "}";
}

const std::string GIT_STATUS = R"({"command":"git status"})";

TEST(RememberedRules, AnAlwaysCoversOnlyItsSessionToolAndCommand) {
  RememberedRules remembered;
  // Dereferencing is valid only because these requests carry a session, a tool and, for Bash, a
  // command string.
  ASSERT_TRUE(remember_rule(remembered, *rule_for_request(request("s1", "Bash", GIT_STATUS))));
  ASSERT_TRUE(remember_rule(remembered,
                            *rule_for_request(request("s1", "Write", R"({"file_path":"/a"})"))));
  // Remembering a rule again returns false.
  EXPECT_FALSE(remember_rule(remembered, *rule_for_request(request("s1", "Bash", GIT_STATUS))))
      << "the same rule twice";
  struct Case {
    int line;
    std::string request;
    bool covered;
  };
  // For Bash the command text must match exactly: a trailing space or an appended command is not
  // covered, nor is the same command as an array. Other input members, such as a description, do
  // not matter.
  const Case cases[] = {
      {__LINE__, request("s1", "Bash", GIT_STATUS), true},
      {__LINE__, request("s1", "Bash", R"({"command":"git status","description":"x"})"), true},
      {__LINE__, request("s2", "Bash", GIT_STATUS), false},
      {__LINE__, request("s1", "Bash", R"({"command":"git status "})"), false},
      {__LINE__, request("s1", "Bash", R"({"command":"git status; rm -rf ~"})"), false},
      {__LINE__, request("s1", "Bash", R"({"command":["git","status"]})"), false},
      {__LINE__, request("s1", "Bash", "{}"), false},
      {__LINE__, request("", "Bash", GIT_STATUS), false},
      // Any other tool: the whole tool for that session.
      {__LINE__, request("s1", "Write", R"({"file_path":"/b"})"), true},
      {__LINE__, request("s2", "Write", R"({"file_path":"/a"})"), false},
      {__LINE__, request("s1", "Edit", R"({"file_path":"/a"})"), false},
      {__LINE__, request("s1", "", GIT_STATUS), false},
      {__LINE__, "not json", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
    EXPECT_EQ(rule_covering(remembered, c.request) != nullptr, c.covered);
  }
}

TEST(RememberedRules, RequestsThatCannotBeToldApartAreNotRemembered) {
  // Each request lacks something a rule needs: the session, the tool, or for Bash a command that
  // is a string. The last line is not an object at all.
  const std::string cases[] = {
      request("", "Bash", GIT_STATUS),
      request("s1", "", GIT_STATUS),
      request("s1", "Bash", "{}"),
      request("s1", "Bash", R"({"command":7})"),
      "[1]",
  };
  for (const std::string& line : cases) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(rule_for_request(line).has_value());
  }
}

TEST(RememberedRules, ShownEscaped) {
  struct Case {
    int line;
    std::string request;
    std::string shown;
  };
  // The doubled backslash in the session leaves a JSON escape in the request. Parsing turns it
  // into a real control character, so the expected text shows that rule_text escapes the decoded
  // value, in the session as well as in the command.
  const Case cases[] = {
      {__LINE__, request("s1", "Bash", GIT_STATUS), "Bash `git status` in session s1"},
      {__LINE__, request("s1", "Write", R"({"file_path":"/a"})"), "Write in session s1"},
      {__LINE__, request("s\\u001b[2J", "Bash", R"({"command":"echo \u001b[31mred\u202e"})"),
       "Bash `echo \\x1b[31mred\\u{202e}` in session s\\x1b[2J"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
    std::optional<RememberedRule> rule = rule_for_request(c.request);
    ASSERT_TRUE(rule.has_value());
    EXPECT_EQ(rule_text(*rule), c.shown);
  }
}

}  // namespace
}  // namespace quillvane
