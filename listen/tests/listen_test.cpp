// The listener's shared rules: its command line, which events it answers, the
// indented and the one-line forms of an event, and the hook configuration.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "json/json.h"
#include "listen/listen.h"
#include "listen/summary.h"
#include "listen/terminal_text.h"

namespace quillvane {
namespace {

using Arguments = std::vector<std::string>;

// Each row gives the whole expected result, so an option that wrongly touches another field fails
// too. The empty row fixes the defaults, and a value may follow its option as the next argument or
// after an equals sign.
TEST(ListenCommandLine, OptionsAreRead) {
  struct Case {
    // Filled from __LINE__ in each row, so the trace of a failure leads to the row and not just to
    // the shared loop.
    int line;
    Arguments arguments;
    Answer answer;
    bool ask;
    bool pretty;
    // 0 results when neither --once nor --count is given. It can't be asked for, because "--count
    // 0" is an error; --once gives the same 1 as a count of one would.
    size_t event_limit;
    std::string ready_file;
  };
  // Only the first equals sign separates name from value: "--ready-file=a=b" yields "a=b".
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
      {__LINE__, {"--answer=deny", "--count=3"}, Answer::Deny, false, false, 3, ""},
      {__LINE__, {"--ready-file=a=b"}, Answer::None, false, false, 0, "a=b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
    CommandLine command = parse_command_line(c.arguments);
    // An assertion rather than an expectation: after a parse error the options say nothing useful,
    // so the test stops here instead of reporting each field.
    ASSERT_EQ(command.error, "");
    EXPECT_FALSE(command.help);
    EXPECT_EQ(command.options.answer, c.answer);
    EXPECT_EQ(command.options.ask, c.ask);
    EXPECT_EQ(command.options.pretty, c.pretty);
    EXPECT_EQ(command.options.event_limit, c.event_limit);
    EXPECT_EQ(command.options.ready_file, c.ready_file);
  }
}

// Help is recognised after another option as well as alone.
TEST(ListenCommandLine, HelpIsRecognised) {
  EXPECT_TRUE(parse_command_line({"--once", "--help"}).help);
  EXPECT_TRUE(parse_command_line({"-h"}).help);
  EXPECT_TRUE(parse_command_line({"-V"}).version);
}

// The help states the budget the waiting requests are held to.
TEST(ListenCommandLine, HelpStatesTheBudgetOfWaitingRequests) {
  // The shift by 20 divides by 1048576, so a budget of 67108864 bytes would read "64 MiB". A
  // remainder is dropped, so the usage text has to state whole MiB, rounded down. Changing the
  // constant without the usage text fails here.
  std::string budget = std::to_string(QUESTION_WAIT_BYTES >> 20) + " MiB";
  EXPECT_NE(std::string(LISTEN_USAGE).find("more than " + budget), std::string::npos);
}

// Both spellings set the same option and the later one wins: never followed by auto ends as Auto.
TEST(ListenCommandLine, ColourChoiceIsRead) {
  struct Case {
    int line;
    Arguments arguments;
    ColourChoice expected;
  };
  const Case cases[] = {
      {__LINE__, {}, ColourChoice::Auto},
      {__LINE__, {"--color=always"}, ColourChoice::Always},
      {__LINE__, {"--color", "never"}, ColourChoice::Never},
      {__LINE__, {"--colour=never", "--color=auto"}, ColourChoice::Auto},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
    CommandLine command = parse_command_line(c.arguments);
    ASSERT_EQ(command.error, "");
    EXPECT_EQ(command.options.colour_choice, c.expected);
  }
}

// ConfigAgent::None is the result when no configuration was asked for, so a caller can tell that
// case from either agent.
TEST(ListenCommandLine, ActionsAndOutputFlagsAreRead) {
  EXPECT_TRUE(parse_command_line({"--version"}).version);
  EXPECT_TRUE(parse_command_line({"--json"}).options.json);
  EXPECT_EQ(parse_command_line({"--print-config", "claude"}).print_config, ConfigAgent::Claude);
  EXPECT_EQ(parse_command_line({"--print-config", "codex"}).print_config, ConfigAgent::Codex);
  EXPECT_EQ(parse_command_line({}).print_config, ConfigAgent::None);
}

// The rows cover unknown names, stray words, missing or empty values, values given to a flag, and
// --ask together with --answer. Values are case-sensitive: "Allow" and "Claude" are refused. The
// wording of an error is free as long as it isn't empty and holds no newline.
TEST(ListenCommandLine, BadOptionsGiveOneLineErrors) {
  const Arguments cases[] = {
      {"--bogus"},
      {"allow"},
      {"--answer"},
      {"--answer", "Allow"},
      {"--answer", ""},
      {"--count", "0"},
      {"--count", "-1"},
      {"--count", "x"},
      {"--count"},
      {"--ready-file"},
      {"--ready-file", ""},
      {"--ask", "--answer", "deny"},
      {"--answer="},
      {"--answer=Allow"},
      {"--once=1"},
      {"--color=sometimes"},
      {"--color"},
      {"-x"},
      {"--print-config"},
      {"--print-config", "Claude"},
      {"--print-config", ""},
  };
  for (const Arguments& arguments : cases) {
    // These rows carry no row marker, so the printed arguments identify the failing one.
    SCOPED_TRACE(::testing::PrintToString(arguments));
    std::string error = parse_command_line(arguments).error;
    EXPECT_NE(error, "");
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

// A missing agent_provider counts as Claude, while any other mismatch means no answer: another
// provider, a different letter case, no event name, an array, or text that isn't JSON.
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

// Each level adds two spaces, empty objects and arrays stay on one line, and the result ends
// without a newline.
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
  // Brackets, commas and colons inside a key or value must not cause line breaks. The escaped
  // quotes don't end the string, but the quote after the final escaped backslash does, so escapes
  // have to be read in pairs.
  EXPECT_EQ(pretty_json(R"({"k,{[:":"v \"x\": [1,2] \\"})"),
            "{\n  \"k,{[:\": \"v \\\"x\\\": [1,2] \\\\\"\n}");
}

// The provider is padded to 6 columns and the event name to 17, each followed by a space; a
// missing provider leaves its field blank. Padding is applied after escaping: "Stop\x1b[2J" takes
// 11 columns as shown text and gets 7 spaces. A command is preferred to a file path, and an array
// command is joined with spaces.
TEST(ListenSummary, ShowsTheFieldsOfTheEvent) {
  struct Case {
    int line;
    std::string event_line;
    std::string expected;
  };
  const Case cases[] = {
      {__LINE__,
       R"({"agent_provider":"claude","cwd":"/w","hook_event_name":"PreToolUse",)"
       R"("tool_input":{"command":"make\ntest","file_path":"/f"},"tool_name":"Bash"})",
       "12:34:56 claude PreToolUse        Bash make\\ntest in /w"},
      {__LINE__,
       R"({"agent_provider":"codex","hook_event_name":"PreToolUse","tool_name":"shell",)"
       R"("tool_input":{"command":["bash","-lc","ls"]}})",
       "12:34:56 codex  PreToolUse        shell bash -lc ls"},
      {__LINE__,
       R"({"agent_provider":"claude","hook_event_name":"PostToolUse","tool_name":"Edit",)"
       R"("tool_input":{"file_path":"/w/a.cpp"},"prompt":"not this"})",
       "12:34:56 claude PostToolUse       Edit /w/a.cpp"},
      {__LINE__,
       R"({"agent_provider":"claude","hook_event_name":"UserPromptSubmit","prompt":"hi"})",
       "12:34:56 claude UserPromptSubmit  hi"},
      {__LINE__,
       R"({"agent_provider":"claude","hook_event_name":"Notification","message":"Needs you"})",
       "12:34:56 claude Notification      Needs you"},
      {__LINE__, R"({"hook_event_name":"Stop\u001b[2J","cwd":"/x\ny"})",
       "12:34:56        Stop\\x1b[2J       in /x\\ny"},
      {__LINE__,
       R"({"hook_event_name":"PreToolUse","tool_name":"Bash","cwd":"/home/dev/projects/demo",)"
       R"("tool_input":{"command":"make -j8 all && ctest --output-on-failure --parallel 8"}})",
       "12:34:56        PreToolUse        Bash make -j8 all && ctest --output\xE2\x80\xA6 in "
       "\xE2\x80\xA6/demo"},
      {__LINE__, "not \x1b json", "12:34:56 (not a JSON object) not \\x1b json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
    // The time is passed in, so the result doesn't depend on the clock. No width is given here,
    // and the long ctest row then fills exactly 80 columns: 34 up to the tool, 5 for "Bash ", 30
    // of the command, 1 for the ellipsis, 4 for " in " and 6 for the shortened directory.
    EXPECT_EQ(event_summary(c.event_line, "12:34:56", false), c.expected);
  }
}

// Whatever the fields hold, the line fits the terminal, and the directory
// keeps its last component.
TEST(ListenSummary, FitsTheTerminalWidth) {
  const std::string events[] = {
      R"({"agent_provider":"claude","hook_event_name":"PermissionRequest","tool_name":"Bash",)"
      R"("cwd":"/home/dev/projects/quillvane/demo-project","tool_input":{"command":")" +
          std::string(300, 'x') + R"( \u4e2d\u6587 \ud83d\ude00"}})",
      R"({"hook_event_name":"UserPromptSubmit","cwd":"/home/dev/demo-project","prompt":")" +
          std::string(51, 'x') + std::string(20, ' ') +
          R"(\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587"})",
      R"({"hook_event_name":"Stop","tool_name":")" + std::string(100, 't') + R"(","cwd":"/)" +
          std::string(200, 'd') + R"("})",
      "not json " + std::string(300, 'j'),
  };
  for (const std::string& event : events) {
    for (size_t columns : {20u, 40u, 60u, 80u, 120u, 200u, 400u}) {
      SCOPED_TRACE(::testing::Message() << columns << " columns, " << event.substr(0, 60));
      std::string summary = event_summary(event, "12:34:56", false, columns);
      // The limit is in columns, not bytes: an ellipsis is three bytes of UTF-8 but one column,
      // and a wide character takes two columns.
      EXPECT_LE(text_columns(summary), columns) << summary;
      // Below 80 columns the directory may be dropped altogether, so its last component is
      // required only from 80 up.
      if (columns >= 80 && event.find("demo-project") != std::string::npos) {
        EXPECT_NE(summary.find("/demo-project"), std::string::npos) << summary;
      }
    }
  }
}

