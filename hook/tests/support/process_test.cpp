// The launcher itself: the process-level tests assert on what it captures, so
// a stream it loses would make them pass for nothing.

#include <gtest/gtest.h>

#include <string>

#include "support/process.h"

namespace quillvane::testing {
namespace {

ProcessSpec child_spec() {
  ProcessSpec spec;
  spec.program = built_executable("process_test_child");
  return spec;
}

std::string every_byte_value(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 256);
  return bytes;
}

TEST(ProcessTest, PassesEverythingThroughBothWays) {
  ProcessSpec spec = child_spec();
  // Far larger than a pipe buffer, with CR, LF, Ctrl-Z and NUL bytes in it.
  spec.input = every_byte_value(3 << 20) + "\r\n\x1A\n";
  spec.arguments = {"plain",
                    "",
                    "two words",
                    "say \"hi\"",
                    "C:\\trailing\\",
                    "C:\\with space\\",
                    "\\\\\"",
                    "tab\there",
                    "N\xC3\xA4he \xE2\x9C\x93 \xF0\x9F\x98\x80"};
  spec.environment = {{"QV_CHILD_SET", "v\xC3\xA4lue"}, {"PATH", std::nullopt},
                      {"QV_CHILD_EXIT_CODE", "7"}};
  std::string directory = ::testing::TempDir();
  spec.working_directory = directory;

  ProcessResult result = run_process(spec);

  ASSERT_TRUE(result.started);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 7);
  EXPECT_EQ(result.err, "child-stderr");
  ASSERT_GE(result.out.size(), spec.input.size());
  EXPECT_TRUE(result.out.compare(0, spec.input.size(), spec.input) == 0);
  std::string expected_report;
  for (const std::string& argument : spec.arguments) expected_report += "arg=" + argument + "\n";
  EXPECT_EQ(result.out.substr(spec.input.size()),
            expected_report + "cwd=" + result.out.substr(result.out.find("cwd=") + 4,
                                                         result.out.find('\n', result.out.find(
                                                                                   "cwd=")) -
                                                             result.out.find("cwd=") - 4) +
                "\nQV_CHILD_SET=v\xC3\xA4lue\nPATH=(unset)\n");
}
