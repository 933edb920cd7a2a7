// quillvane-listen as a process, with the real relay as its client: what it
// prints, how it answers, many relays at once, and how it refuses to start.

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <sstream>

#include "json/json.h"
#include "pipe/pipe.h"
#include "test_support/hook_runs.h"

namespace quillvane {
namespace {

using testing::ALLOW_LINE;
using testing::DENY_LINE;
using testing::lines_of;
using testing::PERMISSION_EVENT;
using testing::ProcessResult;
using testing::RunningListener;
using testing::string_member;

class ListenProcessTest : public ::testing::Test {
 protected:
  // Starts the listener; the test fails when it does not get ready.
  RunningListener start(std::vector<std::string> arguments, std::string input = "") {
    ProcessResult failed;
    std::optional<RunningListener> listener =
        testing::start_listener(endpoint, std::move(arguments), scratch, &failed, std::move(input));
    if (!listener) {
      ADD_FAILURE() << "listener did not start; status " << failed.exit_code << ", " << failed.err;
      return {};
    }
    EXPECT_EQ(listener->endpoint, endpoint.path);
    return std::move(*listener);
  }

  ProcessResult relay(std::string input, std::vector<std::string> arguments = {}) {
    return testing::run_process(
        testing::relay_run(endpoint, std::move(input), std::move(arguments)));
  }

