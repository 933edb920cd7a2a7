// The application's endpoint on Windows: the named pipe
// \\.\pipe\quillvane-<user SID>, whose server must run as the same user.

#include <windows.h>

#include <algorithm>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "pipe/pipe.h"
#include "pipe/sid_win32.h"
#include "platform/os.h"
#include "platform/owned_win32.h"
#include "platform/unicode_win32.h"

namespace quillvane {

namespace {

constexpr std::string_view PIPE_PREFIX = "\\\\.\\pipe\\quillvane-";
// The pipe's name when the user's SID and name are both unknown.
constexpr std::string_view FALLBACK_USER = "user";

std::optional<std::string> server_process_sid(HANDLE pipe) {
  ULONG id = 0;
  if (!GetNamedPipeServerProcessId(pipe, &id) || id == 0) return std::nullopt;
  OwnedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
  if (!is_open(process.handle)) return std::nullopt;
  return process_user_sid(process.handle);
}

}  // namespace

void close_app_pipe(AppPipe& pipe) {
  pipe.handle.reset();
}

std::string pipe_path_for_user() {
  std::optional<std::string> suffix = process_user_sid(GetCurrentProcess());
  if (!suffix) suffix = read_environment_text("USERNAME");
  if (!suffix) suffix = std::string(FALLBACK_USER);
  return std::string(PIPE_PREFIX) + *suffix;
}

std::optional<AppPipe> open_app_pipe(const std::string& path) {
  const std::wstring wide_path = utf16_from_utf8(path);
  const auto deadline = std::chrono::steady_clock::now() + CONNECT_WINDOW;
  for (;;) {
    AppPipe pipe;
    // Identification only: the server may learn who the relay is (it has no
    // need even for that) but can never act as the relay.
    pipe.handle = OwnedHandle(
        CreateFileW(wide_path.c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (is_open(pipe.handle.handle)) return pipe;
    // Only a busy pipe is worth another try, and only within the window.
    if (GetLastError() != ERROR_PIPE_BUSY) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(BUSY_RETRY_DELAY);
  }
}

bool verify_pipe_server(const AppPipe& pipe) {
  // Taken again here, not reused from the path: the path may have come from a fallback.
  std::optional<std::string> own = process_user_sid(GetCurrentProcess());
  if (!own) return false;
  std::optional<std::string> server = server_process_sid(pipe.handle.handle);
  return server && *server == *own;
}

namespace {

bool write_all(HANDLE pipe, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD wanted =
        static_cast<DWORD>(std::min<size_t>(bytes.size(), std::numeric_limits<DWORD>::max()));
    DWORD written = 0;
    if (!WriteFile(pipe, bytes.data(), wanted, &written, nullptr)) return false;
    if (written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

}  // namespace

// A pipe of messages (as an application may create its pipe) reads each write
// as one message, so the line goes to one WriteFile, joined when it came in
// several pieces. A pipe of bytes takes the pieces one after another, without
// the copy. Where the kind cannot be learned the line is joined: one write
// suits both kinds.
bool send_event_line(const AppPipe& pipe, const std::vector<std::string_view>& pieces) {
  HANDLE handle = pipe.handle.handle;
  if (pieces.size() == 1) return write_all(handle, pieces[0]);
  DWORD flags = 0;
  if (!GetNamedPipeInfo(handle, &flags, nullptr, nullptr, nullptr) ||
      (flags & PIPE_TYPE_MESSAGE) != 0) {
    return write_all(handle, joined_bytes(pieces).view());
  }
  for (std::string_view piece : pieces) {
    if (!write_all(handle, piece)) return false;
  }
  return true;
}

size_t read_from_app(const AppPipe& pipe, char* buffer, size_t size) {
  auto wanted = static_cast<DWORD>(std::min<size_t>(size, std::numeric_limits<DWORD>::max()));
  DWORD count = 0;
  // A message longer than the read fails with ERROR_MORE_DATA, yet the bytes
  // it did read are there and the rest follows. End of data, a closed server
  // end (ERROR_BROKEN_PIPE) and any other error end the reply.
  if (!ReadFile(pipe.handle.handle, buffer, wanted, &count, nullptr) &&
      GetLastError() != ERROR_MORE_DATA) {
    return 0;
  }
  return count;
}

}  // namespace quillvane
