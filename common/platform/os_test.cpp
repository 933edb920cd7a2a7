#include "platform/os.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "test_support/hook_runs.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/unicode_win32.h"
#endif

namespace quillvane {
namespace {

constexpr const char* VARIABLE = "QUILLVANE_OS_TEST_VARIABLE";

#ifdef _WIN32
constexpr int DIRECTORY_LEVELS = 2;  // a current directory is limited to MAX_PATH
#else
constexpr int DIRECTORY_LEVELS = 6;  // longer than the first guess at the size
#endif

#ifdef _WIN32
void set_variable(const std::string& value) {
  SetEnvironmentVariableW(utf16_from_utf8(VARIABLE).c_str(), utf16_from_utf8(value).c_str());
}
void set_variable_utf16(const std::wstring& value) {
  SetEnvironmentVariableW(utf16_from_utf8(VARIABLE).c_str(), value.c_str());
}
void unset_variable() {
  SetEnvironmentVariableW(utf16_from_utf8(VARIABLE).c_str(), nullptr);
}
#else
void set_variable(const std::string& value) {
  setenv(VARIABLE, value.c_str(), 1);
}
void unset_variable() {
  unsetenv(VARIABLE);
}
#endif

class EnvironmentTest : public ::testing::Test {
 protected:
  void TearDown() override { unset_variable(); }
};

TEST_F(EnvironmentTest, UnsetIsAbsentAndEmptyIsPresent) {
  unset_variable();
  EXPECT_EQ(read_environment_text(VARIABLE), std::nullopt);
  set_variable("");
  EXPECT_EQ(read_environment_text(VARIABLE), std::string());
}

TEST_F(EnvironmentTest, ReadsUnicodeValuesOfAnyLength) {
  const std::string values[] = {
      "plain", "N\xC3\xA4he \xE2\x9C\x93 \xF0\x9F\x98\x80",
      std::string(20000, 'v'),  // beyond a first guess at the size, within the Windows limit
  };
  for (const std::string& value : values) {
    set_variable(value);
    EXPECT_EQ(read_environment_text(VARIABLE), value);
  }
}

#ifdef _WIN32
TEST_F(EnvironmentTest, UnpairedSurrogateIsAbsent) {
  set_variable_utf16(L"ab\xD800");
  EXPECT_EQ(read_environment_text(VARIABLE), std::nullopt);
}
#else
TEST_F(EnvironmentTest, BytesThatAreNotUtf8AreAbsent) {
  set_variable("ab\xFF");
  EXPECT_EQ(read_environment_text(VARIABLE), std::nullopt);
}
#endif

// Changes into a deep directory with a non-ASCII name, and back afterwards.
// The directory is under the test process's own scratch directory: CTest runs
// these tests in processes of their own, several at once.
class DeepDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    original_ = std::filesystem::current_path();
    root_ = std::filesystem::u8path(scratch_.path) / std::filesystem::u8path("os-test-\xC3\xA4");
    deep_ = root_;
    for (int i = 0; i < DIRECTORY_LEVELS; ++i) deep_ /= std::string(50, static_cast<char>('a' + i));
    std::filesystem::create_directories(deep_);
    std::filesystem::current_path(deep_);
  }
  void TearDown() override { std::filesystem::current_path(original_); }
  testing::ScratchDirectory scratch_;
  std::filesystem::path original_, root_, deep_;
};

TEST_F(DeepDirectoryTest, ReadsTheWholeCurrentDirectory) {
  std::optional<std::string> directory = read_current_directory();
  ASSERT_TRUE(directory.has_value());
  EXPECT_EQ(std::filesystem::u8path(*directory), std::filesystem::current_path());
}

struct ThreadProbe {
  std::atomic<bool> ran{false};
  std::atomic<int> seen{0};
};

void probe_body(void* context) {
  auto* probe = static_cast<ThreadProbe*>(context);
  volatile char use_of_stack[256 * 1024];  // more than a small default stack holds
  use_of_stack[0] = 1;
  probe->seen = 42 + use_of_stack[0] - 1;
  probe->ran = true;
}

TEST(ThreadTest, RunsTheBodyWithItsContext) {
  ThreadProbe probe;
  ASSERT_TRUE(start_detached_thread(probe_body, &probe, 2 * 1024 * 1024));
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!probe.ran && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(probe.ran);
  EXPECT_EQ(probe.seen, 42);
}

// Threads alive at the same time each get a stack of their own, whether it
// comes from the store the first threads use or is an ordinary one: each fills
// a deep frame with its own byte, waits until all have filled theirs, and
// then checks that its bytes are still there.
constexpr int OVERLAP_THREADS = 4;  // more than the store holds at 2 MiB each
constexpr size_t FILLED_BYTES = 192 * 1024;

struct SharedStart {
  std::atomic<int> filled{0};
  std::atomic<int> intact{0};
  std::atomic<int> finished{0};
};
struct OverlapProbe {
  SharedStart* shared;
  char mark;
};

void overlap_body(void* context) {
  auto* probe = static_cast<OverlapProbe*>(context);
  volatile char frame[FILLED_BYTES];
  for (size_t i = 0; i < FILLED_BYTES; ++i) frame[i] = probe->mark;
  ++probe->shared->filled;
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (probe->shared->filled < OVERLAP_THREADS && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  bool intact = true;
  for (size_t i = 0; i < FILLED_BYTES; ++i) intact = intact && frame[i] == probe->mark;
  if (intact) ++probe->shared->intact;
  ++probe->shared->finished;
}

TEST(ThreadTest, ThreadsAliveTogetherHaveSeparateStacks) {
  SharedStart shared;
  OverlapProbe probes[OVERLAP_THREADS];
  for (int i = 0; i < OVERLAP_THREADS; ++i) {
    probes[i] = {&shared, static_cast<char>('a' + i)};
    ASSERT_TRUE(start_detached_thread(overlap_body, &probes[i], 2 * 1024 * 1024)) << "thread " << i;
  }
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (shared.finished < OVERLAP_THREADS && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(shared.finished, OVERLAP_THREADS) << "filled: " << shared.filled;
  EXPECT_EQ(shared.intact, OVERLAP_THREADS);
}

}  // namespace
}  // namespace quillvane
