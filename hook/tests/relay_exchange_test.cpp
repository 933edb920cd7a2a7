// The built relay against a scripted application: what reaches the
// application, what the agent reads on standard output, and how the run ends
// when the application goes away or answers oddly at any step of the
// exchange. The same cases run on Linux and under wine.

#include <gtest/gtest.h>

#include "test_support/hook_runs.h"

namespace quillvane {
namespace {

using Clock = std::chrono::steady_clock;
using testing::ALLOW_LINE;
using testing::DENY_LINE;
using testing::PERMISSION_EVENT;
using testing::ProcessResult;
using testing::ServerLog;
using testing::ServerScript;

struct ExchangeCase {
  const char* name;
  std::string input;
  std::vector<std::string> arguments;
  ServerScript script;
  std::string expected_out;  // the agent's standard output, byte for byte
  // Part of the line the application receives (checked when it reads the line).
  std::string in_line = R"("tool_name":"Bash")";
};

// Failures name the case rather than dump its bytes.
void PrintTo(const ExchangeCase& c, std::ostream* out) {
  *out << c.name;
}

const std::string STOP_EVENT = R"({"hook_event_name":"Stop","session_id":"s-1","cwd":"/w"})";
const std::string IN_STOP_LINE = R"("session_id":"s-1")";

ServerScript replying(std::vector<std::string> writes) {
  ServerScript script;
  script.replies = std::move(writes);
  return script;
}

// Bytes without an LF, far more than the relay may take, then a close.
ServerScript flooding(size_t bytes) {
  ServerScript script;
  script.flood_bytes = bytes;
  return script;
}

// The server waits for the relay to close first: only then would it answer.
ServerScript awaiting_close() {
  ServerScript script;
  script.await_close = true;
  script.replies = {"allow\n"};
  return script;
}

// The application goes after reading this many bytes of the line.
ServerScript closing_after(size_t bytes) {
  ServerScript script;
  script.close_after_bytes = bytes;
  return script;
}

// An event whose line is far larger than any socket or pipe buffer (many
// strings below the clipping limit): megabytes on the wire.
std::string event_with_many_strings(const std::string& event_name) {
  std::string items;
  for (int i = 0; i < 4000; ++i) items += (i ? ",\"" : "\"") + std::string(1500, 'a') + "\"";
  return R"({"hook_event_name":")" + event_name +
         R"(","tool_name":"Bash","cwd":"/w","tool_input":[)" + items + "]}";
}

