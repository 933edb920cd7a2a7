// The other endpoints check looks at on Linux: the socket in every runtime
// folder a relay may choose, except the one this environment chooses.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "setup/check.h"
#include "test_support/environment.h"
#include "test_support/hook_runs.h"

namespace quillvane {
namespace {

std::vector<std::string> paths_of(const std::vector<OtherEndpoint>& others) {
  std::vector<std::string> paths;
  for (const OtherEndpoint& other : others) paths.push_back(other.path);
  return paths;
}

TEST(CheckPosix, OtherEndpointsAreTheFoldersThisEnvironmentDidNotChoose) {
  testing::EnvironmentGuard restore({"XDG_RUNTIME_DIR"});
  testing::ScratchDirectory scratch;
  ::chmod(scratch.path.c_str(), 0700);
  const std::string uid = std::to_string(::geteuid());
  const std::string name = "/quillvane-" + uid + ".sock";
  const std::string user_folder = "/run/user/" + uid;
  struct stat status {};
  // What a relay started without XDG_RUNTIME_DIR chooses here.
  const bool user_folder_private = ::stat(user_folder.c_str(), &status) == 0 &&
                                   S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
                                   (status.st_mode & 022) == 0;
  const std::string fallback = user_folder_private ? user_folder : "/tmp";
  const std::string not_fallback = user_folder_private ? "/tmp" : user_folder;
  struct Case {
    int line;
    std::optional<std::string> xdg;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {__LINE__, scratch.path, {user_folder + name, "/tmp" + name}},
      {__LINE__, std::nullopt, {not_fallback + name}},
      // Not absolute: no relay uses it, and it is no folder to look in.
      {__LINE__, std::string("relative/run"), {not_fallback + name}},
      // Not a folder of this user: relays fall back; the value is still
      // looked at as given (harmless: nothing can serve there).
      {__LINE__,
       std::string("/nonexistent-runtime-folder"),
       {"/nonexistent-runtime-folder" + name, not_fallback + name}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
    testing::set_environment("XDG_RUNTIME_DIR", c.xdg);
    EXPECT_EQ(describe_endpoint().path, (c.xdg == scratch.path ? scratch.path : fallback) + name);
    EXPECT_EQ(paths_of(other_endpoints()), c.expected);
  }
}

// A runtime folder whose socket path is longer than a socket's address
// holds: no relay can connect there, which check says.
TEST(CheckPosix, ASocketPathTooLongIsNamed) {
  testing::EnvironmentGuard restore({"XDG_RUNTIME_DIR"});
  testing::ScratchDirectory scratch;
  std::string folder = scratch.path + "/" + std::string(100, 'r');
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  testing::set_environment("XDG_RUNTIME_DIR", folder);
  EndpointInfo info = describe_endpoint();
  ASSERT_EQ(info.path.rfind(folder, 0), 0u) << info.path;
  EXPECT_EQ(info.problem, "the path is " + std::to_string(info.path.size()) +
                              " bytes, longer than a socket's address holds (107), so no relay "
                              "can connect; set XDG_RUNTIME_DIR to a shorter folder");
  testing::set_environment("XDG_RUNTIME_DIR", scratch.path);
  EXPECT_EQ(describe_endpoint().problem, "");
}

}  // namespace
}  // namespace quillvane
