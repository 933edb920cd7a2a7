// run_process and the record of every child a test ran, printed when the test
// fails.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "test_support/process.h"

namespace quillvane::testing {

namespace {

// Long outputs keep this much of their start and of their end.
constexpr size_t SHOWN_BYTES = 1500;
// Of a test's many children (a load test runs hundreds), those that ended
// unusually are shown first, then the last few others.
constexpr size_t SHOWN_UNUSUAL = 10;
constexpr size_t SHOWN_LAST = 6;

struct LoggedRun {
  std::string command;
  size_t input_bytes = 0;
  ProcessResult result;
};

std::mutex log_lock;
std::vector<LoggedRun> runs;  // of the current test, guarded by log_lock

std::string shortened(const std::string& text) {
  if (text.size() <= 2 * SHOWN_BYTES) return ::testing::PrintToString(text);
  return ::testing::PrintToString(text.substr(0, SHOWN_BYTES)) + " ... (" +
         std::to_string(text.size() - 2 * SHOWN_BYTES) + " bytes left out) ... " +
         ::testing::PrintToString(text.substr(text.size() - SHOWN_BYTES));
}

std::string command_text(const ProcessSpec& child) {
  std::string name = child.program.substr(child.program.find_last_of("/\\") + 1);
  std::string text = name;
  for (const std::string& argument : child.arguments) {
    text += " " + ::testing::PrintToString(argument);
  }
  return text;
}

bool unusual(const ProcessResult& result) {
  return !result.started || result.timed_out || result.exit_code != 0 || !result.err.empty();
}

// Prints the children of a failed test after its result.
class ProcessLogPrinter : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    std::lock_guard<std::mutex> guard(log_lock);
    runs.clear();
  }

  void OnTestEnd(const ::testing::TestInfo& test) override {
    std::vector<LoggedRun> ended;
    {
      std::lock_guard<std::mutex> guard(log_lock);
      ended.swap(runs);
    }
    if (!test.result()->Failed() || ended.empty()) return;
    std::vector<size_t> shown;
    for (size_t i = 0; i < ended.size() && shown.size() < SHOWN_UNUSUAL; ++i) {
      if (unusual(ended[i].result)) shown.push_back(i);
    }
    size_t others = 0;
    for (size_t i = ended.size(); i-- > 0 && others < SHOWN_LAST;) {
      if (unusual(ended[i].result)) continue;
      shown.push_back(i);
      ++others;
    }
    std::sort(shown.begin(), shown.end());
    std::printf("[ children ] %zu run by this test, %zu shown (in the order they ended):\n",
                ended.size(), shown.size());
    for (size_t i : shown) {
      const LoggedRun& run = ended[i];
      std::printf("  #%zu %s (%zu bytes of input)\n    %s\n", i + 1, run.command.c_str(),
                  run.input_bytes, describe(run.result).c_str());
    }
    std::fflush(stdout);
  }
};

const bool printer_installed = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ProcessLogPrinter);
  return true;
}();

}  // namespace

std::string describe(const ProcessResult& result) {
  std::string text;
  if (!result.started) {
    text = "not started";
  } else if (result.timed_out) {
    text = "killed after its timeout";
  } else {
    text = "status " + std::to_string(result.exit_code);
  }
  if (!result.start_note.empty()) text += " (" + result.start_note + ")";
  text += ", elapsed " + std::to_string(result.elapsed.count()) + " ms";
  text += ", out " + shortened(result.out);
  text += ", err " + shortened(result.err);
  return text;
}

ProcessResult run_process(const ProcessSpec& child) {
  (void)printer_installed;
  ProcessResult result = run_child_process(child);
  std::lock_guard<std::mutex> guard(log_lock);
  runs.push_back({command_text(child), child.input.size(), result});
  return result;
}

}  // namespace quillvane::testing
