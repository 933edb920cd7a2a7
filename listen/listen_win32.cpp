// quillvane-listen on Windows: the user's named pipe, several instances
// waiting at once, one thread per connected client.

#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "event/waits.h"
#include "listen/line_reader.h"
#include "listen/listen.h"
#include "pipe/pipe.h"
#include "pipe/sid_win32.h"
#include "platform/os.h"
#include "platform/owned_win32.h"
#include "platform/unicode_win32.h"

namespace quillvane {

namespace {

// Instances waiting for a client at the same time, so that a burst of hooks
// finds a free one instead of a busy pipe.
constexpr int WAITING_INSTANCES = 8;
constexpr DWORD PIPE_BUFFER_BYTES = 64 * 1024;
constexpr DWORD READ_CHUNK_BYTES = 64 * 1024;
// ENABLE_VIRTUAL_TERMINAL_PROCESSING, which older headers leave out.
constexpr DWORD VIRTUAL_TERMINAL_PROCESSING = 0x0004;
// How long the reply's write may take: the relay reads it at once.
constexpr std::chrono::seconds REPLY_WRITE_WAIT{2};
// How long the listener that reached its event limit waits for earlier answers.
constexpr std::chrono::seconds LIMIT_REPLY_WAIT{10};

using Clock = std::chrono::steady_clock;

// The console the question is drawn on (CONOUT$) and its keys read from
// (CONIN$), whatever the standard streams were redirected to.
struct QuestionConsole {
  OwnedHandle input;
  OwnedHandle output;
  std::mutex lock;  // guards the saved modes
  bool input_mode_saved = false;
  DWORD input_mode_before = 0;
  bool output_mode_saved = false;
  DWORD output_mode_before = 0;
};
QuestionConsole question_console;

// The console's code page and mode before the listener changed them.
struct ConsoleState {
  bool changed = false;
  UINT code_page = 0;
  DWORD mode = 0;
};
ConsoleState console_before;

// What every acceptor and client thread reads; lives until the process ends.
struct Endpoint {
  std::wstring path;
  std::string own_sid;
  LocalMemory descriptor;
  SECURITY_ATTRIBUTES security{};
  ListenOptions options;
};

// A protected access list with a single entry, full access for this user:
// nobody else can connect or add an instance of their own.
bool make_security(Endpoint& endpoint) {
  std::wstring sddl = L"D:P(A;;GA;;;" + utf16_from_utf8(endpoint.own_sid) + L")";
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &endpoint.descriptor.memory, nullptr)) {
    return false;
  }
  endpoint.security = {sizeof(SECURITY_ATTRIBUTES), endpoint.descriptor.memory, FALSE};
  return true;
}

HANDLE create_instance(Endpoint& endpoint, bool first) {
  // The first instance must create the pipe: joining a pipe that another
  // process made would hand our clients to it.
  // Overlapped, so that every read and write waits with a deadline.
  DWORD open_mode =
      PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  DWORD pipe_mode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
  return CreateNamedPipeW(endpoint.path.c_str(), open_mode, pipe_mode, PIPE_UNLIMITED_INSTANCES,
                          PIPE_BUFFER_BYTES, PIPE_BUFFER_BYTES, 0, &endpoint.security);
}

// True when a server already answers on `path` (busy counts: it is there).
bool pipe_is_served(const std::wstring& path) {
  OwnedHandle probe(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr));
  return is_open(probe.handle) || GetLastError() == ERROR_PIPE_BUSY;
}

// The user of the client on `instance`, taken from the connection, not from
// the client's process: a relay that has written its event and exited has no
// process left to ask, but impersonating the client of the connection (at
// the identification level the relay asks for) still gives its token. Only
// valid once something has been read from the client.
std::optional<std::string> connected_client_sid(HANDLE instance) {
  if (!ImpersonateNamedPipeClient(instance)) return std::nullopt;
  OwnedHandle token;
  bool opened = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token.handle) != 0;
  // This thread must never go on as the client.
  if (!RevertToSelf()) exit_process(EXIT_SERVE_FAILED);
  if (!opened) return std::nullopt;
  return token_user_sid(token.handle);
}

