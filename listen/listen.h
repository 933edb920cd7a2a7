#pragma once
// quillvane-listen: a small application end for the hook relay. It serves the
// current user's endpoint, prints every event line it receives and answers
// Claude Code's permission requests as told. The code shared by both
// platforms lives in listen.cpp (command line, serving rules), summary.h (the
// one-line view on a terminal) and hook_config.h (--print-config); serving
// the endpoint and the terminal in listen_linux.cpp and listen_win32.cpp.
// The command line is read in command_line.h; each line becomes a
// ReceivedEvent (received_event.h); a request is asked with question.h.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "listen/command_line.h"
#include "listen/pretty_json.h"

namespace quillvane {

inline constexpr std::string_view LISTEN_NAME = "quillvane-listen";
// All lines being received at once together stay below this, so that a few
// clients sending huge lines cannot take the listener's memory. One line may
// take all of it: the relay clips long strings but not long arrays, so an
// event of many rows (an MCP call inserting data) can reach tens of MiB.
inline constexpr size_t LINE_BYTES_BUDGET = 160u << 20;
// Requests waiting for their question on the terminal hold their lines;
// together these stay below this, the oldest waiting request withdrawn
// (unanswered) when a new one would pass it. The newest always waits.
inline constexpr size_t QUESTION_WAIT_BYTES = 64u << 20;
// How long a connection has from its acceptance to send its whole line: a
// few seconds, and one more for each MiB it has sent, so that a large event
// on a busy machine is not cut off, while a client that sends nothing or
// trickles bytes still is (line_deadline).
inline constexpr std::chrono::seconds LINE_DEADLINE{5};
inline constexpr size_t LINE_BYTES_PER_EXTRA_SECOND = 1u << 20;
// How long output still queued may take to be written when the listener is
// stopped (signal), and how long it may make no progress when the listener
// ends by itself (event limit), so that a slow reader still gets it all.
inline constexpr std::chrono::milliseconds OUTPUT_DRAIN_WAIT{1000};
inline constexpr std::chrono::milliseconds OUTPUT_STALL_WAIT{10000};
// Exit statuses: 1 also when standard output was closed while serving; a
// stop signal gives 128 + its number, as shells report it.
inline constexpr int EXIT_SERVE_FAILED = 1;
inline constexpr int EXIT_BAD_OPTIONS = 2;
inline constexpr int EXIT_HANGUP = 129;       // SIGHUP; Windows: the console closed
inline constexpr int EXIT_INTERRUPTED = 130;  // SIGINT; Windows: Ctrl-C, Ctrl-Break
inline constexpr int EXIT_TERMINATED = 143;   // SIGTERM; Windows: log-off, shutdown

// True for the events the relay waits on: "PermissionRequest" from any agent
// but Codex. Lines that are not JSON objects are never answered.
bool awaits_answer(std::string_view line);

// What to do with one connection's event: print it (unless the event limit
// has been reached), then send `reply` (word + LF) when present; `last` tells
// that the limit has now been reached and the listener should end.
struct EventAction {
  bool printed = false;
  std::optional<std::string> reply;
  bool last = false;
};
// What the question needs to know about the connection of a permission
// request: whether its relay is gone, and when the relay stops waiting
// (by default the relay's full wait from now).
struct RequestLink {
  RequestLink();
  std::function<bool()> relay_gone;  // null: never asked
  std::chrono::steady_clock::time_point deadline;
};
EventAction take_event(std::string_view line, const ListenOptions& options,
                       const RequestLink& link = RequestLink());

// The text printed for one event (no line end) in the chosen form; on a
// terminal every form is escaped (terminal_text.h).
std::string event_text(std::string_view line, const ListenOptions& options);

// The question for a permission request, one or more lines each ending with
// LF: who asks for which tool, the whole command (wrapped to `columns`), the
// working directory, the seconds left and the keys that answer.
std::string question_text(std::string_view line, std::chrono::seconds left, size_t columns);

// Called by the platform code once the connection of a taken event is done
// (its reply, if any, sent). The listener does not end on its event limit
// before every event it took has been answered.
void event_done(const EventAction& action);

// Waits until every taken event's connection is done, for `longest` at most.
void wait_for_replies(std::chrono::milliseconds longest);

// The listener is stopping (signal): an open question answers nothing.
void stop_listening();

// Accounts for `count` more bytes of lines being received; false when that
// would exceed LINE_BYTES_BUDGET (nothing is accounted then).
bool reserve_line_bytes(size_t count);
void release_line_bytes(size_t count);
// When a connection accepted at `accepted` that has sent `received` bytes
// of its line is closed.
std::chrono::steady_clock::time_point line_deadline(std::chrono::steady_clock::time_point accepted,
                                                    size_t received);
// Names on standard error a connection closed after `received` bytes of its
// line because its deadline passed (nothing for one that sent nothing).
void name_late_line(size_t received);
// Names on standard error an event line dropped while it was received, with
// `bytes` of it so far, and why: larger than LINE_BYTES_BUDGET alone, or
// with the other lines being received.
void name_dropped_line(size_t bytes);

// How many taken events still wait for event_done.
size_t events_unanswered();

// Tests only: `hook` runs in take_event right after an event is printed and
// before it is answered; null runs nothing. Set it while no client is served.
void set_event_printed_hook(void (*hook)());

// One line on standard error, queued with the event output.
void print_notice(std::string_view text);

// Gives queued output time to be written (OUTPUT_DRAIN_WAIT after a stop
// signal, else as long as it makes progress), names on standard error what
// was still not written, restores the terminal and ends the process, also
// ending client threads that are still busy.
[[noreturn]] void end_listener(int status);

// The ready file's text: the endpoint path and the process id, one per line.
std::string ready_file_text(std::string_view endpoint);

// Parses the command line and runs the listener; returns the exit status
// (serving ends the process itself).
int run_listener(const std::vector<std::string>& arguments);

// Platform code (listen_linux.cpp, listen_win32.cpp).
int serve_endpoint(const ListenOptions& options);
bool write_ready_file(const std::string& path, std::string_view text);
int current_process_id();

// Whether standard output is a terminal and takes ANSI colours, and whether
// standard output and error show on the terminal of the question (opened
// before: open_question_terminal). Windows: turns on the console's escape
// processing and UTF-8 output.
struct StandardOutput {
  bool terminal = false;
  bool colour = false;
  bool output_on_question_terminal = false;
  bool error_on_question_terminal = false;
};
StandardOutput prepare_standard_output();
// Gives the console back as prepare_standard_output found it (Windows).
void restore_standard_output();
// Where the listener writes: standard output, standard error, or the
// terminal the question is drawn on and its keys are read from.
enum class StandardStream { Output, Error, Question };
// Writes all of `text` to the stream; false when it cannot, with the reason
// in `why`.
bool write_standard_stream(StandardStream stream, std::string_view text, std::string& why);
// The controlling terminal, opened for the question: /dev/tty; Windows
// CONIN$ and CONOUT$. False when there is none.
extern const char* const QUESTION_TERMINAL_NAME;
bool open_question_terminal();
// The question terminal's size, read anew each time (a resized terminal is
// followed); 0 for what cannot be read.
struct TerminalSize {
  size_t columns = 0;
  size_t rows = 0;
};
TerminalSize question_terminal_size();
// Standard output failed for good: ends serving from any thread, without
// answering anything more: the endpoint is removed and the process exits
// with `status`.
void stop_serving(int status);
// The width of the terminal on standard output, else on standard error
// (Windows: the console buffer's), read anew each time so that a resized
// terminal is followed; 0 when neither is a terminal.
size_t terminal_columns();
// Single keystrokes from the question terminal. begin_keystrokes turns its
// line editing and echo off (Ctrl-C still stops) and drops keys typed
// before the question.
inline constexpr int KEY_TIMEOUT = -1;
inline constexpr int KEY_CLOSED = -2;
bool begin_keystrokes();
// One byte of input, KEY_TIMEOUT after `timeout_ms`, KEY_CLOSED at its end.
int read_keystroke(int timeout_ms);
void end_keystrokes();
// True once after the listener was stopped (Ctrl-Z) and continued while
// keys were read: the terminal shows other text since, and the question is
// drawn anew.
bool terminal_continued();
// Puts the terminal's input mode back, if the question changed it; for exit paths.
void restore_terminal_input();
// The local time of day, HH:MM:SS.
std::string local_clock_text();

}  // namespace quillvane