// On a narrow terminal the line still says what the event is about: the
// time and the directory give way to the start of the command.
TEST(ListenSummary, NarrowLinesKeepTheirSubject) {
  // Time, provider and event name take 34 columns with their spaces, and "Bash rm -rf" needs 11.
  // At 40 columns that is 45, too many, but without the time and its space it is 36. At 50 the 45
  // fit, but not the 10 more of " in …/demo".
  const std::string line =
      R"({"agent_provider":"claude","hook_event_name":"PermissionRequest","tool_name":"Bash",)"
      R"("cwd":"/home/dev/demo","tool_input":{"command":"rm -rf build && make"}})";
  for (size_t columns : {40u, 50u}) {
    SCOPED_TRACE(columns);
    std::string summary = event_summary(line, "12:34:56", false, columns);
    EXPECT_NE(summary.find("Bash rm -rf"), std::string::npos) << summary;
    EXPECT_LE(text_columns(summary), columns) << summary;
  }
}

// The event name fills its 17 columns, so the reset code follows it directly with no padding
// between.
TEST(ListenSummary, ColoursOnlyWhenAsked) {
  const std::string line =
      R"({"agent_provider":"claude","hook_event_name":"PermissionRequest","tool_name":"Bash"})";
  EXPECT_EQ(event_summary(line, "12:34:56", false).find('\x1b'), std::string::npos);
  std::string coloured = event_summary(line, "12:34:56", true);
  EXPECT_NE(coloured.find("\x1b[1;33mPermissionRequest\x1b[0m"), std::string::npos) << coloured;
}

