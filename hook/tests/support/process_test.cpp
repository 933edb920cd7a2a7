// The launcher itself: the process-level tests assert on what it captures, so
// a stream it lost would make them pass for nothing.

#include "support/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace quillvane::testing {
namespace {

ProcessSpec child_spec() {
  ProcessSpec spec;
  spec.program = built_executable("process_test_child");
  return spec;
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
  ProcessSpec spec = child_spec();
  // Far larger than a pipe buffer, with CR, LF, Ctrl-Z and NUL bytes in it.
  spec.input = mixed_bytes(3 << 20) + "\r\n\x1A\n";
  // Each of these needs its own quoting on Windows.
  spec.arguments = {"plain",          "",
                    "two words",      "say \"hi\"",
                    "C:\\trailing\\", "C:\\a b\\",
                    "\\\\\"",         "tab\there",
                    "a\\\\b",         "N\xC3\xA4he \xE2\x9C\x93 \xF0\x9F\x98\x80"};
  spec.environment = {
      {"QV_CHILD_SET", "v\xC3\xA4lue"}, {"PATH", std::nullopt}, {"QV_CHILD_EXIT_CODE", "7"}};
  const std::filesystem::path directory =
      std::filesystem::temp_directory_path() / std::filesystem::u8path("qv-process-\xC3\xA4");
  std::filesystem::create_directories(directory);
  spec.working_directory = directory.u8string();
  ProcessResult result = run_process(spec);

  expect_exit(result, 7);
  EXPECT_EQ(result.err, "child-stderr");
  ASSERT_GE(result.out.size(), spec.input.size());
  EXPECT_TRUE(result.out.compare(0, spec.input.size(), spec.input) == 0) << "input changed";
  std::vector<std::string> report = lines_of(result.out.substr(spec.input.size()));
  ASSERT_EQ(report.size(), spec.arguments.size() + 3);
  for (size_t i = 0; i < spec.arguments.size(); ++i) {
    EXPECT_EQ(report[i], "arg=" + spec.arguments[i]);
  }
  const std::string& cwd = report[spec.arguments.size()];
  ASSERT_EQ(cwd.rfind("cwd=", 0), 0u);
  EXPECT_TRUE(same_directory(std::filesystem::u8path(cwd.substr(4)), directory)) << cwd;
  EXPECT_EQ(report[spec.arguments.size() + 1], "QV_CHILD_SET=v\xC3\xA4lue");
  EXPECT_EQ(report[spec.arguments.size() + 2], "PATH=(unset)");
  std::error_code ignored;
  std::filesystem::remove(directory, ignored);
}

TEST(ProcessTest, ChildThatLeavesItsInputUnreadEnds) {
  ProcessSpec spec = child_spec();
  spec.input = mixed_bytes(8 << 20);
  spec.environment = {{"QV_CHILD_IGNORE_INPUT", "1"}, {"QV_CHILD_EXIT_CODE", "3"}};
  ProcessResult result = run_process(spec);
  expect_exit(result, 3);
  EXPECT_EQ(result.err, "child-stderr");
}

TEST(ProcessTest, ChildPastItsTimeoutIsEnded) {
  ProcessSpec spec = child_spec();
  spec.environment = {{"QV_CHILD_SLEEP_MS", "120000"}};
  spec.timeout = std::chrono::milliseconds(500);
  ProcessResult result = run_process(spec);
  ASSERT_TRUE(result.started);
  EXPECT_TRUE(result.timed_out);
  EXPECT_NE(result.exit_code, 0);
  EXPECT_LT(result.elapsed, std::chrono::seconds(60));
}

TEST(ProcessTest, MissingProgramDoesNotStart) {
  ProcessSpec spec = child_spec();
  spec.program = built_executable("no_such_program");
  EXPECT_FALSE(run_process(spec).started);
}

}  // namespace
}  // namespace quillvane::testing