// How the application answers, or fails or answers oddly at each step of
// the exchange: the agent reads nothing or one whole decision line.
std::vector<ExchangeCase> exchange_cases() {
  const std::string megabyte(1 << 20, 'a');
  const std::string megabyte_of_spaces(1 << 20, ' ');
  const std::string notification =
      R"({"hook_event_name":"Notification","tool_name":"Bash","cwd":"/w","message":"hi"})";
  return {
      {"allow", PERMISSION_EVENT, {}, replying({"allow\n"}), ALLOW_LINE},
      {"always", PERMISSION_EVENT, {}, replying({"always\n"}), ALLOW_LINE},
      {"deny", PERMISSION_EVENT, {}, replying({"deny\n"}), DENY_LINE},
      {"crlf", PERMISSION_EVENT, {}, replying({"allow\r\n"}), ALLOW_LINE},
      {"surrounding_spaces", PERMISSION_EVENT, {}, replying({"  deny \t\n"}), DENY_LINE},
      {"no_lf_before_close", PERMISSION_EVENT, {}, replying({"deny"}), DENY_LINE},
      {"split_in_two_writes", PERMISSION_EVENT, {}, replying({"al", "low\n"}), ALLOW_LINE},
      {"word_in_many_small_pieces",
       PERMISSION_EVENT,
       {},
       replying({"a", "l", "w", "a", "y", "s", "\n"}),
       ALLOW_LINE},
      {"closed_without_reply", PERMISSION_EVENT, {}, replying({}), ""},
      {"capitalised", PERMISSION_EVENT, {}, replying({"Allow\n"}), ""},
      {"two_words", PERMISSION_EVENT, {}, replying({"allow always\n"}), ""},
      {"half_a_word_then_gone", PERMISSION_EVENT, {}, replying({"al"}), ""},
      {"most_of_a_word_then_gone", PERMISSION_EVENT, {}, replying({"den"}), ""},
      // Past the 64 KiB a reply may have before its LF: no decision, whatever came first.
      {"gibibyte_without_lf", PERMISSION_EVENT, {}, flooding(size_t{1} << 30), ""},
      {"megabyte_without_lf", PERMISSION_EVENT, {}, replying({megabyte}), ""},
      {"megabyte_line_then_a_word", PERMISSION_EVENT, {}, replying({megabyte + "\nallow\n"}), ""},
      {"allow_then_mebibyte_of_spaces",
       PERMISSION_EVENT,
       {},
       replying({"allow" + std::string(1 << 20, ' ') + "\n"}),
       ""},
      // The word comes after the 64 KiB: the relay stops reading there and
      // gives no decision, though spaces alone would trim away.
      {"word_after_a_megabyte_of_spaces",
       PERMISSION_EVENT,
       {},
       replying({megabyte_of_spaces + "deny"}),
       ""},
      // The application goes before the reply.
      {"gone_after_accepting", PERMISSION_EVENT, {}, closing_after(0), ""},
      {"gone_after_accepting_plain_event", STOP_EVENT, {}, closing_after(0), ""},
      {"gone_after_part_of_the_line", PERMISSION_EVENT, {}, closing_after(16), ""},
      // The relay is still writing when the application goes.
      {"gone_while_the_relay_still_writes",
       event_with_many_strings("PermissionRequest"),
       {},
       closing_after(64 << 10),
       ""},
      // Only a permission request of Claude Code is answered.
      {"argument_names_the_event",
       R"({"tool_name":"Bash","cwd":"/w"})",
       {"PermissionRequest"},
       replying({"deny\n"}),
       DENY_LINE},
      {"plain_event_answered", STOP_EVENT, {}, replying({"allow\n"}), "", IN_STOP_LINE},
      {"notification_answered", notification, {}, replying({"deny\n"}), ""},
      {"codex_permission_request_answered",
       PERMISSION_EVENT,
       {"PermissionRequest", "codex"},
       replying({"allow\n"}),
       ""},
      {"codex_not_awaited", PERMISSION_EVENT, {"PermissionRequest", "codex"}, awaiting_close(), ""},
      {"lower_case_name_not_awaited",
       R"({"hook_event_name":"permissionrequest","tool_name":"Bash","cwd":"/w"})",
       {},
       awaiting_close(),
       ""},
  };
}

class RelayExchangeTest : public ::testing::TestWithParam<ExchangeCase> {};

// Whatever the application does, the run is quiet, ends with status 0 long
// before the decision wait, and keeps the relay's memory small.
TEST_P(RelayExchangeTest, AgentReadsNothingOrAWholeDecision) {
  const ExchangeCase& c = GetParam();
  testing::TestEndpoint endpoint = testing::make_test_endpoint();
  auto server = testing::start_test_server(endpoint, c.script);
  ASSERT_TRUE(server);
  testing::ProcessSpec child = testing::relay_run(endpoint, c.input, c.arguments);
  child.measure_peak_memory = true;
  ProcessResult result = testing::run_process(child);
  ServerLog log = testing::stop_test_server(std::move(server));

  ASSERT_TRUE(result.started);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, c.expected_out);
  EXPECT_EQ(result.err, "");
  EXPECT_LT(result.elapsed, testing::ENDS_LONG_BEFORE_DECISION_WAIT);
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizers' own memory would swamp the figure
  // Whatever the application sends, the relay's memory stays small.
  if (result.peak_memory_kb) {
    EXPECT_LT(*result.peak_memory_kb, 32 * 1024) << "peak resident memory in KiB";
  }
