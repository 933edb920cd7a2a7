#pragma once
// The per-user endpoint of the application and the exchange over it.
// Windows: the named pipe \\.\pipe\quillvane-<user SID>, whose server must run
// as the same user. Linux: the Unix socket <runtime dir>/quillvane-<uid>.sock,
// whose peer must have the same uid. One file per platform implements this,
// over which pipe.cpp reads the reply.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include "platform/owned_win32.h"
#else
#include "platform/owned_posix.h"
#endif

namespace quillvane {

inline constexpr std::chrono::milliseconds CONNECT_WINDOW{300};
inline constexpr std::chrono::milliseconds BUSY_RETRY_DELAY{15};
inline constexpr size_t REPLY_CHUNK_BYTES = 1024;
// The longest reply read. The answer is one short word; a peer that sends more
// without an LF is not answering, and reading on would let it grow the relay's
// memory without bound.
inline constexpr size_t MAX_REPLY_BYTES = 64 * 1024;

// An open connection to the application; closed when it goes out of scope.
struct AppPipe {
#ifdef _WIN32
  OwnedHandle handle;
#else
  OwnedFd socket;
#endif
};

// Closes the connection now (idempotent).
void close_app_pipe(AppPipe& pipe);

// The endpoint path of the current user.
std::string pipe_path_for_user();

// Connects to `path`, retrying every BUSY_RETRY_DELAY while the endpoint is busy
// until CONNECT_WINDOW has passed. Absent when it does not exist or stays busy.
// Linux: also absent unless the path itself (a link is never followed) is a
// socket owned by the effective uid with no other name. Windows: the server
// may identify the relay but never impersonate it.
std::optional<AppPipe> open_app_pipe(const std::string& path);

// True only when the process serving the connection runs as the current user.
bool verify_pipe_server(const AppPipe& pipe);

// Writes every byte of the line made up of `pieces`, in order; false on an
// error or a write of 0 bytes.
bool send_event_line(const AppPipe& pipe, const std::vector<std::string_view>& pieces);
// The same for a line in one piece.
inline bool send_event_line(const AppPipe& pipe, std::string_view line) {
  return send_event_line(pipe, std::vector<std::string_view>{line});
}

// Reads REPLY_CHUNK_BYTES at a time until an LF has been seen, the peer has
// closed, or a read fails; returns everything read. Absent when the first
// MAX_REPLY_BYTES hold no LF: such a reply gives no decision, whatever it
// starts with, and nothing past the limit is read. Written once (pipe.cpp)
// over read_from_app.
std::optional<std::string> read_reply_line(const AppPipe& pipe);

// One read of at most `size` bytes (at least 1) into `buffer`: the count
// read, 0 at the end of the data or on an error. One file per platform.
size_t read_from_app(const AppPipe& pipe, char* buffer, size_t size);

}  // namespace quillvane
