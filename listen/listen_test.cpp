// The listener's shared rules: its command line, which events it answers and
// the indented form of an event.

#include <gtest/gtest.h>

#include "listen/listen.h"

namespace quillvane {
namespace {

using Arguments = std::vector<std::string>;

TEST(ListenCommandLine, OptionsAreRead) {
  struct Case {
    int line;
    Arguments arguments;
    Answer answer;
    bool ask;
    bool pretty;
    size_t event_limit;
    std::string ready_file;
  };
  const Case cases[] = {
      {__LINE__, {}, Answer::None, false, false, 0, ""},
      {__LINE__, {"--answer", "allow"}, Answer::Allow, false, false, 0, ""},
      {__LINE__, {"--answer", "always"}, Answer::Always, false, false, 0, ""},
      {__LINE__, {"--answer", "deny"}, Answer::Deny, false, false, 0, ""},
      {__LINE__, {"--answer", "none"}, Answer::None, false, false, 0, ""},
      {__LINE__, {"--ask", "--pretty"}, Answer::None, true, true, 0, ""},
      {__LINE__, {"--once"}, Answer::None, false, false, 1, ""},
      {__LINE__, {"--count", "50"}, Answer::None, false, false, 50, ""},
      {__LINE__, {"--ready-file", "r f", "--once"}, Answer::None, false, false, 1, "r f"},
      // A value that looks like an option is still the value.
      {__LINE__, {"--ready-file", "--pretty"}, Answer::None, false, false, 0, "--pretty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
    CommandLine command = parse_command_line(c.arguments);
    ASSERT_EQ(command.error, "");
    EXPECT_FALSE(command.help);
    EXPECT_EQ(command.options.answer, c.answer);
    EXPECT_EQ(command.options.ask, c.ask);
    EXPECT_EQ(command.options.pretty, c.pretty);
    EXPECT_EQ(command.options.event_limit, c.event_limit);
    EXPECT_EQ(command.options.ready_file, c.ready_file);
  }
}

TEST(ListenCommandLine, HelpIsRecognised) {
  EXPECT_TRUE(parse_command_line({"--once", "--help"}).help);
}

TEST(ListenCommandLine, BadOptionsGiveOneLineErrors) {
  const Arguments cases[] = {
      {"--bogus"},        {"allow"},        {"--answer"},         {"--answer", "Allow"},
      {"--answer", ""},   {"--count", "0"}, {"--count", "-1"},    {"--count", "x"},
      {"--count"},        {"--ready-file"}, {"--ready-file", ""}, {"--ask", "--answer", "deny"},
      {"--answer=allow"},
  };
  for (const Arguments& arguments : cases) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    std::string error = parse_command_line(arguments).error;
    EXPECT_NE(error, "");
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

TEST(ListenAnswers, OnlyPermissionRequestsOfClaudeAreAnswered) {
  struct Case {
    int line;
    std::string event_line;
    bool answered;
  };
  const Case cases[] = {
      {__LINE__, R"({"agent_provider":"claude","hook_event_name":"PermissionRequest"})", true},
      {__LINE__, R"({"hook_event_name":"PermissionRequest"})", true},
      {__LINE__, R"({"agent_provider":"codex","hook_event_name":"PermissionRequest"})", false},
      {__LINE__, R"({"agent_provider":"claude","hook_event_name":"permissionrequest"})", false},
      {__LINE__, R"({"agent_provider":"claude","hook_event_name":"Stop"})", false},
      {__LINE__, R"({"agent_provider":"claude"})", false},
      {__LINE__, R"(["PermissionRequest"])", false},
      {__LINE__, "PermissionRequest", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
    EXPECT_EQ(awaits_answer(c.event_line), c.answered);
  }
}

TEST(ListenPretty, IndentsByLevelAndKeepsStringsIntact) {
  EXPECT_EQ(pretty_json(R"({"a":1,"b":{"c":[true,null],"d":{}},"e":[]})"),
            "{\n"
            "  \"a\": 1,\n"
            "  \"b\": {\n"
            "    \"c\": [\n"
            "      true,\n"
            "      null\n"
            "    ],\n"
            "    \"d\": {}\n"
            "  },\n"
            "  \"e\": []\n"
            "}");
  EXPECT_EQ(pretty_json(R"({"k,{[:":"v \"x\": [1,2] \\"})"),
            "{\n  \"k,{[:\": \"v \\\"x\\\": [1,2] \\\\\"\n}");
}

}  // namespace
}  // namespace quillvane
