#include <gtest/gtest.h>

#include <string>

#include "decision/decision.h"
#include "pipe/relay.h"
#include "test_support/decision_lines.h"

namespace quillvane {
namespace {

using testing::ALLOW_LINE;
using testing::DENY_LINE;

TEST(PermissionDecision, LinesAreExact) {
  ASSERT_EQ(ALLOW_LINE.size(), 93u);
  ASSERT_EQ(DENY_LINE.size(), 126u);
  EXPECT_EQ(permission_decision_line(ALLOW_DECISION), ALLOW_LINE);
  EXPECT_EQ(permission_decision_line(DENY_DECISION), DENY_LINE);
}

// From the bytes the application sent to the line the agent reads.
TEST(PermissionDecision, ReplyBytesToDecision) {
  struct Case {
    int line;
    std::string reply_bytes;
    std::string expected_line;  // empty: no output
  };
  const Case cases[] = {
      {__LINE__, "allow\n", ALLOW_LINE},
      {__LINE__, "always\n", ALLOW_LINE},
      {__LINE__, "deny\n", DENY_LINE},
      {__LINE__, "deny", DENY_LINE},
      {__LINE__, "allow\r\n", ALLOW_LINE},
      {__LINE__, "  \tallow  \n", ALLOW_LINE},
      {__LINE__,
       "\xC2\xA0"
       "deny\xE2\x80\x83\n",
       DENY_LINE},                     // Unicode spaces trimmed too
      {__LINE__, "allow\nextra", ""},  // bytes after the LF in the same read are kept
      {__LINE__, "Allow\n", ""},
      {__LINE__, "ALLOW\n", ""},
      {__LINE__, "allow always\n", ""},
      {__LINE__, "allowed\n", ""},
      {__LINE__, "yes\n", ""},
      {__LINE__,
       "\xFF"
       "allow\n",
       ""},
      {__LINE__, std::string("al\0low\n", 7), ""},  // the NUL is part of the reply
      {__LINE__, "\u200Ballow\n", ""},              // zero-width space is not white space
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "line " << c.line);
    std::optional<std::string> text = reply_text_from_bytes(c.reply_bytes);
    std::optional<std::string_view> decision =
        text ? decision_for_reply(*text) : std::optional<std::string_view>();
    EXPECT_EQ(decision ? permission_decision_line(*decision) : std::string(), c.expected_line);
  }
}

TEST(PermissionDecision, EmptyOrBlankReplyHasNoText) {
  for (std::string bytes : {"", "\n", " \r\n\t", "\xE3\x80\x80"}) {
    SCOPED_TRACE(bytes);
    EXPECT_FALSE(reply_text_from_bytes(bytes).has_value());
  }
}

TEST(ReplyText, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(reply_text_from_bytes(" a\xFF"
                                  "b\xE2\x82 \n")
                .value(),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
}

}  // namespace
}  // namespace quillvane