  testing::TestEndpoint endpoint = testing::make_test_endpoint();
  testing::ScratchDirectory scratch;
};

struct AnswerCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string expected_decision;
};

void PrintTo(const AnswerCase& c, std::ostream* out) {
  *out << c.name;
}

class ListenAnswerTest : public ListenProcessTest,
                         public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(ListenAnswerTest, RelayPrintsTheListenersAnswer) {
  const AnswerCase& c = GetParam();
  std::vector<std::string> arguments = c.arguments;
  arguments.push_back("--once");
  RunningListener listener = start(arguments);
  ASSERT_TRUE(listener.result.valid());
  ProcessResult relayed = relay(PERMISSION_EVENT);
  ProcessResult listened = listener.result.get();

  EXPECT_EQ(relayed.exit_code, 0);
  EXPECT_EQ(relayed.out, c.expected_decision);
  EXPECT_EQ(listened.exit_code, 0);
  std::vector<std::string> printed = lines_of(listened.out);
  ASSERT_EQ(printed.size(), 1u) << listened.out;
  EXPECT_EQ(string_member(printed[0], "hook_event_name"), "PermissionRequest");
  EXPECT_EQ(string_member(printed[0], "tool_name"), "Bash");
}

INSTANTIATE_TEST_SUITE_P(Answers, ListenAnswerTest,
                         ::testing::Values(AnswerCase{"allow", {"--answer", "allow"}, ALLOW_LINE},
                                           AnswerCase{"always", {"--answer", "always"}, ALLOW_LINE},
                                           AnswerCase{"deny", {"--answer", "deny"}, DENY_LINE},
                                           AnswerCase{"none", {"--answer", "none"}, ""},
                                           AnswerCase{"default_is_none", {}, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// The question is drawn where its keys come from: without a terminal to ask
// on (keys piped in, the question going to a file), --ask refuses to start.
// The questions themselves are tested on a terminal (listen_question_linux_test).
TEST_F(ListenProcessTest, AskWithoutATerminalRefuses) {
  testing::ProcessSpec child;
  child.program = testing::built_executable("quillvane-listen");
  child.arguments = {"--ask", "--once"};
  child.environment = endpoint.environment;
  child.input = "y\n";
  child.without_terminal = true;
  ProcessResult result = testing::run_process(child);
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.err.rfind("quillvane-listen: --ask needs a terminal to ask on", 0), 0u)
      << result.err;
  EXPECT_EQ(lines_of(result.err).size(), 1u) << result.err;
  EXPECT_EQ(result.out, "");
}

// Codex does not wait for a decision; the listener must not answer it either.
// Checked with a client of our own, which can see whether a reply comes.
TEST_F(ListenProcessTest, AnswersOnlyClaudePermissionRequests) {
  struct Case {
    int line;
    std::string event_line;
    std::string expected_reply;
  };
  const Case cases[] = {
      {__LINE__, R"({"agent_provider":"claude","hook_event_name":"PermissionRequest"})", "allow\n"},
      {__LINE__, R"({"agent_provider":"codex","hook_event_name":"PermissionRequest"})", ""},
      {__LINE__, R"({"agent_provider":"claude","hook_event_name":"permissionrequest"})", ""},
      {__LINE__, R"({"agent_provider":"claude","hook_event_name":"Notification"})", ""},
  };
  RunningListener listener =
      start({"--answer", "allow", "--count", std::to_string(std::size(cases))});
  ASSERT_TRUE(listener.result.valid());
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
    std::optional<AppPipe> pipe = open_app_pipe(endpoint.path);
    ASSERT_TRUE(pipe.has_value());
    ASSERT_TRUE(send_event_line(*pipe, c.event_line + "\n"));
    EXPECT_EQ(read_reply_line(*pipe), c.expected_reply);
  }
  ProcessResult listened = listener.result.get();
  EXPECT_EQ(listened.exit_code, 0);
  EXPECT_EQ(lines_of(listened.out).size(), std::size(cases));
}

TEST_F(ListenProcessTest, PrettyPrintsIndented) {
  RunningListener listener = start({"--pretty", "--once"});
  ASSERT_TRUE(listener.result.valid());
  relay(R"({"hook_event_name":"Stop","cwd":"/w","tool_input":{"a":[1]}})");
  std::string printed = listener.result.get().out;
  EXPECT_EQ(printed.rfind("{\n  \"agent_provider\": \"claude\",\n  \"cwd\": \"/w\",\n", 0), 0u)
      << printed;
  EXPECT_NE(printed.find("\n  \"tool_input\": {\n    \"a\": [\n      1\n    ]\n  },\n"),
            std::string::npos)
      << printed;
  ASSERT_GE(printed.size(), 4u);
  EXPECT_EQ(printed.substr(printed.size() - 4), "\"\n}\n") << printed;
}

// Many hooks at once: each relay is served, each event printed once, whole.
TEST_F(ListenProcessTest, ConcurrentRelaysAreAllServedOnce) {
  constexpr int RELAYS = 50;
  RunningListener listener = start({"--answer", "deny", "--count", std::to_string(RELAYS)});
  ASSERT_TRUE(listener.result.valid());
  std::vector<std::future<ProcessResult>> runs;
  const std::string padding(1800, 'p');  // long lines make any mixing visible
  for (int i = 0; i < RELAYS; ++i) {
    std::string event = R"({"hook_event_name":"PermissionRequest","tool_name":"Bash","cwd":"/w",)"
                        R"("session_id":"relay-)" +
                        std::to_string(i) + R"(","padding":")" + padding + R"("})";
    runs.push_back(std::async(std::launch::async, [this, event] { return relay(event); }));
  }
  for (int i = 0; i < RELAYS; ++i) {
    ProcessResult result = runs[i].get();
    EXPECT_EQ(result.exit_code, 0) << "relay " << i;
    EXPECT_EQ(result.out, DENY_LINE) << "relay " << i;
  }
  ProcessResult listened = listener.result.get();
  EXPECT_EQ(listened.exit_code, 0);
  std::multiset<std::string> sessions;
  for (const std::string& line : lines_of(listened.out)) {
    sessions.insert(string_member(line, "session_id"));
    EXPECT_EQ(string_member(line, "padding"), padding);
  }
  std::multiset<std::string> expected;
  for (int i = 0; i < RELAYS; ++i) expected.insert("relay-" + std::to_string(i));
  EXPECT_EQ(sessions, expected);
}