// One overlapped operation on a pipe instance at a time, with its event.
struct PipeOperation {
  OwnedHandle event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  OVERLAPPED overlapped{};

  OVERLAPPED* fresh() {
    overlapped = OVERLAPPED{};
    overlapped.hEvent = event.handle;
    ResetEvent(event.handle);
    return &overlapped;
  }
};

enum class PipeWait { Done, Failed, Late };

// Waits for the operation just started on `instance` (`started`: what the
// call returned) until `deadline`; one that is late is cancelled, and waited
// for until it has let go of its buffer.
PipeWait finish(HANDLE instance, PipeOperation& operation, BOOL started, Clock::time_point deadline,
                DWORD& count) {
  count = 0;
  if (!started && GetLastError() != ERROR_IO_PENDING) return PipeWait::Failed;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  DWORD wait = static_cast<DWORD>(std::clamp<long long>(left.count() + 1, 0, 0x7FFFFFFF));
  if (WaitForSingleObject(operation.event.handle, wait) != WAIT_OBJECT_0) {
    CancelIoEx(instance, &operation.overlapped);
    GetOverlappedResult(instance, &operation.overlapped, &count, TRUE);
    return PipeWait::Late;
  }
  return GetOverlappedResult(instance, &operation.overlapped, &count, FALSE) ? PipeWait::Done
                                                                             : PipeWait::Failed;
}

// The bytes up to the first LF; absent when the client closes first, the
// line takes longer than its deadline (line_deadline), or all lines being
// received would take more than their budget. Each read waits until the
// line's deadline at most, so that a client that sends nothing cannot hold
// its thread.
std::optional<std::string> read_event_line(HANDLE instance, Clock::time_point accepted) {
  PartialLine line{accepted, {}, 0};
  static thread_local char chunk[READ_CHUNK_BYTES];
  PipeOperation operation;
  if (!is_open(operation.event.handle)) return std::nullopt;
  for (;;) {
    BOOL started = ReadFile(instance, chunk, READ_CHUNK_BYTES, nullptr, operation.fresh());
    DWORD count = 0;
    PipeWait result = finish(instance, operation, started, line_deadline(line), count);
    if (result != PipeWait::Done || count == 0) {
      abandon_line(line, result == PipeWait::Late);
      return std::nullopt;
    }
    switch (add_to_line(line, std::string_view(chunk, count))) {
      case LineStep::Partial:
        break;
      case LineStep::Dropped:
        return std::nullopt;
      case LineStep::Complete:
        return std::move(line.received);
    }
  }
}

// True once the relay has closed its end of the pipe.
bool relay_has_gone(HANDLE instance) {
  DWORD available = 0;
  return !PeekNamedPipe(instance, nullptr, 0, nullptr, &available, nullptr);
}

void send_reply(HANDLE instance, std::string_view reply) {
  PipeOperation operation;
  if (!is_open(operation.event.handle)) return;
  Clock::time_point deadline = Clock::now() + REPLY_WRITE_WAIT;
  while (!reply.empty()) {
    DWORD count = 0;
    BOOL started = WriteFile(instance, reply.data(), static_cast<DWORD>(reply.size()), nullptr,
                             operation.fresh());
    if (finish(instance, operation, started, deadline, count) != PipeWait::Done || count == 0) {
      return;
    }
    reply.remove_prefix(count);
  }
  FlushFileBuffers(instance);  // waits until the client has read it, so closing loses nothing
}