#endif
  ASSERT_TRUE(log.connected);
  // An application that goes early has read only part of the line.
  if (!c.script.close_after_bytes) {
    EXPECT_NE(log.received.find(c.in_line), std::string::npos) << log.received;
    EXPECT_EQ(log.received.find('\n'), log.received.size() - 1) << "one line, LF at its end";
  }
  if (c.script.await_close) {
    EXPECT_TRUE(log.client_closed) << "the relay waited for a reply";
  }
}

INSTANTIATE_TEST_SUITE_P(Replies, RelayExchangeTest, ::testing::ValuesIn(exchange_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The line as the application receives it: the agent's fields plus the
// relay's, sorted, compact, bulky fields dropped; nothing else on the connection.
TEST(RelayDelivery, EventLineArrivesByteForByte) {
  testing::TestEndpoint endpoint = testing::make_test_endpoint();
  ServerScript script;
  script.await_close = true;
  auto server = testing::start_test_server(endpoint, script);
  ASSERT_TRUE(server);
  testing::ProcessSpec child = testing::relay_run(
      endpoint, R"({"session_id":"s-7","hook_event_name":"Stop","cwd":"/home/dev/demo",)"
                R"("transcript_path":"/t.jsonl","stop_hook_active":false})");
  child.environment.insert(child.environment.end(), {{"TERM_PROGRAM", "vscode"},
                                                     {"WT_SESSION", std::nullopt},
                                                     {"TERM_SESSION_ID", std::nullopt},
                                                     {"VSCODE_PID", "4242"},
                                                     {"CLAUDE_CODE_SSE_PORT", std::nullopt}});
  ProcessResult result = testing::run_process(child);
  ServerLog log = testing::stop_test_server(std::move(server));

  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(log.received,
            R"({"agent_provider":"claude","cwd":"/home/dev/demo","hook_event_name":"Stop",)"
            R"("session_id":"s-7","session_pid":"","stop_hook_active":false,)"
            R"("term_program":"vscode","term_session_id":"","vscode_pid":"4242","wt_session":""})"
            "\n");
  EXPECT_TRUE(log.client_closed);
}

// How the run ends when the application is busy or stops reading.
TEST(RelayFaults, EndpointBusyThroughoutEndsWithoutDelivery) {
  testing::TestEndpoint endpoint = testing::make_test_endpoint();
  auto server =
      testing::start_test_server(endpoint, testing::busy_server(std::chrono::seconds(120)));
  ASSERT_TRUE(server);
  ProcessResult result = testing::run_process(testing::relay_run(endpoint, PERMISSION_EVENT));
  ServerLog log = testing::stop_test_server(std::move(server));

  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_FALSE(log.connected);
  // It waited through the connect window, then gave up rather than waiting for a decision.
  EXPECT_GE(result.elapsed, std::chrono::milliseconds(300));
  EXPECT_LT(result.elapsed, testing::ENDS_LONG_BEFORE_DECISION_WAIT);
}

TEST(RelayFaults, ApplicationThatStopsReadingEndsAtTheDeliveryWait) {
  testing::TestEndpoint endpoint = testing::make_test_endpoint();
  ServerScript script;
  script.read_line = false;
  auto server = testing::start_test_server(endpoint, script);
  ASSERT_TRUE(server);
  ProcessResult result =
      testing::run_process(testing::relay_run(endpoint, event_with_many_strings("PostToolUse")));
  ServerLog log = testing::stop_test_server(std::move(server));

  EXPECT_TRUE(log.connected);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_GE(result.elapsed, std::chrono::seconds(2));
  EXPECT_LT(result.elapsed, testing::ENDS_LONG_BEFORE_DECISION_WAIT);
}

}  // namespace
}  // namespace quillvane
