#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "event/enrich.h"
#include "platform/os.h"
#include "test_support/environment.h"
#include "test_support/hook_runs.h"

namespace quillvane {
namespace {

namespace fs = std::filesystem;
using quillvane::testing::EnvironmentGuard;
using quillvane::testing::set_environment;
using quillvane::testing::set_environment_not_unicode;

// Escapes quotes and backslashes only, which is enough for a path without control characters:
// C:\tmp becomes C:\\tmp, and UTF-8 bytes pass through as they are.
std::string json_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The search resumes after the inserted text, so a replacement that itself contains `from` is not
// expanded again. `from` must not be empty: it would match at every position and the loop would
// not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Runs each test in a fresh directory with the five terminal variables unset.
// The directory is the test process's own: CTest runs each test in a process
// of its own, several at once, and each removes its directory at the end.
class EnrichEvent : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : VARIABLES) set_environment(name, std::nullopt);
    previous_ = fs::current_path();
    // A non-ASCII name shows the directory arrives as UTF-8.
    directory_ = fs::u8path(scratch_.path) / fs::u8path("enrich-\xC3\xA9");
    fs::create_directories(directory_);
    fs::current_path(directory_);
    cwd_ = fs::current_path().u8string();
  }
  void TearDown() override { fs::current_path(previous_); }

  std::string enriched(std::string_view input, std::string_view name, std::string_view provider) {
    std::optional<JsonDocument> document = parse_json_object(ByteBuffer(input));
    EXPECT_TRUE(document.has_value());
    if (!document) return {};
    enrich_event(*document, name, provider);
    return std::string(encode_json_line(*document).view());
  }

  static constexpr const char* VARIABLES[] = {"TERM_PROGRAM", "WT_SESSION", "TERM_SESSION_ID",
                                              "VSCODE_PID", "CLAUDE_CODE_SSE_PORT"};
  EnvironmentGuard guard_{"TERM_PROGRAM", "WT_SESSION", "TERM_SESSION_ID", "VSCODE_PID",
                          "CLAUDE_CODE_SSE_PORT"};
  testing::ScratchDirectory scratch_;
  fs::path previous_;
  fs::path directory_;
  std::string cwd_;
};

struct EnrichCase {
  // The row's own __LINE__, so that a failure points at the row and not at the shared loop.
  int line;
  std::string input;
  std::string event_name;
  std::string provider;
  std::vector<std::pair<std::string, std::string>> environment;
  std::string expected;  // $CWD stands for the test's directory, JSON-escaped
};

// Members every row gets unless it says otherwise.
const std::string EMPTY_TERMINAL =
    R"("session_pid":"","term_program":"","term_session_id":"","vscode_pid":"","wt_session":"")";

