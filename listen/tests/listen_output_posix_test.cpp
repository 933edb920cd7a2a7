// quillvane-listen's output on Linux through real processes: events of many
// MiB into a file, a pipe read late and the terminal view, each printed whole
// or named on standard error; and a reader that has gone (`| head -n 1`),
// after which nothing more is answered.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "listen/listen.h"
#include "pipe/pipe.h"
#include "test_support/hook_runs.h"

namespace quillvane {
namespace {

using testing::ProcessResult;

// A PreToolUse event of an MCP call inserting `bytes` of rows: arrays, which
// the relay does not clip.
std::string rows_event(size_t bytes) {
  std::string line =
      R"({"agent_provider":"claude","hook_event_name":"PreToolUse","session_id":"rows",)"
      R"("cwd":"/w","tool_name":"mcp__db__insert_rows","tool_input":{"rows":[)";
  for (size_t row = 0; line.size() < bytes; ++row) {
    if (row != 0) line += ',';
    line += R"(["row )" + std::to_string(row) + R"(",)" + std::to_string(row * 7) + "]";
  }
  return line + "]}}";
}

std::string read_file_text(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Where the listener's standard output goes.
enum class Sink {
  File,      // redirected to a file
  LatePipe,  // a pipe of which one byte is read at once, the rest only once
             // the test says so (release_reader)
  Terminal,  // a pseudo-terminal: the one-line view
};

class ListenOutputPosixTest : public ::testing::Test {
 protected:
  // Starts the listener with `arguments` writing into `sink`; waits until it serves.
  std::future<ProcessResult> start(Sink sink, std::vector<std::string> arguments) {
    testing::ProcessSpec child = testing::listener_run(endpoint, {});
    arguments.insert(arguments.end(), {"--ready-file", ready_file});
    if (sink == Sink::Terminal) {
      child.output = testing::OutputMode::Terminal;
      child.arguments = arguments;
    } else {
      // Standard error is kept in a file, which the test watches for notices;
      // behind a pipe the listener's status too, as the pipeline's is the reader's.
      const char* script = sink == Sink::File
                               ? R"(exec "$0" "$@" > "$OUT" 2> "$ERR")"
                               : R"({ "$0" "$@" 2> "$ERR"; echo $? > "$STATUS"; } |)"
                                 R"( { dd bs=1 count=1 2> /dev/null > "$OUT";)"
                                 R"( until [ -e "$GO" ]; do sleep 0.05; done; cat >> "$OUT"; })";
      child.environment.emplace_back("OUT", out_file);
      child.environment.emplace_back("ERR", err_file);
      child.environment.emplace_back("STATUS", status_file);
      child.environment.emplace_back("GO", go_file);
      child.arguments = {"-c", script, child.program};
      child.arguments.insert(child.arguments.end(), arguments.begin(), arguments.end());
      child.program = "/bin/sh";
    }
    auto result = std::async(std::launch::async, testing::run_process, child);
    EXPECT_TRUE(testing::wait_for_file(ready_file, std::chrono::seconds(60)));
    return result;
  }

  // Sends one line as a client of our own and closes at once, as the relay
  // does with an event it does not wait on.
  void deliver(const std::string& line) {
    std::optional<AppPipe> pipe = open_app_pipe(endpoint.path);
    ASSERT_TRUE(pipe.has_value());
    ASSERT_TRUE(send_event_line(*pipe, line + "\n"));
  }

  // The late pipe's reader starts reading.
  void release_reader() { std::ofstream(go_file).put('\n'); }

  // The late pipe's reader has taken the first byte of standard output: the
  // listener is writing its first text.
  bool output_has_begun() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (read_file_text(out_file).empty()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // Sends one line as a client of our own and waits for the listener to close it.
  std::string send(const std::string& line) {
    std::optional<AppPipe> pipe = open_app_pipe(endpoint.path);
    if (!pipe) return "(not connected)";
    if (!send_event_line(*pipe, line + "\n")) return "(not sent)";
    return read_reply_line(*pipe).value_or("(no line end)");
  }

  // The listener's exit status and what it printed, whichever the sink.
  struct Seen {
    int status = -1;
    std::string out;
    std::string err;
  };
  Seen finish(Sink sink, std::future<ProcessResult>& running) {
    ProcessResult result = running.get();
    Seen seen{result.exit_code, result.out, result.err};
    if (sink != Sink::Terminal) {
      seen.out = read_file_text(out_file);
      seen.err = read_file_text(err_file);
      std::string status = read_file_text(status_file);
      if (sink == Sink::LatePipe) seen.status = status.empty() ? -1 : std::stoi(status);
    }
    return seen;
  }

  testing::TestEndpoint endpoint = testing::make_test_endpoint();
  testing::ScratchDirectory scratch;
  std::string ready_file = scratch.file("ready");
  std::string out_file = scratch.file("out");
  std::string status_file = scratch.file("status");
  std::string err_file = scratch.file("err");
  std::string go_file = scratch.file("go");
};

struct LargeCase {
  const char* name;
  size_t bytes;
  Sink sink;
};

void PrintTo(const LargeCase& c, std::ostream* out) {
  *out << c.name;
}

class ListenLargeEventTest : public ListenOutputPosixTest,
                             public ::testing::WithParamInterface<LargeCase> {};

// One large event, then a small one: --count 2 ends the listener only when
// both were printed or named, and the large one must be printed whole.
TEST_P(ListenLargeEventTest, IsPrintedWholeOrNamed) {
  const LargeCase& c = GetParam();
  const std::string large = rows_event(c.bytes);
  const std::string small = R"({"hook_event_name":"Stop","session_id":"after","cwd":"/w"})";
  std::vector<std::string> arguments = {"--count", "2"};
  if (c.sink != Sink::Terminal) arguments.push_back("--json");
  auto running = start(c.sink, arguments);
  deliver(large);
  deliver(small);
  release_reader();
  Seen seen = finish(c.sink, running);

  EXPECT_EQ(seen.status, 0) << seen.err;
  EXPECT_EQ(seen.err.find("not printed"), std::string::npos) << seen.err;
  // The two clients are served at once: either may be printed first.
  std::vector<std::string> lines = testing::lines_of(seen.out);
  ASSERT_EQ(lines.size(), 2u) << seen.out.substr(0, 2000);
  const bool large_first = lines[0].find("PreToolUse") != std::string::npos;
  const std::string& large_line = lines[large_first ? 0 : 1];
  const std::string& small_line = lines[large_first ? 1 : 0];
  if (c.sink == Sink::Terminal) {
    EXPECT_NE(large_line.find("mcp__db__insert_rows"), std::string::npos) << large_line;
    EXPECT_NE(small_line.find("Stop"), std::string::npos) << small_line;
  } else {
    EXPECT_EQ(seen.out.size(), large.size() + small.size() + 2) << seen.err;
    EXPECT_TRUE(large_line == large) << "printed text differs";
    EXPECT_EQ(small_line, small);
  }
}

INSTANTIATE_TEST_SUITE_P(SizesAndSinks, ListenLargeEventTest,
                         ::testing::Values(LargeCase{"file_1MB", 1000000, Sink::File},
                                           LargeCase{"file_20MB", 20000000, Sink::File},
                                           LargeCase{"file_80MB", 80000000, Sink::File},
                                           LargeCase{"late_pipe_1MB", 1000000, Sink::LatePipe},
                                           LargeCase{"late_pipe_20MB", 20000000, Sink::LatePipe},
                                           LargeCase{"late_pipe_80MB", 80000000, Sink::LatePipe},
                                           LargeCase{"terminal_1MB", 1000000, Sink::Terminal},
                                           LargeCase{"terminal_20MB", 20000000, Sink::Terminal},
                                           LargeCase{"terminal_80MB", 80000000, Sink::Terminal}),
                         [](const auto& info) { return std::string(info.param.name); });

// A 5 MB event of small arrays whose indented form passes the output queue's
// 16 MiB: printed whole, as --pretty lays it out.
TEST_F(ListenOutputPosixTest, PrettyFormLargerThanTheQueueIsPrinted) {
  std::string line = R"({"hook_event_name":"PostToolUse","tool_input":{"pairs":[)";
  while (line.size() < 5000000) line += "[1,2],";
  line.back() = ']';
  line += "}}";
  const std::string expected = pretty_json(line) + "\n";
  ASSERT_GT(expected.size(), size_t{16} << 20);
  auto running = start(Sink::File, {"--pretty", "--once"});
  EXPECT_EQ(send(line), "");
  Seen seen = finish(Sink::File, running);
  EXPECT_EQ(seen.status, 0) << seen.err;
  EXPECT_EQ(seen.err.find("not printed"), std::string::npos) << seen.err;
  EXPECT_EQ(seen.out.size(), expected.size()) << seen.err;
  EXPECT_TRUE(seen.out == expected) << "printed text differs";
}

// Three events while standard output is not read: the first is being
// written, the second waits, and the third, with the second, passes the
// queue's 16 MiB bound. That one is named on standard error as it is
// dropped, with the reason, and --count counts it.
// The others are sent only once the first is being written: each client has
// a thread of its own, so the small event could otherwise reach the queue
// first, be written whole into the pipe, and leave the queue empty for both
// large ones (one written, one waiting alone: nothing to drop).
TEST_F(ListenOutputPosixTest, EventsBeyondTheBacklogAreNamedAtOnce) {
  const std::string large = rows_event(20000000);
  const std::string small = R"({"hook_event_name":"Stop","cwd":"/w"})";
  auto running = start(Sink::LatePipe, {"--json", "--count", "3"});
  deliver(large);
  ASSERT_TRUE(output_has_begun()) << read_file_text(err_file);
  deliver(large);
  deliver(small);
  // Which of the last two is dropped depends on which client thread comes first.
  const std::string notice = "bytes: standard output is not keeping up";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (read_file_text(err_file).find(notice) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  release_reader();
  Seen seen = finish(Sink::LatePipe, running);
  EXPECT_EQ(seen.status, 0) << seen.err;
  std::vector<std::string> printed = testing::lines_of(seen.out);
  ASSERT_EQ(printed.size(), 2u) << seen.err;
  EXPECT_TRUE(printed[0] == large);
  const bool small_printed = printed[1] == small;
  EXPECT_TRUE(small_printed || printed[1] == large);
  const std::string dropped =
      small_printed ? "the PreToolUse event for mcp__db__insert_rows of " +
                          std::to_string(large.size()) + " " + notice
                    : "the Stop event of " + std::to_string(small.size()) + " " + notice;
  EXPECT_NE(seen.err.find("quillvane-listen: not printed: " + dropped), std::string::npos)
      << seen.err;
}

// A line larger than all lines being received may take together is named
// on standard error when it is dropped; the listener goes on serving.
TEST_F(ListenOutputPosixTest, LineLargerThanTheBudgetIsNamedWhenDropped) {
  auto running = start(Sink::File, {"--json", "--once"});
  {
    std::optional<AppPipe> pipe = open_app_pipe(endpoint.path);
    ASSERT_TRUE(pipe.has_value());
    const std::string chunk(1u << 20, 'x');
    for (size_t sent = 0; sent <= LINE_BYTES_BUDGET; sent += chunk.size()) {
      if (!send_event_line(*pipe, chunk)) break;  // closed by the listener
    }
  }
  const std::string small = R"({"hook_event_name":"Stop","cwd":"/w"})";
  deliver(small);
  Seen seen = finish(Sink::File, running);
  EXPECT_EQ(seen.status, 0) << seen.err;
  EXPECT_EQ(seen.out, small + "\n") << seen.err;
  EXPECT_NE(seen.err.find("quillvane-listen: not printed: an event line of more than 160 MiB: "
                          "larger than one line may be\n"),
            std::string::npos)
      << seen.err;
}

// `quillvane-listen --answer deny | head -n 1`: once head has gone, the
// listener says so, answers nothing more, removes its socket and exits 1.
TEST_F(ListenOutputPosixTest, ReaderThatHasGoneEndsServing) {
  testing::ProcessSpec child = testing::listener_run(endpoint, {});
  child.environment.emplace_back("OUT", out_file);
  child.environment.emplace_back("STATUS", status_file);
  child.arguments = {"-c",           R"({ "$0" "$@"; echo $? > "$STATUS"; } | head -n 1 > "$OUT")",
                     child.program,  "--answer",
                     "deny",         "--json",
                     "--ready-file", ready_file};
  child.program = "/bin/sh";
  auto running = std::async(std::launch::async, testing::run_process, child);
  ASSERT_TRUE(testing::wait_for_file(ready_file, std::chrono::seconds(60)));

  // Requests until one is not answered; head has gone after the first line.
  std::vector<std::string> replies;
  for (int i = 0; i < 50; ++i) {
    std::string reply = send(testing::PERMISSION_EVENT);
    replies.push_back(reply);
    if (reply != "deny\n") break;
  }
  ProcessResult result = running.get();
  std::string status = read_file_text(status_file);
  std::ostringstream seen;
  seen << "replies:";
  for (const std::string& reply : replies) seen << " [" << reply << "]";
  seen << "\nlistener status " << status << ", stderr: " << result.err;

  EXPECT_EQ(status, "1\n") << seen.str();
  EXPECT_EQ(testing::lines_of(read_file_text(out_file)).size(), 1u) << seen.str();
  EXPECT_NE(result.err.find("standard output failed (Broken pipe); stopping without answering"),
            std::string::npos)
      << seen.str();
  EXPECT_NE(replies.back(), "deny\n") << seen.str();
  EXPECT_NE(access(endpoint.path.c_str(), F_OK), 0) << "socket left behind; " << seen.str();
  // Nobody is answered any more: the endpoint is gone.
  EXPECT_FALSE(open_app_pipe(endpoint.path).has_value());
}

}  // namespace
}  // namespace quillvane
