// Codex's own view, asked of a stand-in `codex` on PATH: a shell script that
// answers as `codex app-server` does.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "setup/codex_trust.h"
#include "test_support/environment.h"
#include "test_support/files.h"
#include "test_support/hook_runs.h"

namespace quillvane {
namespace {

namespace fs = std::filesystem;

// Whether process `pid` still runs (a zombie has ended).
bool still_runs(const std::string& pid) {
  std::string stat = testing::read_file("/proc/" + pid + "/stat");
  if (stat.empty()) return false;
  size_t after_name = stat.rfind(')');
  return after_name == std::string::npos || stat.compare(after_name + 2, 1, "Z") != 0;
}

// The server starts a helper of its own that holds the answer pipe open and
// would outlive it: the question ends the server's whole process group, so
// nothing it started is left running.
TEST(CodexOwnView, EndsWhatTheServerStarted) {
  testing::ScratchDirectory scratch;
  testing::EnvironmentGuard guard({"PATH"});
  const fs::path folder = scratch.file("bin");
  const fs::path pid_file = scratch.file("helper.pid");
  testing::write_file(folder / "codex",
                      "#!/bin/sh\n"
                      "sleep 300 &\n"
                      "echo $! > '" +
                          pid_file.string() +
                          "'\n"
                          "while IFS= read -r line; do\n"
                          "  case \"$line\" in\n"
                          "    '{\"id\":1,'*) echo '{\"id\":1,\"result\":{\"userAgent\":"
                          "\"quillvane-setup/0.177.4 (test)\"}}' ;;\n"
                          "    '{\"id\":2,'*) echo '{\"id\":2,\"result\":{\"data\":[]}}' ;;\n"
                          "  esac\n"
                          "done\n");
  ASSERT_EQ(::chmod((folder / "codex").c_str(), 0755), 0);
  testing::set_environment("PATH", folder.string() + ":/usr/bin:/bin");

  CodexView view = codex_own_view(scratch.path);
  EXPECT_EQ(view.codex, (folder / "codex").string());
  EXPECT_EQ(view.version, "0.177.4") << view.why_not;
  EXPECT_EQ(view.answer, std::optional<std::string>(R"({"id":2,"result":{"data":[]}})"));

  std::string helper = testing::read_file(pid_file);
  while (!helper.empty() && helper.back() == '\n') helper.pop_back();
  ASSERT_FALSE(helper.empty()) << "the stand-in did not start its helper";
  // Ended at once; the bound only keeps a slow machine from failing.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (still_runs(helper) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  bool left_running = still_runs(helper);
  if (left_running) ::kill(std::stoi(helper), SIGKILL);
  EXPECT_FALSE(left_running) << "the server's helper " << helper << " was left running";
}

}  // namespace
}  // namespace quillvane