// Plain events, whose relay writes its line and exits without waiting for a
// reply, each from its own relay process: every one is printed, though a
// relay's process may be gone before the listener looks at its connection
// (on Windows the client's user is read from the connection, not its process).
TEST_F(ListenProcessTest, PlainEventsFromManyRelayProcessesAreAllPrinted) {
  constexpr int RELAYS = 32;
  RunningListener listener = start({"--json", "--count", std::to_string(RELAYS)});
  ASSERT_TRUE(listener.result.valid());
  std::vector<std::future<ProcessResult>> runs;
  for (int i = 0; i < RELAYS; ++i) {
    std::string event = R"({"hook_event_name":"Notification","cwd":"/w","session_id":"plain-)" +
                        std::to_string(i) + R"(","message":"Claude needs your attention"})";
    runs.push_back(std::async(std::launch::async, [this, event] { return relay(event); }));
  }
  for (int i = 0; i < RELAYS; ++i) {
    ProcessResult result = runs[i].get();
    EXPECT_EQ(result.exit_code, 0) << "relay " << i;
    EXPECT_EQ(result.out, "") << "relay " << i;
  }
  ProcessResult listened = listener.result.get();
  EXPECT_EQ(listened.exit_code, 0);
  EXPECT_EQ(listened.err.find("refused"), std::string::npos) << listened.err;
  std::multiset<std::string> sessions;
  for (const std::string& line : lines_of(listened.out)) {
    sessions.insert(string_member(line, "session_id"));
  }
  std::multiset<std::string> expected;
  for (int i = 0; i < RELAYS; ++i) expected.insert("plain-" + std::to_string(i));
  EXPECT_EQ(sessions, expected);
}

// Standard output is a pipe whose reader has gone: the first event cannot be
// printed, so the listener says why, answers nothing (the relay falls back
// to the agent's own prompt), stops serving and exits 1.
TEST_F(ListenProcessTest, ReaderThatHasGoneStopsServingWithoutAnswering) {
  testing::ProcessSpec child =
      testing::listener_run(endpoint, {"--answer", "allow", "--ready-file", scratch.file("ready")});
  child.output = testing::OutputMode::BrokenPipe;
  auto running = std::async(std::launch::async, testing::run_process, child);
  ASSERT_TRUE(testing::wait_for_file(scratch.file("ready"), std::chrono::seconds(60)));
  ProcessResult relayed = relay(PERMISSION_EVENT);
  ProcessResult listened = running.get();
  EXPECT_EQ(relayed.exit_code, 0);
  EXPECT_EQ(relayed.out, "");
  EXPECT_EQ(listened.exit_code, 1);
  EXPECT_NE(listened.err.find("standard output failed ("), std::string::npos) << listened.err;
  EXPECT_NE(listened.err.find("stopping without answering anything more"), std::string::npos)
      << listened.err;
  // Nobody is served any more.
  EXPECT_FALSE(open_app_pipe(endpoint.path).has_value());
}

// A client that connects and sends nothing must not keep the others waiting.
TEST_F(ListenProcessTest, SilentClientDoesNotHoldUpOthers) {
  RunningListener listener = start({"--answer", "allow", "--once"});
  ASSERT_TRUE(listener.result.valid());
  std::optional<AppPipe> silent = open_app_pipe(endpoint.path);
  ASSERT_TRUE(silent.has_value());
  auto relayed = std::async(std::launch::async, [this] { return relay(PERMISSION_EVENT); });
  bool answered_meanwhile = relayed.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  close_app_pipe(*silent);
  EXPECT_TRUE(answered_meanwhile);
  EXPECT_EQ(relayed.get().out, ALLOW_LINE);
  EXPECT_EQ(listener.result.get().exit_code, 0);
}

TEST_F(ListenProcessTest, SecondListenerOnTheSameEndpointIsRefused) {
  RunningListener first = start({"--once"});
  ASSERT_TRUE(first.result.valid());
  ProcessResult second = testing::run_process(testing::listener_run(endpoint, {}));
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(lines_of(second.err).size(), 1u) << second.err;
  // The first one still serves.
  relay(R"({"hook_event_name":"Stop","cwd":"/w"})");
  ProcessResult listened = first.result.get();
  EXPECT_EQ(listened.exit_code, 0);
  EXPECT_EQ(lines_of(listened.out).size(), 1u);
}

TEST_F(ListenProcessTest, HelpDescribesTheOptions) {
  ProcessResult result = testing::run_process(testing::listener_run(endpoint, {"--help"}));
  EXPECT_EQ(result.exit_code, 0);
  for (const char* option : {"--answer", "--ask", "--pretty", "--once", "--ready-file"}) {
    EXPECT_NE(result.out.find(option), std::string::npos) << option;
  }
  for (const char* status : {"130 after Ctrl-C", "143 after SIGTERM"}) {
    EXPECT_NE(result.out.find(status), std::string::npos) << status << "\n" << result.out;
  }
}

}  // namespace
}  // namespace quillvane
