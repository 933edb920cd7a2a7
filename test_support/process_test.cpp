// The launcher itself: the process-level tests assert on what it captures, so
// a stream it lost would make them pass for nothing.

#include "test_support/process.h"
#include "test_support/hook_runs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace quillvane::testing {
namespace {

ProcessSpec child_spec() {
  ProcessSpec child;
  child.program = built_executable("process_test_child");
  return child;
}

std::string mixed_bytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 256);
  return bytes;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Compares two spellings of one directory that may differ only in a trailing
// separator or in the symbolic links on the way.
bool same_directory(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto normal = [](const std::filesystem::path& p) {
    return (std::filesystem::canonical(p) / "x").lexically_normal();
  };
  return normal(a) == normal(b);
}

void expect_exit(const ProcessResult& result, int exit_code) {
  ASSERT_TRUE(result.started);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, exit_code);
}

TEST(ProcessTest, PassesEverythingThroughBothWays) {
  ProcessSpec child = child_spec();
  // Far larger than a pipe buffer, with CR, LF, Ctrl-Z and NUL bytes in it.
  child.input = mixed_bytes(3 << 20) + "\r\n\x1A\n";
  // Each of these needs its own quoting on Windows.
  child.arguments = {"plain",          "",
                     "two words",      "say \"hi\"",
                     "C:\\trailing\\", "C:\\a b\\",
                     "\\\\\"",         "tab\there",
                     "a\\\\b",         "N\xC3\xA4he \xE2\x9C\x93 \xF0\x9F\x98\x80"};
  child.environment = {
      {"QV_CHILD_SET", "v\xC3\xA4lue"}, {"PATH", std::nullopt}, {"QV_CHILD_EXIT_CODE", "7"}};
  ScratchDirectory scratch;
  const std::filesystem::path directory =
      std::filesystem::u8path(scratch.path) / std::filesystem::u8path("qv-process-\xC3\xA4");
  std::filesystem::create_directories(directory);
  child.working_directory = directory.u8string();
  ProcessResult result = run_process(child);

  expect_exit(result, 7);
  EXPECT_EQ(result.err, "child-stderr");
  ASSERT_GE(result.out.size(), child.input.size());
  EXPECT_TRUE(result.out.compare(0, child.input.size(), child.input) == 0) << "input changed";
  std::vector<std::string> report = lines_of(result.out.substr(child.input.size()));
  ASSERT_EQ(report.size(), child.arguments.size() + 3);
  for (size_t i = 0; i < child.arguments.size(); ++i) {
    EXPECT_EQ(report[i], "arg=" + child.arguments[i]);
  }
  const std::string& cwd = report[child.arguments.size()];
  ASSERT_EQ(cwd.rfind("cwd=", 0), 0u);
  EXPECT_TRUE(same_directory(std::filesystem::u8path(cwd.substr(4)), directory)) << cwd;
  EXPECT_EQ(report[child.arguments.size() + 1], "QV_CHILD_SET=v\xC3\xA4lue");
  EXPECT_EQ(report[child.arguments.size() + 2], "PATH=(unset)");
  std::error_code ignored;
  std::filesystem::remove(directory, ignored);
}

TEST(ProcessTest, ChildThatLeavesItsInputUnreadEnds) {
  ProcessSpec child = child_spec();
  child.input = mixed_bytes(8 << 20);
  child.environment = {{"QV_CHILD_IGNORE_INPUT", "1"}, {"QV_CHILD_EXIT_CODE", "3"}};
  ProcessResult result = run_process(child);
  expect_exit(result, 3);
  EXPECT_EQ(result.err, "child-stderr");
}

TEST(ProcessTest, ChildPastItsTimeoutIsEnded) {
  ProcessSpec child = child_spec();
  child.environment = {{"QV_CHILD_SLEEP_MS", "120000"}};
  child.timeout = std::chrono::milliseconds(500);
  ProcessResult result = run_process(child);
  ASSERT_TRUE(result.started);
  EXPECT_TRUE(result.timed_out);
  EXPECT_NE(result.exit_code, 0);
  EXPECT_LT(result.elapsed, std::chrono::seconds(60));
}

