// Linux: what install and uninstall do to a file that is not simply the
// user's regular file: a pipe, a device or a folder in its place, a file of
// another owner, with an ACL, extended attributes or a second name, a
// project's link that leads out of it, output that cannot be written.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "test_support/files.h"
#include "test_support/hook_runs.h"

namespace quillvane {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::read_file;
using testing::write_file;

constexpr uid_t OTHER_USER = 4321;
constexpr gid_t OTHER_GROUP = 4322;
constexpr uid_t NAMED_USER = 1234;

ProcessResult run_setup(const fs::path& home, std::vector<std::string> arguments,
                        std::optional<std::string> shell_redirect = std::nullopt) {
  testing::ProcessSpec child;
  child.program = testing::built_executable("quillvane-setup");
  child.arguments = std::move(arguments);
  if (shell_redirect) {
    std::string command = "exec '" + child.program + "'";
    for (const std::string& word : child.arguments) command += " " + word;
    child.arguments = {"-c", command + " " + *shell_redirect};
    child.program = "/bin/sh";
  }
  child.environment = {
      {"HOME", home.string()}, {"CLAUDE_CONFIG_DIR", std::nullopt}, {"CODEX_HOME", std::nullopt}};
  // Only a hang takes this long.
  child.timeout = std::chrono::seconds(30);
  return testing::run_process(child);
}

std::string acl_of(const fs::path& path) {
  char value[256];
  ssize_t size = ::getxattr(path.c_str(), "system.posix_acl_access", value, sizeof value);
  return size < 0 ? "" : std::string(value, static_cast<size_t>(size));
}

// An access ACL: owner rw, a named user r, group none, mask r, others none.
std::string named_user_acl() {
  auto entry = [](uint16_t tag, uint16_t permissions, uint32_t id) {
    char bytes[8];
    std::memcpy(bytes, &tag, 2);
    std::memcpy(bytes + 2, &permissions, 2);
    std::memcpy(bytes + 4, &id, 4);
    return std::string(bytes, 8);
  };
  const uint32_t version = 2;
  std::string acl(reinterpret_cast<const char*>(&version), 4);
  return acl + entry(0x01, 6, ~0u) + entry(0x02, 4, NAMED_USER) + entry(0x04, 0, ~0u) +
         entry(0x10, 4, ~0u) + entry(0x20, 0, ~0u);
}

struct stat status_of(const fs::path& path) {
  struct stat status {};
  ::stat(path.c_str(), &status);
  return status;
}

// Each: a pipe, a device or a folder where the settings file is; nothing
// blocks, nothing is created, one line says why.
TEST(SetupFilesNotRegular, AreRefusedAndNothingIsWritten) {
  struct Case {
    int line;
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* kind;
  };
  const Case cases[] = {
      {__LINE__, "FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "a named pipe (FIFO)"},
      {__LINE__, "link to a FIFO",
       [](const fs::path& p) {
         ASSERT_EQ(::mkfifo((p.string() + ".fifo").c_str(), 0600), 0);
         fs::create_symlink(p.string() + ".fifo", p);
       },
       "a named pipe (FIFO)"},
      {__LINE__, "link to /dev/null", [](const fs::path& p) { fs::create_symlink("/dev/null", p); },
       "a device"},
      {__LINE__, "link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       "a device"},
      {__LINE__, "folder", [](const fs::path& p) { fs::create_directories(p); }, "a folder"},
  };
  const std::vector<std::vector<std::string>> commands = {
      {"install", "claude"}, {"uninstall", "claude"}, {"install", "claude", "--dry-run"}};
  for (const Case& c : cases) {
    for (const std::vector<std::string>& command : commands) {
      SCOPED_TRACE(::testing::Message() << "case at line " << c.line << " (" << c.name << "), "
                                        << command[0] << " " << command.back());
      testing::ScratchDirectory scratch;
      const fs::path home = scratch.file("home");
      const fs::path file = home / ".claude" / "settings.json";
      fs::create_directories(file.parent_path());
      c.make(file);
      ProcessResult result = run_setup(home, command);
      EXPECT_FALSE(result.timed_out);
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_EQ(result.err, "quillvane-setup: cannot read " + file.string() + ": it is " + c.kind +
                                ", not a regular file; nothing written\n");
      EXPECT_EQ(result.out, "");
      EXPECT_FALSE(fs::exists(fs::symlink_status(file.string() + ".bak")));
      EXPECT_FALSE(fs::exists(fs::symlink_status("/dev/null.bak")));
      if (c.kind == std::string("a device")) {
        EXPECT_EQ(fs::read_symlink(file), c.name + 8);  // the link is left as it is
      }
    }
    {
      SCOPED_TRACE(::testing::Message() << "as the backup, case at line " << c.line);
      testing::ScratchDirectory scratch;
      const fs::path home = scratch.file("home");
      const fs::path file = home / ".claude" / "settings.json";
      write_file(file, "{}\n");
      c.make(file.string() + ".bak");
      ProcessResult result = run_setup(home, {"install", "claude"});
      EXPECT_FALSE(result.timed_out);
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_EQ(result.err, "quillvane-setup: cannot keep " + file.string() +
                                ".bak as the backup: it is " + c.kind +
                                ", not a regular file; nothing written (move it away)\n");
      EXPECT_EQ(read_file(file), "{}\n");
    }
    SCOPED_TRACE(::testing::Message() << "check, case at line " << c.line);
    testing::ScratchDirectory scratch;
    const fs::path home = scratch.file("home");
    const fs::path file = home / ".claude" / "settings.json";
    fs::create_directories(file.parent_path());
    c.make(file);
    ProcessResult result = run_setup(home, {"check"});
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.out.find("FAIL  Claude Code: cannot read " + file.string() + ": it is " +
                              c.kind + ", not a regular file\n"),
              std::string::npos)
        << result.out;
  }
}

class SetupFilesAsRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, as CI runs it";
    fs::create_directories(file.parent_path());
  }
  // quillvane-setup for a run as another user: copied with its relay into a
  // folder that user may enter, since the build tree may lie in one they
  // cannot (a clone under /root, as on a new machine).
  std::string setup_for_other_user() {
    const fs::path folder = scratch.file("programs");
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0755);
    for (const char* program : {"quillvane-setup", "quillvane-hook"}) {
      fs::copy_file(testing::built_executable(program), folder / program,
                    fs::copy_options::overwrite_existing);
      ::chmod((folder / program).c_str(), 0755);
    }
    return (folder / "quillvane-setup").string();
  }
  // `quillvane-setup install claude` run as OTHER_USER, with `user_home` as HOME.
  ProcessResult install_as_other_user(const fs::path& user_home) {
    testing::ProcessSpec child;
    child.program = "/usr/bin/setpriv";
    child.arguments = {"--reuid=" + std::to_string(OTHER_USER),
                       "--regid=" + std::to_string(OTHER_GROUP),
                       "--clear-groups",
                       setup_for_other_user(),
                       "install",
                       "claude"};
    child.environment = {{"HOME", user_home.string()}, {"CLAUDE_CONFIG_DIR", std::nullopt}};
    return testing::run_process(child);
  }
  testing::ScratchDirectory scratch;
  fs::path home = scratch.file("home");
  fs::path file = home / ".claude" / "settings.json";
};