void serve_client(OwnedHandle instance, Endpoint* endpoint) {
  Clock::time_point accepted = Clock::now();
  std::optional<std::string> line = read_event_line(instance.handle, accepted);
  if (!line) return;
  // Checked before the line is used: another user's data is never printed.
  std::optional<std::string> client_sid = connected_client_sid(instance.handle);
  if (!client_sid || *client_sid != endpoint->own_sid) {
    print_notice(client_sid ? "refused a client of another user"
                            : "refused a client whose user cannot be read from its connection");
    DisconnectNamedPipe(instance.handle);
    return;
  }
  RequestLink link;
  link.relay_gone = [handle = instance.handle] { return relay_has_gone(handle); };
  link.deadline = accepted + DECISION_WAIT;
  EventAction action = take_event(*line, endpoint->options, link);
  if (action.reply) send_reply(instance.handle, *action.reply);
  instance.reset();
  event_done(action);
  if (!action.last) return;
  wait_for_replies(LIMIT_REPLY_WAIT);  // clients that took earlier events may still be answering
  end_listener(0);
}

void start_client_thread(OwnedHandle instance, Endpoint* endpoint) {
  try {
    std::thread(serve_client, std::move(instance), endpoint).detach();
  } catch (const std::system_error&) {
    // No thread to spare: this client is dropped (its handle went with the
    // thread's arguments), the others go on.
  }
}

// Waits for a client to connect to `instance`, without limit: an acceptor
// has nothing else to do.
bool client_connected(HANDLE instance) {
  PipeOperation operation;
  if (!is_open(operation.event.handle)) return false;
  if (ConnectNamedPipe(instance, operation.fresh())) return true;
  DWORD error = GetLastError();
  if (error == ERROR_PIPE_CONNECTED) return true;
  DWORD count = 0;
  return error == ERROR_IO_PENDING &&
         GetOverlappedResult(instance, &operation.overlapped, &count, TRUE) != 0;
}

// Waits for a client on an instance, hands it to a thread, and starts over
// with a fresh instance (`instance` may be null: one is created first).
void accept_clients(Endpoint* endpoint, OwnedHandle instance) {
  for (;;) {
    if (!is_open(instance.handle)) instance = OwnedHandle(create_instance(*endpoint, false));
    if (!is_open(instance.handle)) {
      Sleep(50);  // out of resources for now
    } else if (client_connected(instance.handle)) {
      start_client_thread(std::move(instance), endpoint);
      instance = OwnedHandle();
    } else {
      instance.reset();  // the client went away before it was connected
    }
  }
}

// The exit status for a console stop, as a shell reports the signal it stands for.
int stop_status(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      return EXIT_INTERRUPTED;
    case CTRL_CLOSE_EVENT:
      return EXIT_HANGUP;
    default:
      return EXIT_TERMINATED;
  }
}

// Ctrl-C, Ctrl-Break, a closed console: an open question answers nothing.
BOOL WINAPI on_console_stop(DWORD event) {
  stop_listening();
  end_listener(stop_status(event));
}

}  // namespace

int current_process_id() {
  return static_cast<int>(GetCurrentProcessId());
}

const char* const QUESTION_TERMINAL_NAME = "CONIN$ or CONOUT$";

bool open_question_terminal() {
  QuestionConsole& console = question_console;
  constexpr DWORD SHARED = FILE_SHARE_READ | FILE_SHARE_WRITE;
  console.input = OwnedHandle(CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, SHARED, nullptr,
                                          OPEN_EXISTING, 0, nullptr));
  console.output = OwnedHandle(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, SHARED,
                                           nullptr, OPEN_EXISTING, 0, nullptr));
  DWORD input_mode = 0;
  DWORD output_mode = 0;
  if (!is_open(console.input.handle) || !is_open(console.output.handle) ||
      !GetConsoleMode(console.input.handle, &input_mode) ||
      !GetConsoleMode(console.output.handle, &output_mode)) {
    return false;
  }
  // The question is redrawn with escape sequences: only where the console takes them.
  if (!SetConsoleMode(console.output.handle, output_mode | VIRTUAL_TERMINAL_PROCESSING)) {
    return false;
  }
  console.output_mode_saved = true;
  console.output_mode_before = output_mode;
  return true;
}

