// The built relay under hostile input: events meant to exhaust or confuse its
// reader, and one far larger than any line it sends. Whatever comes, the
// agent reads nothing, nothing appears on standard error, and the status is 0.
// The same cases run on Linux and under wine. (An application end that goes
// away or answers oddly: relay_exchange_test.cpp.)

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support/hook_runs.h"

namespace quillvane {
namespace {

using testing::ProcessResult;
using testing::ServerLog;
using testing::ServerScript;

const std::string STOP_EVENT = R"({"hook_event_name":"Stop","session_id":"s-1","cwd":"/w"})";

void expect_quiet_status(const ProcessResult& result) {
  ASSERT_TRUE(result.started);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
}

std::string repeated(std::string_view piece, size_t total_bytes) {
  std::string text;
  text.reserve(total_bytes + piece.size());
  while (text.size() < total_bytes) text += piece;
  return text;
}

// An event whose containers nest `levels` deep, the top-level object included.
std::string nested_objects(int levels) {
  std::string text = R"({"hook_event_name":"Stop","session_id":"deep","cwd":"/w","n":)";
  for (int i = 0; i < levels - 2; ++i) text += R"({"n":)";
  text += "{}";
  text.append(static_cast<size_t>(levels - 1), '}');
  return text;
}

// The same depth reached with arrays inside the top-level object.
std::string nested_arrays(int levels) {
  std::string text = R"({"hook_event_name":"Stop","session_id":"deep","cwd":"/w","n":)";
  text.append(static_cast<size_t>(levels - 1), '[');
  text.append(static_cast<size_t>(levels - 1), ']');
  return text + "}";
}

// ---------------------------------------------------------------------------
// Inputs: what the relay sends, if anything, to an application that is there.

struct InputCase {
  const char* name;
  std::string input;
  bool delivered;
};

void PrintTo(const InputCase& c, std::ostream* out) {
  *out << c.name;
}

std::vector<InputCase> input_cases() {
  const std::string ten_million_brackets(10'000'000, '[');
  const std::string valid_prefix = R"({"hook_event_name":"Stop","session_id":"s-1","s":")";
  return {
      {"ten_million_open_brackets", ten_million_brackets, false},
      {"object_member_then_ten_million_brackets", R"({"a":)" + ten_million_brackets, false},
      {"objects_nested_127_deep", nested_objects(127), true},
      {"objects_nested_128_deep", nested_objects(128), false},
      {"arrays_nested_127_deep", nested_arrays(127), true},
      {"arrays_nested_128_deep", nested_arrays(128), false},
      {"invalid_utf8_stream", repeated("\xFF\xFE\xC0\x80\xED\xA0\x80\xF8\x88\x80\x80\x80", 1 << 20),
       false},
      {"invalid_utf8_inside_a_string", valid_prefix + "a\xFF" + "b\"}", false},
      {"surrogate_encoded_as_utf8_inside_a_string", valid_prefix + "\xED\xA0\x80\"}", false},
      {"only_nul_bytes", std::string(1 << 20, '\0'), false},
      {"nul_byte_inside_a_string", valid_prefix + std::string("a\0b\"}", 5), false},
      {"nul_byte_after_the_object", STOP_EVENT + std::string(1, '\0'), false},
      {"nul_byte_before_the_object", std::string(1, '\0') + STOP_EVENT, false},
      {"escaped_nul_inside_a_string", valid_prefix + "a\\u0000b\"}", true},
      {"truncated_inside_a_string", valid_prefix + "abc", false},
      {"truncated_after_a_megabyte", valid_prefix + std::string(1 << 20, 'x') + "\",\"t\":[1,",
       false},
      {"truncated_in_an_escape", valid_prefix + "\\u00", false},
      {"closed_at_once", "", false},
  };
}

class HostileInputTest : public ::testing::TestWithParam<InputCase> {};

TEST_P(HostileInputTest, SendsOnlyWholeValidEvents) {
  const InputCase& c = GetParam();
  testing::TestEndpoint endpoint = testing::make_test_endpoint();
  auto server = testing::start_test_server(endpoint, ServerScript{});
  ASSERT_TRUE(server);
  ProcessResult result = testing::run_process(testing::relay_run(endpoint, c.input));
  ServerLog log = testing::stop_test_server(std::move(server));
  SCOPED_TRACE("relay: " + testing::describe(result) + "; server " +
               (log.connected ? "saw a connection, received " : "saw no connection, received ") +
               ::testing::PrintToString(log.received.substr(0, 300)));

  expect_quiet_status(result);
  EXPECT_EQ(result.out, "");
  EXPECT_LT(result.elapsed, testing::ENDS_LONG_BEFORE_DECISION_WAIT);
  if (c.delivered) {
    ASSERT_TRUE(log.connected);
    EXPECT_EQ(log.received.find('\n'), log.received.size() - 1) << "one line, LF at its end";
    EXPECT_NE(log.received.find(R"("session_id":")"), std::string::npos) << log.received.size();
  } else {
    EXPECT_FALSE(log.connected) << "received " << log.received.size() << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, HostileInputTest, ::testing::ValuesIn(input_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A 200 MB event reaches the application as a short line: its big string cut
// to 2000 bytes (at a character boundary) plus "…", every other value intact.
TEST(HugeEventTest, ArrivesClippedAtTheListener) {
  testing::TestEndpoint endpoint = testing::make_test_endpoint();
  testing::ScratchDirectory scratch;
  ProcessResult failed;
  auto listener = testing::start_listener(endpoint, {"--once"}, scratch, &failed);
  ASSERT_TRUE(listener) << "listener did not start: " << failed.err;

  // A three-byte character straddles byte 2000: the cut falls before it.
  std::string big = std::string(1999, 'x') + "\xE2\x82\xAC";
  big.resize(200u << 20, 'y');
  std::string event = R"({"hook_event_name":"PostToolUse","session_id":"huge","cwd":"/w",)"
                      R"("tool_input":{"stdout":")" +
                      big + R"(","items":[1,2.5,{"k":[true,null,"v"]}]},"tail":"end"})";
  big = std::string();
  ProcessResult relayed = testing::run_process(testing::relay_run(endpoint, std::move(event)));
  ProcessResult listened = listener->result.get();

  expect_quiet_status(relayed);
  EXPECT_EQ(relayed.out, "");
  EXPECT_EQ(listened.exit_code, 0);
  std::vector<std::string> lines = testing::lines_of(listened.out);
  ASSERT_EQ(lines.size(), 1u) << listened.out.size() << " bytes printed";
  const std::string& line = lines[0];
  EXPECT_LT(line.size(), 4000u);
  EXPECT_EQ(
      line.rfind(R"({"agent_provider":"claude","cwd":"/w","hook_event_name":"PostToolUse",)", 0),
      0u)
      << line.substr(0, 200);
  EXPECT_NE(line.find(R"("session_id":"huge",)"), std::string::npos);
  EXPECT_NE(line.find(R"(,"tail":"end",)"), std::string::npos);
  const std::string expected_input = R"("tool_input":{"items":[1,2.5,{"k":[true,null,"v"]}],)"
                                     R"("stdout":")" +
                                     std::string(1999, 'x') + "\xE2\x80\xA6\"}";
  EXPECT_NE(line.find(expected_input), std::string::npos) << line;
  EXPECT_EQ(line.substr(line.size() - 2), "\"}");
}

}  // namespace
}  // namespace quillvane
