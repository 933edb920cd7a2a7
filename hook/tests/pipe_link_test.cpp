// The link to the application, in process, against a scripted server on a
// private endpoint: connecting to an absent, busy or freed endpoint, the reply
// reads, and the worker's whole exchange with its one outcome.

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "json/json.h"

#include "pipe/pipe.h"
#include "pipe/relay.h"
#include "test_support/environment.h"
#include "test_support/test_server.h"

namespace quillvane {
namespace {

using Clock = std::chrono::steady_clock;
using testing::ServerLog;
using testing::ServerScript;
using testing::TestEndpoint;

const std::string EVENT_LINE = R"({"agent_provider":"claude","hook_event_name":"Stop"})"
                               "\n";

// `text` as the worker gets an event line: in pieces, here of at most
// `piece_bytes` bytes each.
EventLine line_in_pieces(std::string_view text, size_t piece_bytes) {
  EventLine line;
  line.text = ByteBuffer(text);
  for (size_t at = 0; at < text.size(); at += piece_bytes) {
    line.pieces.push_back(line.text.view().substr(at, piece_bytes));
  }
  return line;
}

class PipeLinkTest : public ::testing::Test {
 protected:
  TestEndpoint endpoint = testing::make_test_endpoint();
};

TEST_F(PipeLinkTest, AbsentEndpointFailsWithoutRetrying) {
  auto start = Clock::now();
  EXPECT_FALSE(open_app_pipe(endpoint.path).has_value());
  // A retry loop would have used up the connect window.
  EXPECT_LT(Clock::now() - start, CONNECT_WINDOW);
}

TEST_F(PipeLinkTest, BusyEndpointIsRetriedUntilItIsFree) {
  auto server =
      testing::start_test_server(endpoint, testing::busy_server(std::chrono::milliseconds(100)));
  ASSERT_TRUE(server);
  auto start = Clock::now();
  std::optional<AppPipe> pipe = open_app_pipe(endpoint.path);
  ASSERT_TRUE(pipe.has_value());
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(50));  // it did meet the busy endpoint
  EXPECT_TRUE(send_event_line(*pipe, EVENT_LINE));
  close_app_pipe(*pipe);
  EXPECT_EQ(testing::stop_test_server(std::move(server)).received, EVENT_LINE);
}

TEST_F(PipeLinkTest, EndpointBusyThroughoutIsGivenUpAfterTheWindow) {
  auto server =
      testing::start_test_server(endpoint, testing::busy_server(std::chrono::seconds(60)));
  ASSERT_TRUE(server);
  auto start = Clock::now();
  EXPECT_FALSE(open_app_pipe(endpoint.path).has_value());
  auto elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, CONNECT_WINDOW);
  EXPECT_LT(elapsed, std::chrono::seconds(2));  // well before the run's shortest wait ends
  EXPECT_FALSE(testing::stop_test_server(std::move(server)).connected);
}

struct ReplyCase {
  int line;
  const char* name;
  std::vector<std::string> writes;      // the server's writes, apart in time
  std::optional<std::string> expected;  // what read_reply_line returns
};

// The reply bytes exactly as read: everything up to the read holding the
// first LF, or up to the server's close; nothing when the first
// MAX_REPLY_BYTES hold no LF, whatever they start with.
TEST_F(PipeLinkTest, ReplyIsReadUpToTheFirstLineEnd) {
  const std::string long_reply = std::string(3000, 'x') + "\n";  // several reads
  const std::string lf_last_in_limit = "allow" + std::string(MAX_REPLY_BYTES - 6, ' ') + "\n";
  const std::string lf_just_past_limit = "allow" + std::string(MAX_REPLY_BYTES - 5, ' ') + "\n";
  const ReplyCase cases[] = {
      {__LINE__, "word and LF", {"allow\n"}, "allow\n"},
      {__LINE__, "word in two writes", {"al", "low\n"}, "allow\n"},
      {__LINE__, "no LF before close", {"deny"}, "deny"},
      {__LINE__, "close without a reply", {}, ""},
      {__LINE__, "bytes after the LF in the same write", {"allow\nmore"}, "allow\nmore"},
      {__LINE__, "a later line is not read", {"allow\n", "deny\n"}, "allow\n"},
      {__LINE__, "longer than one read", {long_reply}, long_reply},
      {__LINE__, "LF as the last byte the limit allows", {lf_last_in_limit}, lf_last_in_limit},
      {__LINE__, "LF one byte past the limit", {lf_just_past_limit}, std::nullopt},
      {__LINE__,
       "the limit exactly, without LF, then close",
       {std::string(MAX_REPLY_BYTES, 'x')},
       std::nullopt},
      {__LINE__,
       "allow, then 1 MiB of spaces and LF",
       {"allow" + std::string(1 << 20, ' ') + "\n"},
       std::nullopt},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line << ": " << c.name);
    ServerScript script;
    script.replies = c.writes;
    auto server = testing::start_test_server(endpoint, script);
    ASSERT_TRUE(server);
    std::optional<AppPipe> pipe = open_app_pipe(endpoint.path);
    ASSERT_TRUE(pipe.has_value());
    ASSERT_TRUE(verify_pipe_server(*pipe));
    ASSERT_TRUE(send_event_line(*pipe, EVENT_LINE));
    EXPECT_EQ(read_reply_line(*pipe), c.expected);
    close_app_pipe(*pipe);
    EXPECT_EQ(testing::stop_test_server(std::move(server)).received, EVENT_LINE);
  }
}