// Returns the first member with this key, or nullptr if there is none or the value isn't an
// object. The pointer leads into the parsed document, so it must not be used after that document
// is gone.
const JsonValue* member_of(const JsonValue& object, std::string_view key) {
  if (object.kind() != JsonKind::Object) return nullptr;
  for (size_t i = 0; i < object.size(); ++i) {
    if (object.members[i].key.text() == key) return &object.members[i].value;
  }
  return nullptr;
}

// One event's entry of the configuration: its matcher, the command and timeout of its only hook.
struct HookEntry {
  // Stays "(none)" when the entry has no matcher, which keeps that case apart from an empty
  // matcher. The expected tables use the same text.
  std::string matcher = "(none)";
  std::string command;
  std::vector<std::string> args;
  std::string type;
  // 0 stands for an entry without a timeout, as in the expected tables.
  double timeout = 0;
};

// Gives nullopt unless there is exactly one entry holding exactly one hook. The kind and size are
// checked before the first item is touched, and a second hook for an event therefore fails the
// test rather than being ignored.
std::optional<HookEntry> entry_of(const JsonValue& entries) {
  if (entries.kind() != JsonKind::Array || entries.size() != 1) return std::nullopt;
  const JsonValue* matcher = member_of(entries.items[0], "matcher");
  const JsonValue* hooks = member_of(entries.items[0], "hooks");
  if (hooks == nullptr || hooks->kind() != JsonKind::Array || hooks->size() != 1) {
    return std::nullopt;
  }
  HookEntry entry;
  if (matcher != nullptr) entry.matcher = std::string(matcher->text());
  const JsonValue* type = member_of(hooks->items[0], "type");
  const JsonValue* command = member_of(hooks->items[0], "command");
  const JsonValue* timeout = member_of(hooks->items[0], "timeout");
  if (type != nullptr) entry.type = std::string(type->text());
  if (command != nullptr) entry.command = std::string(command->text());
  if (const JsonValue* args = member_of(hooks->items[0], "args")) {
    for (size_t i = 0; i < args->size(); ++i) entry.args.emplace_back(args->items[i].text());
  }
  // Only an unsigned number is taken. A timeout written as a string or a negative number leaves 0,
  // which then fails the rows that expect 120, 5 or 3.
  if (timeout != nullptr && timeout->kind() == JsonKind::Unsigned) entry.timeout = timeout->u;
  return entry;
}