#ifdef _WIN32
constexpr bool ON_WINDOWS = true;
#else
constexpr bool ON_WINDOWS = false;
#endif

struct OutputCase {
  const char* name;
  OutputMode mode;
  bool starts_on_windows;
  std::string expected_in_out;  // empty: nothing at all
  std::optional<int> exit_code;
  bool ends = true;  // false: still writing when its timeout comes
};

void PrintTo(const OutputCase& c, std::ostream* out) {
  *out << c.name;
}

class OutputModeTest : public ::testing::TestWithParam<OutputCase> {};

// The child writes its report on standard output: each mode gives it the
// output it names, so a test asking for an unwritable output cannot pass on
// a pipe that is read after all.
TEST_P(OutputModeTest, ChildGetsTheOutputAsked) {
  const OutputCase& c = GetParam();
  ProcessSpec child = child_spec();
  child.arguments = {"x"};
  child.environment = {{"QV_CHILD_IGNORE_INPUT", "1"}, {"QV_CHILD_EXIT_CODE", "3"}};
  child.output = c.mode;
  child.timeout = std::chrono::seconds(c.ends ? 60 : 2);
  ProcessResult result = run_process(child);
  SCOPED_TRACE(describe(result));

  if (ON_WINDOWS && !c.starts_on_windows) {
    EXPECT_FALSE(result.started);
    return;
  }
  ASSERT_TRUE(result.started);
  EXPECT_EQ(result.timed_out, !c.ends);
  if (c.exit_code) {
    EXPECT_EQ(result.exit_code, *c.exit_code);
  }
  if (c.expected_in_out.empty()) {
    EXPECT_EQ(result.out, "");
  } else {
    EXPECT_NE(result.out.find(c.expected_in_out), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, OutputModeTest,
    ::testing::Values(OutputCase{"pipe", OutputMode::Pipe, true, "arg=x\n", 3},
                      OutputCase{"closed", OutputMode::Closed, true, "", 3},
                      // Linux: SIGPIPE ends the child; Windows: its write fails.
                      OutputCase{"broken_pipe", OutputMode::BrokenPipe, true, "", std::nullopt},
                      OutputCase{"full_pipe", OutputMode::FullPipe, false, "", std::nullopt, false},
                      // A terminal shows each LF as CR LF.
                      OutputCase{"terminal", OutputMode::Terminal, false, "arg=x\r\n", 3}),
    [](const auto& info) { return std::string(info.param.name); });

// The peak memory reported is the child's own, even when the test itself has
// used far more before starting it.
TEST(ProcessTest, PeakMemoryIsTheChildsOwn) {
  std::vector<char> held(200u << 20);
  volatile char* bytes = held.data();
  for (size_t i = 0; i < held.size(); i += 4096) bytes[i] = 1;
  ProcessSpec child = child_spec();
  child.environment = {{"QV_CHILD_IGNORE_INPUT", "1"}, {"QV_CHILD_TOUCH_MB", "40"}};
  child.measure_peak_memory = true;
  ProcessResult result = run_process(child);

  expect_exit(result, 0);
  if (ON_WINDOWS) {
    EXPECT_FALSE(result.peak_memory_kb);
    return;
  }
  ASSERT_TRUE(result.peak_memory_kb);
  EXPECT_GE(*result.peak_memory_kb, 40 * 1024) << "KiB";
  EXPECT_LT(*result.peak_memory_kb, 150 * 1024) << "KiB";
}

TEST(ProcessTest, MissingProgramDoesNotStart) {
  ProcessSpec child = child_spec();
  child.program = built_executable("no_such_program");
  ProcessResult result = run_process(child);
  EXPECT_FALSE(result.started);
  // A missing program is a lasting failure: its start is not tried again.
  EXPECT_EQ(result.start_note.find("try 2"), std::string::npos) << result.start_note;
  child.measure_peak_memory = true;
  EXPECT_FALSE(run_process(child).started);
}

}  // namespace
}  // namespace quillvane::testing
