#pragma once
// quillvane-listen: a small application end for the hook relay. It serves the
// current user's endpoint, prints every event line it receives and answers
// Claude Code's permission requests as told. The parts shared by both
// platforms live in listen.cpp; serving the endpoint in listen_posix.cpp and
// listen_win32.cpp.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillvane {

// What a permission request is answered with; None closes without a reply.
enum class Answer { None, Allow, Always, Deny };

struct ListenOptions {
  Answer answer = Answer::None;
  bool ask = false;        // ask on the terminal instead of using `answer`
  bool pretty = false;     // print events indented
  size_t event_limit = 0;  // exit after this many events; 0: serve until stopped
  std::string ready_file;  // written once the endpoint is served; empty: none
};

// The parsed command line: options, or a request for help, or a one-line error.
struct CommandLine {
  ListenOptions options;
  bool help = false;
  std::string error;
};

inline constexpr std::string_view LISTEN_NAME = "quillvane-listen";
// A line longer than this is dropped: the relay clips long texts, so only a
// faulty client comes near it, and it must not exhaust the listener's memory.
inline constexpr size_t MAX_EVENT_LINE_BYTES = 64u << 20;
inline constexpr int EXIT_SERVE_FAILED = 1;
inline constexpr int EXIT_BAD_OPTIONS = 2;

extern const char* const LISTEN_USAGE;

CommandLine parse_command_line(const std::vector<std::string>& arguments);

// The reply word for an answer ("allow", ...), empty for None.
std::string_view answer_word(Answer answer);

// True for the events the relay waits on: "PermissionRequest" from any agent
// but Codex. Lines that are not JSON objects are never answered.
bool awaits_answer(std::string_view line);

// Compact JSON re-indented with two spaces per level; the text of strings is
// kept byte for byte.
std::string pretty_json(std::string_view line);

// What to do with one connection's event: print it (unless the event limit
// has been reached), then send `reply` (word + LF) when present; `last` tells
// that the limit has now been reached and the listener should end.
struct EventAction {
  bool printed = false;
  std::optional<std::string> reply;
  bool last = false;
};
EventAction take_event(std::string_view line, const ListenOptions& options);

// One line on standard error, under the same lock as the event output.
void print_notice(std::string_view text);

// Flushes the output under the print lock and ends the process, also ending
// client threads that are still busy.
[[noreturn]] void end_listener(int status);

// The ready file's text: the endpoint path and the process id, one per line.
std::string ready_file_text(std::string_view endpoint);

// Parses the command line and runs the listener; returns the exit status.
int run_listener(const std::vector<std::string>& arguments);

// Platform parts (listen_posix.cpp, listen_win32.cpp).
int serve_endpoint(const ListenOptions& options);
bool write_ready_file(const std::string& path, std::string_view text);
int current_process_id();

}  // namespace quillvane
