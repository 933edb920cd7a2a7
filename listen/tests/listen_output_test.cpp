// quillvane-listen as a process: the hook configuration it prints for the
// relay next to it, its version and its complaints about the command line.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "agents/hook_command.h"
#include "json/json.h"
#include "test_support/hook_runs.h"

namespace quillvane {
namespace {

using testing::ProcessResult;

namespace fs = std::filesystem;

// Scans the members in order, so with a duplicated key the first one wins. The result points into
// `object` and lasts only as long as it does; a value that is not an object gives null, the same
// as a missing key.
const JsonValue* member_of(const JsonValue& object, std::string_view key) {
  if (object.kind() != JsonKind::Object) return nullptr;
  for (size_t i = 0; i < object.size(); ++i) {
    if (object.members[i].key.text() == key) return &object.members[i].value;
  }
  return nullptr;
}

// Takes null, so lookups can be chained without a check between them. An array of two gives null
// just like an empty one: a hook registered twice for an event then shows up as "(no command)"
// instead of passing unnoticed.
const JsonValue* only_item(const JsonValue* array) {
  bool single = array != nullptr && array->kind() == JsonKind::Array && array->size() == 1;
  return single ? &array->items[0] : nullptr;
}

// The command of the one hook of `event` in a printed configuration, or what is wrong.
std::string command_of(const std::string& config, std::string_view event) {
  std::optional<JsonDocument> document = parse_json_object(ByteBuffer(config));
  if (!document) return "(not a JSON object)";
  const JsonValue* hooks = document_find(*document, "hooks");
  if (hooks == nullptr) return "(no hooks)";
  const JsonValue* entry = only_item(member_of(*hooks, event));
  const JsonValue* hook = entry != nullptr ? only_item(member_of(*entry, "hooks")) : nullptr;
  const JsonValue* command = hook != nullptr ? member_of(*hook, "command") : nullptr;
  if (command == nullptr || !command->is_string()) return "(no command)";
  return std::string(command->text());
}

// Starts the program at a given path, which the test with a copied listener needs.
ProcessResult run_listener_at(const std::string& program, std::vector<std::string> arguments) {
  testing::ProcessSpec child;
  child.program = program;
  child.arguments = std::move(arguments);
  return testing::run_process(child);
}

// GoogleTest builds a new fixture object for each test, so no two tests share an endpoint or a
// scratch directory.
class ListenOutputTest : public ::testing::Test {
 protected:
  testing::TestEndpoint endpoint = testing::make_test_endpoint();
  testing::ScratchDirectory scratch;
};

TEST_F(ListenOutputTest, PrintConfigRunsTheRelayBesideTheListener) {
  const std::string relay = testing::built_executable("quillvane-hook");
  struct Case {
    std::string agent;
    std::string suffix;
  };
  for (const Case& c : {Case{"claude", ""}, Case{"codex", " codex"}}) {
    SCOPED_TRACE(c.agent);
    ProcessResult result =
        testing::run_process(testing::listener_run(endpoint, {"--print-config", c.agent}));
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    for (const char* event : {"PreToolUse", "PermissionRequest", "Stop"}) {
      // Claude Code: the relay's path itself (the exec form); Codex: the path
      // written for its shell (agents/hook_command.h).
      EXPECT_EQ(command_of(result.out, event),
                c.suffix.empty()
                    ? relay
                    : hook_command(HookAgent::Codex, NATIVE_HOOK_PLATFORM, relay, event))
          << result.out;
    }
  }
}

// Installed under a directory with a space: the command must still run the relay.
TEST_F(ListenOutputTest, PrintConfigQuotesAPathWithASpace) {
  const fs::path listener = fs::u8path(testing::built_executable("quillvane-listen"));
  const fs::path relay = fs::u8path(testing::built_executable("quillvane-hook"));
  const fs::path directory = fs::u8path(scratch.file("Quill Vane"));
  ASSERT_TRUE(fs::create_directory(directory));
  fs::copy_file(listener, directory / listener.filename());
  fs::copy_file(relay, directory / relay.filename());
  const std::string copied_relay = (directory / relay.filename()).u8string();

  // Claude Code starts the exec form with no shell: the path as it is.
  ProcessResult result =
      run_listener_at((directory / listener.filename()).u8string(), {"--print-config", "claude"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(command_of(result.out, "PreToolUse"), copied_relay) << result.out;
  // Codex runs it in sh (Linux): single quotes; PowerShell (Windows): the call operator.
  result =
      run_listener_at((directory / listener.filename()).u8string(), {"--print-config", "codex"});
  EXPECT_EQ(result.exit_code, 0);
  const std::string program = NATIVE_HOOK_PLATFORM == HookPlatform::Windows
                                  ? "& '" + copied_relay + "'"
                                  : "'" + copied_relay + "'";
  EXPECT_EQ(command_of(result.out, "PreToolUse"), program + " PreToolUse codex") << result.out;
}

TEST_F(ListenOutputTest, VersionIsTheProjectVersion) {
  ProcessResult result = testing::run_process(testing::listener_run(endpoint, {"--version"}));
  EXPECT_EQ(result.exit_code, 0);
  // The macro must expand to a string literal, since it is joined to its neighbours at compile
  // time.
  EXPECT_EQ(result.out, "quillvane-listen " QUILLVANE_VERSION "\n");
}

TEST_F(ListenOutputTest, BadOptionsNameTheProblemAndPointToHelp) {
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  // Each text is the whole of standard error, so one extra line fails the case.
  const Case cases[] = {
      {{"--bogus"}, "quillvane-listen: unknown option '--bogus' (try --help)\n"},
      {{"--print-config", "vim"},
       "quillvane-listen: --print-config takes claude or codex, not 'vim' (try --help)\n"},
      {{"--count"}, "quillvane-listen: --count needs a value (try --help)\n"},
      {{"--answer", "maybe"},
       "quillvane-listen: --answer takes allow, always, deny or none, not 'maybe' (try --help)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    ProcessResult result = testing::run_process(testing::listener_run(endpoint, c.arguments));
    // Status 2 marks a bad command line, and the complaint stays off standard output, where a
    // redirected configuration would pick it up.
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.error);
  }
}

}  // namespace
}  // namespace quillvane