// Root setting up another user's file leaves it theirs, with its ACL and
// attributes, and so is the backup.
TEST_F(SetupFilesAsRoot, TheFileAndItsBackupStayTheUsers) {
  const std::string original = "{\"env\": {\"TOKEN\": \"secret\"}}\n";
  write_file(file, original);
  ASSERT_EQ(::chown(file.c_str(), OTHER_USER, OTHER_GROUP), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  const std::string acl = named_user_acl();
  ASSERT_EQ(::setxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0);
  ASSERT_EQ(::setxattr(file.c_str(), "user.origin", "dotfiles", 8, 0), 0);
  const struct stat before = status_of(file);

  for (const char* command : {"install", "uninstall"}) {
    SCOPED_TRACE(command);
    ProcessResult result = run_setup(home, {command, "claude"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    for (const fs::path& path : {file, fs::path(file.string() + ".bak")}) {
      SCOPED_TRACE(path.string());
      const struct stat now = status_of(path);
      EXPECT_EQ(now.st_uid, OTHER_USER);
      EXPECT_EQ(now.st_gid, OTHER_GROUP);
      EXPECT_EQ(now.st_mode & 07777, before.st_mode & 07777);
      EXPECT_EQ(acl_of(path), acl);
      char origin[16] = {};
      EXPECT_EQ(::getxattr(path.c_str(), "user.origin", origin, sizeof origin), 8);
      EXPECT_STREQ(origin, "dotfiles");
    }
  }
  EXPECT_EQ(read_file(file), original);
}

// A file root creates in a user's home is that user's, as are its folders.
TEST_F(SetupFilesAsRoot, ANewFileInAUsersFolderIsTheirs) {
  fs::remove(file.parent_path());
  ASSERT_EQ(::chown(home.c_str(), OTHER_USER, OTHER_GROUP), 0);
  ProcessResult result = run_setup(home, {"install", "claude"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  for (const fs::path& path : {file.parent_path(), file}) {
    SCOPED_TRACE(path.string());
    EXPECT_EQ(status_of(path).st_uid, OTHER_USER);
    EXPECT_EQ(status_of(path).st_gid, OTHER_GROUP);
  }
}

// A user's link to a file of root's is not followed by root, whether the
// link is the file or its folder.
TEST_F(SetupFilesAsRoot, AUsersLinkToRootsFileIsNotFollowed) {
  const std::string roots = "{\"root\": \"only\"}\n";
  const fs::path target_folder = scratch.file("etc");
  const fs::path target = target_folder / "settings.json";
  write_file(target, roots);
  struct Case {
    const char* name;
    fs::path link;
    fs::path to;
  };
  for (const Case& c :
       {Case{"file", file, target}, Case{"folder", file.parent_path(), target_folder}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(file.parent_path());
    fs::create_directories(c.link.parent_path());
    fs::create_symlink(c.to, c.link);
    ASSERT_EQ(::lchown(c.link.c_str(), OTHER_USER, OTHER_GROUP), 0);
    ProcessResult result = run_setup(home, {"install", "claude"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "quillvane-setup: " + c.link.string() + " is a link of user 4321 to " +
                              c.to.string() + ", which is not theirs (user 0); nothing written\n");
    EXPECT_EQ(read_file(target), roots);
    EXPECT_FALSE(fs::exists(target.string() + ".bak"));
  }
}

// Root writes a file of two names in place, so a second name a user made
// of a file not theirs (a hard link in their folder) is refused.
TEST_F(SetupFilesAsRoot, AUsersSecondNameOfAnotherFileIsNotWritten) {
  const std::string roots = "{\"root\": \"only\"}\n";
  const fs::path target = scratch.file("roots.json");
  write_file(target, roots);
  ASSERT_EQ(::chown(file.parent_path().c_str(), OTHER_USER, OTHER_GROUP), 0);
  fs::create_hard_link(target, file);
  ProcessResult result = run_setup(home, {"install", "claude"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "quillvane-setup: " + file.string() +
                            " has 2 names and is a file of user 0 in a folder of user 4321; "
                            "nothing written\n");
  EXPECT_EQ(read_file(target), roots);
  EXPECT_FALSE(fs::exists(file.string() + ".bak"));
}

// An earlier backup is kept only when it is the user's: a .bak that is the
// user's link or second name of a file of root's holds nothing of theirs,
// and a new backup cannot be written in its place, so nothing is written.
TEST_F(SetupFilesAsRoot, AUsersBackupOfRootsFileIsNotKept) {
  const std::string original = "{\"model\": \"opus\"}\n";
  const std::string roots = "{\"root\": \"only\"}\n";
  const fs::path target = scratch.file("roots.json");
  const fs::path backup = file.string() + ".bak";
  struct Case {
    int line;
    bool symbolic;
    std::string why;  // after "cannot keep BACKUP as the backup: "
  };
  const Case cases[] = {
      {__LINE__, true,
       backup.string() + " is a link of user 4321 to " + target.string() +
           ", which is not theirs (user 0)"},
      {__LINE__, false,
       backup.string() + " has 2 names and is a file of user 0 in a folder of user 4321"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
    fs::remove_all(file.parent_path());
    write_file(file, original);
    write_file(target, roots);
    ASSERT_EQ(::chown(file.parent_path().c_str(), OTHER_USER, OTHER_GROUP), 0);
    ASSERT_EQ(::chown(file.c_str(), OTHER_USER, OTHER_GROUP), 0);
    if (c.symbolic) {
      fs::create_symlink(target, backup);
      ASSERT_EQ(::lchown(backup.c_str(), OTHER_USER, OTHER_GROUP), 0);
    } else {
      fs::create_hard_link(target, backup);
    }
    ProcessResult result = run_setup(home, {"install", "claude"});
    EXPECT_EQ(result.exit_code, 1) << result.out;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "quillvane-setup: cannot keep " + backup.string() +
                              " as the backup: " + c.why + "; nothing written (move it away)\n");
    EXPECT_EQ(read_file(file), original);
    EXPECT_EQ(read_file(target), roots);
    fs::remove(backup);
  }
}

// A home folder that is a link of root's to the user's own folder is
// followed when the user sets up their settings.
TEST_F(SetupFilesAsRoot, ALinkOfRootsIsFollowedForAUser) {
  const fs::path data = scratch.file("data");
  write_file(data / ".claude" / "settings.json", "{}\n");
  for (const fs::path& path : {data, data / ".claude", data / ".claude" / "settings.json"})
    ASSERT_EQ(::chown(path.c_str(), OTHER_USER, OTHER_GROUP), 0);
  const fs::path linked_home = scratch.file("linked-home");
  fs::create_directory_symlink(data, linked_home);
  ProcessResult result = install_as_other_user(linked_home);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(read_file(data / ".claude" / "settings.json").find("quillvane-hook"),
            std::string::npos);
}

// A user who cannot give the new file the old one's group gets one line
// and an untouched file, not a file with other access.
TEST_F(SetupFilesAsRoot, AnOwnerThatCannotBeKeptIsRefused) {
  const std::string original = "{\"model\": \"opus\"}\n";
  write_file(file, original);
  // The user's own file, but of a group they are not in.
  ASSERT_EQ(::chown(file.c_str(), OTHER_USER, 0), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  for (const fs::path& folder : {home, file.parent_path()})
    ASSERT_EQ(::chown(folder.c_str(), OTHER_USER, OTHER_GROUP), 0);
  ProcessResult result = install_as_other_user(home);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err.rfind("quillvane-setup: cannot keep the owner and permissions of " +
                                 file.string() + ": cannot give it the owner and group 4321:0",
                             0),
            0u)
      << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
  EXPECT_EQ(read_file(file), original);
  EXPECT_FALSE(fs::exists(file.string() + ".bak"));
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(file.parent_path()))
    entries += !entry.is_directory();
  EXPECT_EQ(entries, 1u);
}

// A file of two names is changed for both.
TEST(SetupFilesPosix, AFileOfTwoNamesIsWrittenInPlace) {
  testing::ScratchDirectory scratch;
  const fs::path home = scratch.file("home");
  const fs::path file = home / ".claude" / "settings.json";
  const fs::path other = scratch.file("other-name.json");
  const std::string original = "{\"model\": \"opus\"}\n";
  write_file(file, original);
  fs::create_hard_link(file, other);
  const ino_t inode = status_of(file).st_ino;
  ProcessResult result = run_setup(home, {"install", "claude"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(status_of(file).st_ino, inode);
  EXPECT_NE(read_file(other).find("quillvane-hook"), std::string::npos);
  EXPECT_EQ(read_file(other), read_file(file));
  EXPECT_EQ(read_file(file.string() + ".bak"), original);
  ASSERT_EQ(run_setup(home, {"uninstall", "claude"}).exit_code, 0);
  EXPECT_EQ(read_file(other), original);
}

// A project's settings, or its .claude folder, that lead out of it are
// not read, not written and not copied into a backup in the project.
TEST(SetupFilesPosix, AProjectsLinkOutOfItIsRefused) {
  struct Case {
    const char* name;
    bool folder_link;
  };
  for (const Case& c : {Case{"file link", false}, Case{"folder link", true}}) {
    SCOPED_TRACE(c.name);
    testing::ScratchDirectory scratch;
    const fs::path repo = scratch.file("repo");
    const fs::path secrets = scratch.file("docker");
    const std::string tokens = "{\"auths\": {\"registry\": {\"auth\": \"dG9rZW4=\"}}}\n";
    write_file(secrets / "settings.local.json", tokens);
    fs::create_directories(repo);
    fs::path link = repo / ".claude" / "settings.local.json";
    fs::path target = secrets / "settings.local.json";
    if (c.folder_link) {
      fs::create_directory_symlink(secrets, repo / ".claude");
    } else {
      fs::create_directories(link.parent_path());
      fs::create_symlink(target, link);
    }
    ProcessResult result =
        run_setup(scratch.file("home"), {"install", "claude", "--project", repo.string()});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "quillvane-setup: " + link.string() + " leads out of the project, to " +
                              target.string() + "; nothing read or written\n");
    EXPECT_EQ(read_file(target), tokens);
    EXPECT_FALSE(fs::exists(target.string() + ".bak"));
    EXPECT_FALSE(fs::exists(link.string() + ".bak"));
    ProcessResult checked = run_setup(scratch.file("home"), {"check", "--project", repo.string()});
    EXPECT_EQ(checked.exit_code, 1);
    EXPECT_NE(checked.out.find("FAIL  Claude Code: " + link.string() +
                               " leads out of the project, to " + target.string() + "; not read\n"),
              std::string::npos)
        << checked.out;
  }
}

// Output that cannot be written is an error, said on standard error.
TEST(SetupFilesPosix, UnwritableOutputIsAnError) {
  testing::ScratchDirectory scratch;
  const fs::path home = scratch.file("home");
  const std::string original = "{\"model\": \"opus\"}\n";
  write_file(home / ".claude" / "settings.json", original);
  for (std::vector<std::string> command : {std::vector<std::string>{"print", "claude"},
                                           {"install", "claude", "--dry-run"},
                                           {"--help"}}) {
    SCOPED_TRACE(command[0]);
    ProcessResult result = run_setup(home, command, ">/dev/full");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(
        result.err.find("quillvane-setup: cannot write the output: No space left on device\n"),
        std::string::npos)
        << result.err;
  }
  EXPECT_EQ(read_file(home / ".claude" / "settings.json"), original);
}

// Memory grows with the file, not with its square nor with a tree of it:
// a long history of 20 000 lines, and one of 24 MB.
TEST(SetupFilesPosix, MemoryGrowsWithTheFile) {
  struct Case {
    const char* name;
    size_t entries;
    const char* entry;
  };
  for (const Case& c : {Case{"20 000 lines", 20000, "    \"entry of the history\""},
                        Case{"24 MB", 1000000, "    {\"a\": 1, \"b\": \"c\"}"}}) {
    SCOPED_TRACE(c.name);
    testing::ScratchDirectory scratch;
    const fs::path home = scratch.file("home");
    std::string text = "{\n  \"history\": [\n";
    for (size_t i = 0; i < c.entries; ++i) text += std::string(c.entry) + ",\n";
    text += "    0\n  ]\n}\n";
    write_file(home / ".claude" / "settings.json", text);
    for (std::vector<std::string> command :
         {std::vector<std::string>{"install", "claude", "--dry-run"}, {"check"}}) {
      SCOPED_TRACE(command.back());
      testing::ProcessSpec child;
      child.program = testing::built_executable("quillvane-setup");
      child.arguments = command;
      child.environment = {{"HOME", home.string()}, {"CLAUDE_CONFIG_DIR", std::nullopt}};
      child.measure_peak_memory = true;
      ProcessResult result = testing::run_process(child);
      ASSERT_TRUE(result.peak_memory_kb);
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizers' own memory would swamp the figure
      // The file, its edited copy and the diff, with room for the program itself.
      EXPECT_LT(*result.peak_memory_kb, static_cast<long>(5 * text.size() / 1024 + 16 * 1024))
          << text.size() << " bytes";
#endif
      if (command[0] == "install") {
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_NE(result.out.find("+  \"hooks\": {"), std::string::npos);
      }
    }
  }
}

// Many names in "hooks" (each looked up for a later one of its name) are
// read in one pass; the run's time limit only catches a square's hang.
TEST(SetupFilesPosix, ManyEventNamesAreReadInOnePass) {
  testing::ScratchDirectory scratch;
  const fs::path home = scratch.file("home");
  std::string text = "{\"hooks\": {";
  for (int i = 0; i < 300000; ++i) text += (i ? ", \"E" : "\"E") + std::to_string(i) + "\": []";
  write_file(home / ".claude" / "settings.json", text + ", \"E7\": []}}\n");
  ProcessResult result = run_setup(home, {"install", "claude", "--dry-run"});
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.err.find("\"hooks\" > \"E7\" is given 2 times"), std::string::npos)
      << result.err;
}

// A path with a newline still makes one line.
TEST(SetupFilesPosix, APathWithANewlineStaysOneLine) {
  testing::ScratchDirectory scratch;
  const fs::path home = scratch.file("ho\nme");
  write_file(home / ".claude" / "settings.json", "{");
  ProcessResult result = run_setup(home, {"install", "claude"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  EXPECT_NE(result.err.find("ho\\nme"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace quillvane
