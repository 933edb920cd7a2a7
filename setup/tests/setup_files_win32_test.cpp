// Windows (under wine in the test run): quillvane-setup.exe keeps a
// settings file's attributes and access rules, writes a file of two names
// in place, never opens a DOS device for a file, and check never opens a
// network path a settings file names.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>

#include "platform/unicode_win32.h"
#include "test_support/files.h"
#include "test_support/hook_runs.h"

namespace quillvane {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::read_file;
using testing::write_file;

class SetupFilesWin32 : public ::testing::Test {
 protected:
  // The user's one pipe name is shared by every test process: check probes
  // it, so it is held here as the relay's tests hold it, or the probe could
  // take the connection a relay test's server waits for.
  testing::TestEndpoint endpoint = testing::make_test_endpoint();
  testing::ScratchDirectory scratch;
  fs::path home = fs::u8path(scratch.file("home"));
  fs::path file = home / ".claude" / "settings.json";

  ProcessResult setup(std::vector<std::string> arguments,
                      std::vector<std::pair<std::string, std::optional<std::string>>> extra = {}) {
    testing::ProcessSpec child;
    child.program = testing::built_executable("quillvane-setup");
    child.arguments = std::move(arguments);
    child.environment = {{"USERPROFILE", home.u8string()},
                         {"HOME", home.u8string()},
                         {"CLAUDE_CONFIG_DIR", std::nullopt},
                         {"CODEX_HOME", std::nullopt}};
    for (auto& change : extra) child.environment.push_back(std::move(change));
    return testing::run_process(child);
  }
};

TEST_F(SetupFilesWin32, TheHiddenAttributeStaysWithTheFileAndItsBackup) {
  const std::string original = "{\"model\": \"opus\"}\n";
  write_file(file, original);
  ASSERT_TRUE(SetFileAttributesW(file.wstring().c_str(), FILE_ATTRIBUTE_HIDDEN));
  ProcessResult result = setup({"install", "claude"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  for (const fs::path& path : {file, fs::path(file.wstring() + L".bak")}) {
    SCOPED_TRACE(path.u8string());
    DWORD attributes = GetFileAttributesW(path.wstring().c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
  }
  EXPECT_EQ(read_file(file.wstring() + L".bak"), original);
}

TEST_F(SetupFilesWin32, AFileOfTwoNamesIsWrittenInPlace) {
  const std::string original = "{\"model\": \"opus\"}\n";
  write_file(file, original);
  const fs::path other = fs::u8path(scratch.file("other-name.json"));
  ASSERT_TRUE(CreateHardLinkW(other.wstring().c_str(), file.wstring().c_str(), nullptr));
  ProcessResult result = setup({"install", "claude"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(read_file(other).find("quillvane-hook"), std::string::npos) << read_file(other);
  EXPECT_EQ(read_file(other), read_file(file));
}

// A folder named as a device opens the device on Windows: refused in one line.
TEST_F(SetupFilesWin32, DeviceNamesAreNeverOpened) {
  for (const char* device : {"CON", "COM1", "nul.txt", "conin$"}) {
    SCOPED_TRACE(device);
    const std::string folder = home.u8string() + "\\" + device;
    ProcessResult result = setup({"install", "claude"}, {{"CLAUDE_CONFIG_DIR", folder}});
    EXPECT_EQ(result.exit_code, 1);
    std::string name = device;
    name = name.substr(0, name.find('.'));
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(result.err, "quillvane-setup: cannot read " + folder +
                              "\\settings.json: it names the device " + name +
                              ", not a regular file; nothing written\n");
    EXPECT_EQ(result.out, "");
  }
}

// \\?\C:\... is a local path in its long form: used as any other.
TEST_F(SetupFilesWin32, ALongFormLocalPathIsUsed) {
  const std::string folder = "\\\\?\\" + fs::absolute(home / "long form").u8string();
  fs::create_directories(fs::u8path(folder));
  ProcessResult result = setup({"install", "claude"}, {{"CLAUDE_CONFIG_DIR", folder}});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(read_file(fs::u8path(folder) / "settings.json").find("quillvane-hook"),
            std::string::npos);
  // A project named in the long form, whose file is still to be made.
  const std::string project = "\\\\?\\" + fs::absolute(home / "long project").u8string();
  fs::create_directories(fs::u8path(project));
  ProcessResult in_project = setup({"install", "claude", "--project", project});
  EXPECT_EQ(in_project.exit_code, 0) << in_project.err;
  EXPECT_NE(
      read_file(fs::u8path(project) / ".claude" / "settings.local.json").find("quillvane-hook"),
      std::string::npos);
  for (const char* device : {"\\\\.\\C:\\x", "\\\\?\\GLOBALROOT\\Device\\Null"}) {
    SCOPED_TRACE(device);
    ProcessResult refused = setup({"install", "claude"}, {{"CLAUDE_CONFIG_DIR", device}});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.err.find(": it is a device path, not a regular file; nothing written"),
              std::string::npos)
        << refused.err;
  }
}

// A relay path on another computer would send the user's credentials to it:
// check names it and opens nothing.
TEST_F(SetupFilesWin32, CheckOpensNoNetworkPath) {
  struct Case {
    const char* agent;
    fs::path file;
    std::string command;  // JSON-escaped
    std::string shown;    // as check names it
  };
  const Case cases[] = {
      {"Claude Code", file, "//quillvane-test-host/share/quillvane-hook.exe Stop",
       "//quillvane-test-host/share/quillvane-hook.exe"},
      {"Codex", home / ".codex" / "hooks.json",
       "\\\\\\\\quillvane-test-host\\\\share\\\\quillvane-hook.exe Stop codex",
       "\\\\quillvane-test-host\\share\\quillvane-hook.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.agent);
    fs::remove_all(home);
    write_file(c.file,
               "{\"hooks\": {\"Stop\": [{\"hooks\": [{\"type\": \"command\", "
               "\"command\": \"" +
                   c.command + "\"}]}]}}");
    ProcessResult result = setup({"check"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.out.find(c.shown +
                              ": not read: it is on another computer (a network path); not opened"),
              std::string::npos)
        << result.out;
  }
}

}  // namespace
}  // namespace quillvane