StandardOutput prepare_standard_output() {
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  DWORD error_mode = 0;
  bool output_console = is_open(output) && GetConsoleMode(output, &mode);
  bool error_console = is_open(error) && GetConsoleMode(error, &error_mode);
  StandardOutput result;
  bool question = is_open(question_console.output.handle);
  if (!output_console && !error_console && !question) return result;
  console_before = {true, GetConsoleOutputCP(), mode};
  SetConsoleOutputCP(CP_UTF8);  // the lines and the question are UTF-8
  if (output_console) {
    result.terminal = true;
    result.colour = SetConsoleMode(output, mode | VIRTUAL_TERMINAL_PROCESSING) != 0;
  }
  // A process has one console: a standard stream on a console shows on the question's.
  result.output_on_question_terminal = question && output_console;
  result.error_on_question_terminal = question && error_console;
  return result;
}

void restore_standard_output() {
  if (question_console.output_mode_saved) {
    SetConsoleMode(question_console.output.handle, question_console.output_mode_before);
    question_console.output_mode_saved = false;
  }
  if (!console_before.changed) return;
  SetConsoleOutputCP(console_before.code_page);
  SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), console_before.mode);
}

std::string local_clock_text() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", now.wHour, now.wMinute, now.wSecond);
  return text;
}

void stop_serving(int status) {
  // The pipe goes with the process; the end runs on a thread of its own, as
  // the caller holds the output lock that the end waits for.
  try {
    std::thread(end_listener, status).detach();
  } catch (const std::system_error&) {
    exit_process(status);
  }
}

bool write_standard_stream(StandardStream which, std::string_view text, std::string& why) {
  HANDLE stream = which == StandardStream::Output  ? GetStdHandle(STD_OUTPUT_HANDLE)
                  : which == StandardStream::Error ? GetStdHandle(STD_ERROR_HANDLE)
                                                   : question_console.output.handle;
  if (!is_open(stream)) {
    why = "not open";
    return false;
  }
  while (!text.empty()) {
    DWORD count = 0;
    DWORD wanted = static_cast<DWORD>(std::min<size_t>(text.size(), 1u << 20));
    if (!WriteFile(stream, text.data(), wanted, &count, nullptr) || count == 0) {
      DWORD error = GetLastError();
      why =
          error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED
              ? "the pipe has been closed"
              : "error " + std::to_string(error);
      return false;
    }
    text.remove_prefix(count);
  }
  return true;
}

size_t terminal_columns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  // Standard error's console when standard output is not one: the question's.
  if ((!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info) &&
       !GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) ||
      info.dwSize.X <= 0) {
    return 0;
  }
  return static_cast<size_t>(info.dwSize.X);
}

TerminalSize question_terminal_size() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(question_console.output.handle, &info)) return {};
  // The window, not the buffer: the rows a person sees.
  int columns = info.srWindow.Right - info.srWindow.Left + 1;
  int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  return {static_cast<size_t>(std::max(columns, 0)), static_cast<size_t>(std::max(rows, 0))};
}

bool begin_keystrokes() {
  QuestionConsole& console = question_console;
  std::lock_guard<std::mutex> guard(console.lock);
  HANDLE input = console.input.handle;
  DWORD mode = 0;
  if (!is_open(input) || !GetConsoleMode(input, &mode)) return false;
  console.input_mode_before = mode;
  console.input_mode_saved = true;
  // One key at a time, not echoed; Ctrl-C still reaches the stop handler
  // (processed input stays on). Keys typed before the question are dropped.
  SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
  FlushConsoleInputBuffer(input);
  return true;
}