TEST(ListenConfig, ConfigurationsAreJsonWithOneHookPerEvent) {
  struct EventCase {
    std::string name;
    std::string matcher;
    double timeout;
  };
  // The order of rows doesn't matter, since events are looked up by name. PermissionRequest has a
  // timeout of 120 here and none in the Codex table, in step with awaits_answer, which accepts
  // only Claude's requests.
  const std::vector<EventCase> claude = {
      {"SessionStart", "(none)", 0},  {"UserPromptSubmit", "(none)", 0},
      {"PreToolUse", "*", 0},         {"PermissionRequest", "*", 120},
      {"PermissionDenied", "*", 0},   {"PostToolUse", "*", 0},
      {"PostToolUseFailure", "*", 0}, {"Notification", "(none)", 0},
      {"SubagentStart", "(none)", 0}, {"SubagentStop", "(none)", 0},
      {"Stop", "(none)", 0},          {"StopFailure", "(none)", 0},
      {"PreCompact", "(none)", 0},    {"PostCompact", "(none)", 0},
      {"SessionEnd", "(none)", 5},
  };
  // Interrupt appears only here, while PermissionDenied, PostToolUseFailure, Notification and
  // StopFailure appear only in Claude's table.
  const std::vector<EventCase> codex = {
      {"SessionStart", "(none)", 0}, {"UserPromptSubmit", "(none)", 0},
      {"PreToolUse", "*", 0},        {"PermissionRequest", "*", 0},
      {"PostToolUse", "*", 0},       {"SubagentStart", "(none)", 0},
      {"SubagentStop", "(none)", 0}, {"PreCompact", "(none)", 0},
      {"PostCompact", "(none)", 0},  {"Interrupt", "(none)", 3},
      {"Stop", "(none)", 0},         {"SessionEnd", "(none)", 3},
  };
  struct Case {
    ConfigAgent agent;
    const std::vector<EventCase>* events;
    std::string suffix;
    std::string path;
    bool windows;
    std::string program;
  };
  // Claude Code runs Windows hooks in Git Bash (sh quoting); Codex in PowerShell.
  const std::string windows_path = "C:\\Program Files\\Quill \"Vane\"\\quillvane-hook.exe";
  // A plain path stays unquoted, and one with spaces or control characters goes in single quotes.
  // PowerShell also needs the leading &, because a quoted string alone is an expression and not a
  // command. The last path holds a tab and a control byte, which JSON must escape and give back
  // unchanged.
  const Case cases[] = {
      {ConfigAgent::Claude, &claude, "", "/usr/bin/quillvane-hook", false,
       "/usr/bin/quillvane-hook"},
      {ConfigAgent::Codex, &codex, " codex", "/usr/bin/quillvane-hook", false,
       "/usr/bin/quillvane-hook"},
      {ConfigAgent::Claude, &claude, "", windows_path, true, "'" + windows_path + "'"},
      {ConfigAgent::Codex, &codex, " codex", windows_path, true, "& '" + windows_path + "'"},
      {ConfigAgent::Codex, &codex, " codex", "/a\tb/\x01", false, "'/a\tb/\x01'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.path) + c.suffix);
    std::string text = hook_config(c.path, c.agent, c.windows);
    ASSERT_EQ(text.back(), '\n');
    // The text is parsed instead of compared, so its layout may change freely while its content
    // may not.
    std::optional<JsonDocument> document = parse_json_object(ByteBuffer(text));
    ASSERT_TRUE(document.has_value()) << text;
    ASSERT_EQ(document->members.size(), 1u) << text;
    const JsonValue* hooks = document_find(*document, "hooks");
    ASSERT_NE(hooks, nullptr);
    ASSERT_EQ(hooks->kind(), JsonKind::Object);
    // Equal counts, together with every expected name being found below, prove that the
    // configuration has no further events.
    EXPECT_EQ(hooks->size(), c.events->size());
    for (const EventCase& event : *c.events) {
      SCOPED_TRACE(event.name);
      const JsonValue* entries = member_of(*hooks, event.name);
      ASSERT_NE(entries, nullptr);
      std::optional<HookEntry> entry = entry_of(*entries);
      ASSERT_TRUE(entry.has_value());
      EXPECT_EQ(entry->type, "command");
      if (c.agent == ConfigAgent::Claude) {
        // The exec form: the path as it is, the event its one argument, no shell.
        EXPECT_EQ(entry->command, c.path);
        EXPECT_EQ(entry->args, std::vector<std::string>{event.name});
      } else {
        // For the Windows path and PreToolUse this is: & 'C:\Program Files\Quill
        // "Vane"\quillvane-hook.exe' PreToolUse codex.
        EXPECT_EQ(entry->command, c.program + " " + event.name + c.suffix);
        EXPECT_TRUE(entry->args.empty());
      }
      EXPECT_EQ(entry->matcher, event.matcher);
      EXPECT_EQ(entry->timeout, event.timeout);
    }
  }
}

// The client of the last event (--count) can finish while an earlier client
// has printed its request and not yet answered it. The earlier event must
// already count as unanswered then, or the listener would end without
// sending its reply. The hook holds the first client in exactly that gap.
std::promise<void> first_printed;
// A promise can be fulfilled, and its future taken, only once, so this pair serves a single run of
// the test in a process.
std::promise<void> release_first;
// Atomic because the hook is called from the first client's thread and from the test's own.
std::atomic<int> printed_calls{0};

void hold_first_client() {
  // The first caller reads 0 and goes on to wait; later callers read 1 or more and return at once,
  // so the second client isn't held.
  if (printed_calls++ != 0) return;
  // Must come before the wait: the test releases this thread only after it has seen the signal, so
  // the other order would deadlock.
  first_printed.set_value();
  release_first.get_future().wait();
}

TEST(ListenEventLimit, PrintedRequestStaysUnansweredUntilItsClientIsDone) {
  ListenOptions options;
  options.answer = Answer::Allow;
  // Two, so that the second request is the last event while the first is still held.
  options.event_limit = 2;
  // The raw form prints the line as received, which allows the exact comparison of the output
  // below.
  options.form = EventForm::Raw;
  const std::string request =
      R"({"agent_provider":"claude","hook_event_name":"PermissionRequest","tool_name":"Bash"})";
  ::testing::internal::CaptureStdout();
  // Installed before the first client starts, or that client could pass the gap without being
  // held.
  set_event_printed_hook(hold_first_client);
  // launch::async is required: a deferred call would not start until first.get(), and the wait
  // that follows would never end.
  std::future<EventAction> first =
      std::async(std::launch::async, [&] { return take_event(request, options); });
  first_printed.get_future().wait();

  EventAction second = take_event(request, options);
  // Two requests are open at this point; this closes only the second, so the count falls from 2 to
  // 1.
  event_done(second);
  // Kept for later instead of checked here, because a failure message written to stdout now would
  // land in the captured output.
  size_t unanswered_after_last = events_unanswered();

  // Has to precede first.get(), which would otherwise wait for a thread that is itself waiting for
  // this release.
  release_first.set_value();
  EventAction answered = first.get();
  set_event_printed_hook(nullptr);
  event_done(answered);
  size_t unanswered_at_end = events_unanswered();
  const std::string printed = ::testing::internal::GetCapturedStdout();

  EXPECT_TRUE(second.last);
  EXPECT_EQ(unanswered_after_last, 1u) << "the first request was printed but is not answered";
  // The reply is a complete line, newline included.
  EXPECT_EQ(answered.reply, std::optional<std::string>("allow\n"));
  EXPECT_EQ(unanswered_at_end, 0u);
  EXPECT_EQ(printed, request + "\n" + request + "\n");

  // An event past the limit is not printed, and it is named.
  ::testing::internal::CaptureStderr();
  // The count carries over from the two calls above, so this third event is past the limit and
  // gets no reply even though the answer is Allow.
  EventAction past = take_event(request, options);
  const std::string named = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(past.printed);
  EXPECT_FALSE(past.reply.has_value());
  // 84 is the length of the request without a newline, so editing the request means changing this
  // number.
  EXPECT_NE(named.find("not printed: the PermissionRequest event for Bash of 84 bytes: after the "
                       "last event of --once/--count"),
            std::string::npos)
      << named;
}

}  // namespace
}  // namespace quillvane