// Whole lines are compared, so members must be written in byte order of their keys. EMPTY_TERMINAL
// fits only where no other key falls among its five: "tool_input" sorts between "term_session_id"
// and "vscode_pid", so that row spells them out.
TEST_F(EnrichEvent, FieldRules) {
  const EnrichCase cases[] = {
      {__LINE__,
       "{}",
       "Stop",
       "claude",
       {},
       R"({"agent_provider":"claude","cwd":"$CWD","hook_event_name":"Stop",)" + EMPTY_TERMINAL +
           "}"},
      // Every environment variable, taken as text (no number conversion).
      {__LINE__,
       R"({"cwd":"/work"})",
       "Stop",
       "claude",
       {{"TERM_PROGRAM", "vscode"},
        {"WT_SESSION", "0b9f-11"},
        {"TERM_SESSION_ID", "w0t0p0:ABC"},
        {"VSCODE_PID", "4242"},
        {"CLAUDE_CODE_SSE_PORT", "51234"}},
       R"({"agent_provider":"claude","cwd":"/work","hook_event_name":"Stop",)"
       R"("session_pid":"51234","term_program":"vscode","term_session_id":"w0t0p0:ABC",)"
       R"("vscode_pid":"4242","wt_session":"0b9f-11"})"},
      {__LINE__,
       R"({"cwd":"/w"})",
       "Stop",
       "claude",
       {{"TERM_PROGRAM", "caf\xC3\xA9 \"q\""}},
       R"({"agent_provider":"claude","cwd":"/w","hook_event_name":"Stop","session_pid":"",)"
       "\"term_program\":\"caf\xC3\xA9 \\\"q\\\"\","
       R"("term_session_id":"","vscode_pid":"","wt_session":""})"},
      // The event name and agent replace whatever was there, of any type.
      {__LINE__,
       R"({"hook_event_name":5,"agent_provider":["x"],"cwd":"/w"})",
       "",
       "codex",
       {},
       R"({"agent_provider":"codex","cwd":"/w","hook_event_name":"",)" + EMPTY_TERMINAL + "}"},
      // Bulky members go from the top level only.
      {__LINE__,
       R"({"cwd":"/w","tool_response":{"a":1},"transcript_path":"/t.jsonl",)"
       R"("tool_input":{"tool_response":[1],"transcript_path":"x"}})",
       "PostToolUse",
       "claude",
       {},
       R"({"agent_provider":"claude","cwd":"/w","hook_event_name":"PostToolUse",)"
       R"("session_pid":"","term_program":"","term_session_id":"",)"
       R"("tool_input":{"tool_response":[1],"transcript_path":"x"},"vscode_pid":"","wt_session":""})"},
      // cwd: replaced when missing, not a string or empty; kept otherwise, even if it does not
      // exist.
      {__LINE__,
       R"({"cwd":null})",
       "Stop",
       "claude",
       {},
       R"({"agent_provider":"claude","cwd":"$CWD","hook_event_name":"Stop",)" + EMPTY_TERMINAL +
           "}"},
      {__LINE__,
       R"({"cwd":""})",
       "Stop",
       "claude",
       {},
       R"({"agent_provider":"claude","cwd":"$CWD","hook_event_name":"Stop",)" + EMPTY_TERMINAL +
           "}"},
      {__LINE__,
       R"({"cwd":7})",
       "Stop",
       "claude",
       {},
       R"({"agent_provider":"claude","cwd":"$CWD","hook_event_name":"Stop",)" + EMPTY_TERMINAL +
           "}"},
      {__LINE__,
       R"({"cwd":"/does/not/exist"})",
       "Stop",
       "claude",
       {},
       R"({"agent_provider":"claude","cwd":"/does/not/exist","hook_event_name":"Stop",)" +
           EMPTY_TERMINAL + "}"},
      // A member the agent sent stays, whatever its value, even with the variable set.
      {__LINE__,
       R"({"cwd":"/w","vscode_pid":null,"term_program":"","session_pid":42})",
       "Stop",
       "claude",
       {{"VSCODE_PID", "99"}, {"TERM_PROGRAM", "iTerm"}, {"CLAUDE_CODE_SSE_PORT", "1"}},
       R"({"agent_provider":"claude","cwd":"/w","hook_event_name":"Stop","session_pid":42,)"
       R"("term_program":"","term_session_id":"","vscode_pid":null,"wt_session":""})"},
  };
  for (const EnrichCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "line " << c.line << ": " << c.input);
    for (const auto& [name, value] : c.environment) set_environment(name, value);
    // The path is escaped before it goes in because $CWD stands inside a JSON string. The encoded
    // line ends with a newline, added here once for all rows.
    std::string expected = replace_all(c.expected, "$CWD", json_escaped(cwd_)) + "\n";
    EXPECT_EQ(enriched(c.input, c.event_name, c.provider), expected);
    // Without this, one row's WT_SESSION would still be set for the next row, which expects it
    // empty.
    for (const char* name : VARIABLES) set_environment(name, std::nullopt);
  }
}

// A variable set to unreadable text and one set to nothing both give "", the same as an unset one;
// the member is present in each case.
TEST_F(EnrichEvent, VariableThatIsNotUnicodeBecomesEmpty) {
  set_environment_not_unicode("WT_SESSION");
  set_environment("TERM_PROGRAM", "");
  std::string line = enriched(R"({"cwd":"/w"})", "Stop", "claude");
  EXPECT_NE(line.find(R"("wt_session":"")"), std::string::npos) << line;
  EXPECT_NE(line.find(R"("term_program":"")"), std::string::npos) << line;
}

TEST_F(EnrichEvent, UnreadableDirectoryLeavesCwdAsSent) {
  fs::path doomed = directory_ / "gone";
  fs::create_directories(doomed);
  fs::current_path(doomed);
  std::error_code error;
  fs::remove(doomed, error);
  // Asks the same function enrich_event uses, so the checks below run only when the lookup really
  // fails. TearDown still runs after a skip and leaves the removed directory.
  if (error || read_current_directory().has_value()) {
    GTEST_SKIP() << "this system cannot remove the current directory";
  }
  std::string without = enriched(R"({"a":1})", "Stop", "claude");
  EXPECT_EQ(without.find("\"cwd\""), std::string::npos) << without;
  // With no directory to offer, an unusable cwd is left alone: null stays null, and is neither
  // erased nor turned into "".
  std::string with_null = enriched(R"({"cwd":null})", "Stop", "claude");
  EXPECT_NE(with_null.find(R"("cwd":null)"), std::string::npos) << with_null;
}

}  // namespace
}  // namespace quillvane