int read_keystroke(int timeout_ms) {
  HANDLE input = question_console.input.handle;
  if (!is_open(input)) return KEY_CLOSED;
  Clock::time_point until = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    DWORD wait = static_cast<DWORD>(std::max<long long>(left.count(), 0));
    if (WaitForSingleObject(input, wait) != WAIT_OBJECT_0) return KEY_TIMEOUT;
    INPUT_RECORD record{};
    DWORD count = 0;
    if (!ReadConsoleInputW(input, &record, 1, &count) || count == 0) return KEY_CLOSED;
    if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
    wchar_t key = record.Event.KeyEvent.uChar.UnicodeChar;
    if (key == 0) continue;  // Shift, Ctrl and the like alone
    return key < 0x80 ? static_cast<int>(key) : 0x80;
  }
}

bool terminal_continued() {
  return false;  // a console is not stopped and continued
}

void end_keystrokes() {
  restore_terminal_input();
}

void restore_terminal_input() {
  QuestionConsole& console = question_console;
  std::lock_guard<std::mutex> guard(console.lock);
  if (!console.input_mode_saved) return;
  SetConsoleMode(console.input.handle, console.input_mode_before);
  console.input_mode_saved = false;
}

bool write_ready_file(const std::string& path, std::string_view text) {
  // Written to a new file beside it and renamed, so a waiting reader never
  // sees half of it. CREATE_NEW never opens what is already there, a link
  // planted at the name included.
  std::wstring target = utf16_from_utf8(path);
  std::wstring partial;
  OwnedHandle file;
  for (int attempt = 0; attempt < 16 && !is_open(file.handle); ++attempt) {
    partial = target + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
              std::to_wstring(GetTickCount64() + static_cast<ULONGLONG>(attempt)) + L".partial";
    file = OwnedHandle(CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!is_open(file.handle) && GetLastError() != ERROR_FILE_EXISTS) return false;
  }
  if (!is_open(file.handle)) return false;
  DWORD count = 0;
  bool written =
      WriteFile(file.handle, text.data(), static_cast<DWORD>(text.size()), &count, nullptr) &&
      count == text.size();
  file.reset();
  if (written && MoveFileExW(partial.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return true;
  }
  DeleteFileW(partial.c_str());
  return false;
}

int serve_endpoint(const ListenOptions& options) {
  static Endpoint endpoint;  // shared with the acceptor and client threads until the process ends
  std::optional<std::string> sid = process_user_sid(GetCurrentProcess());
  if (!sid) {
    print_notice("cannot determine the current user's SID");
    return EXIT_SERVE_FAILED;
  }
  std::string path = pipe_path_for_user();
  endpoint.path = utf16_from_utf8(path);
  endpoint.own_sid = *sid;
  endpoint.options = options;
  if (!make_security(endpoint)) {
    print_notice("cannot build the pipe's security descriptor");
    return EXIT_SERVE_FAILED;
  }
  // Asked first as well: wine does not enforce FILE_FLAG_FIRST_PIPE_INSTANCE.
  OwnedHandle first(pipe_is_served(endpoint.path) ? INVALID_HANDLE_VALUE
                                                  : create_instance(endpoint, true));
  if (!is_open(first.handle)) {
    print_notice("another process is already serving " + path);
    return EXIT_SERVE_FAILED;
  }
  if (!options.ready_file.empty() && !write_ready_file(options.ready_file, ready_file_text(path))) {
    print_notice("cannot write " + options.ready_file);
    return EXIT_SERVE_FAILED;
  }
  SetConsoleCtrlHandler(on_console_stop, TRUE);
  print_notice("listening on " + path);
  for (int i = 1; i < WAITING_INSTANCES; ++i) {
    try {
      std::thread(accept_clients, &endpoint, OwnedHandle()).detach();
    } catch (const std::system_error&) {
      break;  // fewer waiting instances; still serves
    }
  }
  accept_clients(&endpoint, std::move(first));
  return 0;
}

}  // namespace quillvane