// A line far larger than any pipe or socket buffer arrives whole, in one
// piece or in many: more than one write takes at once, empty ones among them,
// tiny ones and ones larger than the buffers.
TEST_F(PipeLinkTest, LargeLineIsWrittenCompletely) {
  std::string line;
  std::vector<std::string_view> pieces;
  {
    std::vector<size_t> sizes;
    for (size_t i = 0; i < 3000; ++i) sizes.push_back(i % 7 == 0 ? 0 : i % 5 == 0 ? 1 : 97);
    sizes.insert(sizes.begin() + 1000, size_t{3} << 20);
    sizes.push_back(size_t{1} << 20);
    for (size_t size : sizes) line += std::string(size, static_cast<char>('a' + line.size() % 26));
    line += "\n";
    sizes.push_back(1);
    size_t at = 0;
    for (size_t size : sizes) {
      pieces.push_back(std::string_view(line).substr(at, size));
      at += size;
    }
  }
  struct Case {
    const char* name;
    std::vector<std::string_view> pieces;
  };
  const Case cases[] = {{"one piece", {line}}, {"many pieces", pieces}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = testing::start_test_server(endpoint, {});
    ASSERT_TRUE(server);
    std::optional<AppPipe> pipe = open_app_pipe(endpoint.path);
    ASSERT_TRUE(pipe.has_value());
    EXPECT_TRUE(send_event_line(*pipe, c.pieces));
    close_app_pipe(*pipe);
    ServerLog log = testing::stop_test_server(std::move(server));
    EXPECT_EQ(log.received.size(), line.size());
    EXPECT_TRUE(log.received == line);  // not printed: megabytes
  }
}

struct WorkerCase {
  int line;
  const char* name;
  bool wait_for_reply;
  ServerScript script;
  std::optional<std::string> expected_text;
};

// relay_to_app finds the endpoint through pipe_path_for_user and always sends
// exactly one outcome, text or not.
TEST_F(PipeLinkTest, WorkerSendsOneOutcome) {
  testing::EnvironmentGuard restore({"XDG_RUNTIME_DIR"});
  for (const auto& [name, value] : endpoint.environment) testing::set_environment(name, value);
  ServerScript not_awaited;
  not_awaited.await_close = true;
  not_awaited.replies = {"allow\n"};
  auto replying = [](std::string reply) {
    ServerScript script;
    script.replies = {std::move(reply)};
    return script;
  };
  const WorkerCase cases[] = {
      {__LINE__, "reply trimmed", true, replying(" deny \r\n"), "deny"},
      {__LINE__, "blank reply", true, replying(" \r\n"), std::nullopt},
      {__LINE__, "closed without a reply", true, {}, std::nullopt},
      {__LINE__, "reply not awaited", false, not_awaited, std::nullopt},
      {__LINE__, "no LF within the limit", true,
       replying("allow" + std::string(MAX_REPLY_BYTES, ' ') + "\n"), std::nullopt},
  };
  for (const WorkerCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line << ": " << c.name);
    auto server = testing::start_test_server(endpoint, c.script);
    ASSERT_TRUE(server);
    OutcomeChannel channel = make_outcome_channel();
    relay_to_app({line_in_pieces(EVENT_LINE, 10), c.wait_for_reply, std::move(channel.sender)});
    RelayOutcome outcome;
    EXPECT_EQ(receive_outcome(channel.receiver, Clock::now(), outcome), WaitResult::Outcome);
    EXPECT_EQ(outcome.text, c.expected_text);
    ServerLog log = testing::stop_test_server(std::move(server));
    EXPECT_EQ(log.received, EVENT_LINE);
    // Not awaited: the worker closes right after writing, before any reply.
    if (c.script.await_close) {
      EXPECT_TRUE(log.client_closed);
    }
  }
}

TEST_F(PipeLinkTest, WorkerWithoutApplicationSendsOutcomeWithoutText) {
  testing::EnvironmentGuard restore({"XDG_RUNTIME_DIR"});
  for (const auto& [name, value] : endpoint.environment) testing::set_environment(name, value);
  OutcomeChannel channel = make_outcome_channel();
  relay_to_app({line_in_pieces(EVENT_LINE, 10), true, std::move(channel.sender)});
  RelayOutcome outcome;
  EXPECT_EQ(receive_outcome(channel.receiver, Clock::now(), outcome), WaitResult::Outcome);
  EXPECT_FALSE(outcome.text.has_value());
}

}  // namespace
}  // namespace quillvane
