// The built relay on Linux under conditions the shared tests cannot set up:
// an agent whose end of standard output is closed or gone, and a thousand
// hooks at once against one quillvane-listen.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <set>
#include <thread>

#include "event/waits.h"
#include "test_support/hook_runs.h"

namespace quillvane {
namespace {

using Clock = std::chrono::steady_clock;
using testing::ALLOW_LINE;
using testing::PERMISSION_EVENT;
using testing::ProcessResult;
using testing::RunningListener;

// ---------------------------------------------------------------------------
// The agent's end of standard output.

using testing::OutputMode;

struct OutputCase {
  const char* name;
  OutputMode output;
  // Full pipe: the run ends at its decision wait, which is SHORT_DECISION_WAIT
  // (quillvane-hook-test) or the shipped relay's own 110 s.
  bool short_wait = false;
};

void PrintTo(const OutputCase& c, std::ostream* out) {
  *out << c.name;
}

std::vector<OutputCase> output_cases() {
  std::vector<OutputCase> cases = {
      {"closed", OutputMode::Closed},
      {"broken_pipe", OutputMode::BrokenPipe},
      {"full_pipe", OutputMode::FullPipe, true},
  };
#if !defined(__SANITIZE_ADDRESS__)
  // The shipped relay's own limit, once, in the native suite only.
  cases.push_back({"full_pipe_110_s", OutputMode::FullPipe});
#endif
  return cases;
}

// Closed: no standard output at all. BrokenPipe: nobody will ever read.
// FullPipe: an agent that holds its end open but never drains it, with the
// pipe already full, so a write would wait for good. SIGPIPE has its default
// action in the relay, as under an agent.
class AgentOutputTest : public ::testing::TestWithParam<OutputCase> {};

// The decision cannot be written, yet the run ends normally with status 0:
// not killed by SIGPIPE, not stuck past the run's decision wait (a full pipe
// holds the write until then), silent on standard error.
TEST_P(AgentOutputTest, UnwritableDecisionStillEndsWithStatusZero) {
  const OutputCase& c = GetParam();
  testing::TestEndpoint endpoint = testing::make_test_endpoint();
  testing::ScratchDirectory scratch;
  ProcessResult failed;
  auto listener =
      testing::start_listener(endpoint, {"--answer", "allow", "--once"}, scratch, &failed);
  ASSERT_TRUE(listener) << "listener did not start: " << failed.err;
  testing::ProcessSpec relay =
      testing::relay_run(endpoint, PERMISSION_EVENT, {"PermissionRequest"});
  if (c.short_wait) testing::use_short_decision_wait(relay);
  relay.output = c.output;
  ProcessResult result = testing::run_process(relay);
  ProcessResult listened = listener->result.get();

  ASSERT_TRUE(result.started);
  ASSERT_FALSE(result.timed_out) << "the relay did not end within " << result.elapsed.count()
                                 << " ms";
  // A relay ended by a signal shows 128 + its number here.
  EXPECT_NE(result.exit_code, 128 + SIGPIPE) << "ended by SIGPIPE";
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
  if (c.output == OutputMode::FullPipe) {
    // The write holds the run until its wait is up, and no longer: the wait
    // with room for a loaded machine, so only a hang goes past it.
    std::chrono::seconds wait =
        c.short_wait ? std::chrono::seconds(testing::SHORT_DECISION_WAIT) : DECISION_WAIT;
    EXPECT_GE(result.elapsed, wait);
    EXPECT_LT(result.elapsed, wait + std::chrono::seconds(30));
  } else {
    EXPECT_LT(result.elapsed, testing::ENDS_LONG_BEFORE_DECISION_WAIT);  // the write fails at once
  }
  EXPECT_EQ(listened.exit_code, 0);
  std::vector<std::string> lines = testing::lines_of(listened.out);
  ASSERT_EQ(lines.size(), 1u) << listened.out;
  EXPECT_EQ(testing::string_member(lines[0], "hook_event_name"), "PermissionRequest");
}

INSTANTIATE_TEST_SUITE_P(Outputs, AgentOutputTest, ::testing::ValuesIn(output_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Load: many hooks at once against one listener.

#if defined(__SANITIZE_ADDRESS__)
// A sanitized relay starts many times more slowly: fewer, in smaller waves,
// keep the run bounded and each wave's relays within their 2 s delivery wait.
constexpr int LOAD_RELAYS = 300;
constexpr int LOAD_WAVE = 50;
#else
constexpr int LOAD_RELAYS = 1000;
constexpr int LOAD_WAVE = 100;
#endif
// Time the listener gets, after the last relay has ended, to take the last events.
constexpr std::chrono::seconds LISTENER_CATCH_UP{30};

struct LoadCase {
  const char* name;
  const char* event_name;
  std::vector<std::string> listener_arguments;
  std::string expected_out;
};

void PrintTo(const LoadCase& c, std::ostream* out) {
  *out << c.name;
}

// The listener's peak resident memory in kB, from /proc; -1 when unreadable.
long peak_memory_kb(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

class LoadTest : public ::testing::TestWithParam<LoadCase> {};

// Every event arrives exactly once and whole (no line mixed with or cut by
// another), and every awaited relay prints the whole decision line.
TEST_P(LoadTest, EveryEventArrivesOnceAndWhole) {
  const LoadCase& c = GetParam();
  testing::TestEndpoint endpoint = testing::make_test_endpoint();
  testing::ScratchDirectory scratch;
  ProcessResult failed;
  std::vector<std::string> arguments = c.listener_arguments;
  arguments.insert(arguments.end(), {"--count", std::to_string(LOAD_RELAYS)});
  auto listener = testing::start_listener(endpoint, arguments, scratch, &failed);
  ASSERT_TRUE(listener) << "listener did not start: " << failed.err;

  const std::string padding(1500, 'p');  // long lines make any mixing visible
  auto event_for = [&](int i) {
    return std::string(R"({"hook_event_name":")") + c.event_name +
           R"(","tool_name":"Bash","cwd":"/w","session_id":"load-)" + std::to_string(i) +
           R"(","padding":")" + padding + R"("})";
  };
  // The listener ends by itself after the last event (--count), so its
  // high-water mark is sampled while it runs.
  std::atomic<bool> sampling{true};
  std::future<long> peak = std::async(std::launch::async, [&sampling, pid = listener->process_id] {
    long highest = -1;
    while (sampling) {
      highest = std::max(highest, peak_memory_kb(pid));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return highest;
  });
  auto start = Clock::now();
  int wrong_runs = 0;
  for (int first = 0; first < LOAD_RELAYS; first += LOAD_WAVE) {
    std::vector<std::future<ProcessResult>> wave;
    for (int i = first; i < std::min(first + LOAD_WAVE, LOAD_RELAYS); ++i) {
      wave.push_back(std::async(std::launch::async, testing::run_process,
                                testing::relay_run(endpoint, event_for(i))));
    }
    for (size_t k = 0; k < wave.size(); ++k) {
      ProcessResult result = wave[k].get();
      bool right = result.exit_code == 0 && result.out == c.expected_out && result.err.empty();
      if (!right && ++wrong_runs <= 5) {
        ADD_FAILURE() << "relay " << first + static_cast<int>(k) << " (session load-"
                      << first + static_cast<int>(k) << "): " << testing::describe(result);
      }
    }
  }
  auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  // A relay of a plain event ends once its line is written, maybe before the
  // listener has read it: the listener gets a while to take the last events.
  bool ended = listener->result.wait_for(LISTENER_CATCH_UP) == std::future_status::ready;
  if (!ended) kill(listener->process_id, SIGTERM);
  ProcessResult listened = listener->result.get();
  SCOPED_TRACE("listener: " + testing::describe(listened));
  sampling = false;
  long peak_kb = peak.get();

  EXPECT_EQ(wrong_runs, 0);
  EXPECT_TRUE(ended) << "the listener did not get all " << LOAD_RELAYS << " events";
  EXPECT_EQ(listened.exit_code, 0);
  RecordProperty("relays", LOAD_RELAYS);
  RecordProperty("wall_ms", static_cast<int>(wall.count()));
  RecordProperty("listener_peak_kb", static_cast<int>(peak_kb));
  std::cout << "[ load     ] " << c.name << ": " << LOAD_RELAYS << " relays in waves of "
            << LOAD_WAVE << ", wall " << wall.count() << " ms, listener VmHWM " << peak_kb
            << " kB\n";

  std::multiset<std::string> sessions;
  int damaged = 0;
  for (const std::string& line : testing::lines_of(listened.out)) {
    sessions.insert(testing::string_member(line, "session_id"));
    if (testing::string_member(line, "padding") != padding && ++damaged <= 5) {
      ADD_FAILURE() << "damaged line: " << line.substr(0, 200);
    }
  }
  std::multiset<std::string> expected;
  for (int i = 0; i < LOAD_RELAYS; ++i) expected.insert("load-" + std::to_string(i));
  EXPECT_EQ(sessions.size(), expected.size());
  if (sessions != expected) {
    std::vector<std::string> missing, extra;
    std::set_difference(expected.begin(), expected.end(), sessions.begin(), sessions.end(),
                        std::back_inserter(missing));
    std::set_difference(sessions.begin(), sessions.end(), expected.begin(), expected.end(),
                        std::back_inserter(extra));
    ADD_FAILURE() << "events lost, repeated or damaged; missing "
                  << ::testing::PrintToString(missing) << ", unexpected or repeated "
                  << ::testing::PrintToString(extra);
  }
}

INSTANTIATE_TEST_SUITE_P(Hooks, LoadTest,
                         ::testing::Values(LoadCase{"plain_events", "PostToolUse", {}, ""},
                                           LoadCase{"permission_requests_allowed",
                                                    "PermissionRequest",
                                                    {"--answer", "allow"},
                                                    ALLOW_LINE}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillvane
