// Linux: a settings file that is a symbolic link stays one, the file and its
// backup have its permissions, and a link to nothing is refused.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "test_support/files.h"
#include "test_support/hook_runs.h"

extern char** environ;

namespace quillvane {
namespace {

namespace fs = std::filesystem;

TEST(SetupFilesPosix, LinksAreWrittenThroughAndModesKept) {
  testing::ScratchDirectory scratch;
  const fs::path home = scratch.file("home");
  const fs::path dotfiles = scratch.file("dotfiles");
  fs::create_directories(home / ".claude");
  fs::create_directories(dotfiles);
  const fs::path target = dotfiles / "claude-settings.json";
  std::ofstream(target) << "{\"model\": \"opus\"}\n";
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  const fs::path link = home / ".claude" / "settings.json";
  fs::create_symlink(target, link);

  testing::ProcessSpec child;
  child.program = testing::built_executable("quillvane-setup");
  child.arguments = {"install", "claude"};
  child.environment = {{"HOME", home.string()}};
  testing::ProcessResult result = testing::run_process(child);
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  // The person is told which file was written: the one the link leads to.
  EXPECT_NE(result.out.find(link.string() + " leads to " + fs::weakly_canonical(target).string()),
            std::string::npos)
      << result.out;

  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), target);
  const std::string text = testing::read_file(target);
  EXPECT_NE(text.find("quillvane-hook"), std::string::npos) << text;
  struct stat status {};
  ASSERT_EQ(::stat(target.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  // The backup is beside the real file, and no temporary file is left there.
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(dotfiles))
    files.push_back(entry.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"claude-settings.json", "claude-settings.json.bak"}));
  EXPECT_FALSE(fs::exists(link.string() + ".bak"));
}

testing::ProcessResult install_claude(const fs::path& home) {
  testing::ProcessSpec child;
  child.program = testing::built_executable("quillvane-setup");
  child.arguments = {"install", "claude"};
  child.environment = {{"HOME", home.string()}, {"CLAUDE_CONFIG_DIR", std::nullopt}};
  return testing::run_process(child);
}

unsigned mode_of(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Settings often hold tokens: the backup is readable by no one the file is not.
TEST(SetupFilesPosix, TheBackupHasTheFilesMode) {
  for (unsigned mode : {0600u, 0640u, 0604u}) {
    SCOPED_TRACE(::testing::Message() << std::oct << mode);
    testing::ScratchDirectory scratch;
    const fs::path home = scratch.file("home");
    const fs::path file = home / ".claude" / "settings.json";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "{\"env\": {\"TOKEN\": \"secret\"}}\n";
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    testing::ProcessResult result = install_claude(home);
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(mode_of(file), mode);
    EXPECT_EQ(mode_of(file.string() + ".bak"), mode);
  }
}

TEST(SetupFilesPosix, ALinkToNothingIsRefused) {
  testing::ScratchDirectory scratch;
  const fs::path home = scratch.file("home");
  const fs::path link = home / ".claude" / "settings.json";
  const fs::path missing = scratch.file("dotfiles") + "/settings.json";
  fs::create_directories(link.parent_path());
  fs::create_symlink(missing, link);
  testing::ProcessResult result = install_claude(home);
  EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
  EXPECT_EQ(result.err, "quillvane-setup: " + link.string() + " is a symbolic link to " +
                            missing.string() + ", which does not exist; nothing written\n");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_FALSE(fs::exists(missing.parent_path()));
}

// Ctrl-C while the new content (or the backup) is being written: the
// settings file is the old content or the new, whole, and no temporary file
// is left beside it (it holds a copy of the settings).
TEST(SetupFilesPosix, CtrlCWhileWritingLeavesNoTemporaryFile) {
  testing::ScratchDirectory scratch;
  const fs::path home = scratch.file("home");
  const fs::path folder = home / ".claude";
  const fs::path file = folder / "settings.json";
  fs::create_directories(folder);
  // Large enough that writing it takes a while: the signal comes meanwhile.
  std::string original = "{\"history\": [";
  for (int i = 0; i < 400000; ++i)
    original += (i == 0 ? "\"" : ", \"") + std::string(90, 'x') + "\"";
  original += "]}\n";
  std::ofstream(file, std::ios::binary) << original;

  const std::string program = testing::built_executable("quillvane-setup");
  const std::string home_variable = "HOME=" + home.string();
  std::vector<char*> environment = {const_cast<char*>(home_variable.c_str())};
  for (char** at = environ; *at != nullptr; ++at) {
    if (std::string_view(*at).rfind("HOME=", 0) != 0 &&
        std::string_view(*at).rfind("CLAUDE_CONFIG_DIR=", 0) != 0)
      environment.push_back(*at);
  }
  environment.push_back(nullptr);
  // As a terminal starts it: SIGINT at its default, not blocked.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  const char* argv[] = {program.c_str(), "install", "claude", nullptr};
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, program.c_str(), nullptr, &attributes, const_cast<char**>(argv),
                          environment.data()),
            0);
  posix_spawnattr_destroy(&attributes);
  auto temporary_files = [&] {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
      if (entry.path().filename().string().front() == '.')
        names.push_back(entry.path().filename().string());
    }
    return names;
  };
  // Ctrl-C once a temporary file is there.
  bool interrupted = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(child, &status, WNOHANG) == child) break;
    if (!interrupted && !temporary_files().empty()) {
      ::kill(child, SIGINT);
      interrupted = true;
    }
  }
  if (!interrupted || ::waitpid(child, &status, WNOHANG) == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << (interrupted ? "still running" : "no temporary file was seen");
  }
  EXPECT_EQ(temporary_files(), std::vector<std::string>{});
  const std::string text = testing::read_file(file);
  const bool installed = text.find("quillvane-hook") != std::string::npos &&
                         text.size() > original.size() && text.back() == '\n';
  EXPECT_TRUE(text == original || installed) << text.size() << " bytes";
}

}  // namespace
}  // namespace quillvane
