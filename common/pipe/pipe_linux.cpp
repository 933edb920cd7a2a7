// The application's endpoint on Linux: a Unix stream socket in the user's
// runtime directory, whose peer must run under the same uid.

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <thread>
#include <utility>

#include "pipe/pipe.h"
#include "pipe/runtime_dir.h"
#include "pipe/unix_socket_linux.h"
#include "platform/os.h"
#include "platform/owned_posix.h"

namespace quillvane {

namespace {

// Pieces given to one write, at most IOV_MAX. Most lines have a handful of
// pieces (two per top-level array or object, and one more); a line of more
// goes out in several writes.
constexpr size_t SEND_BATCH = IOV_MAX < 64 ? IOV_MAX : 64;

enum class ConnectResult { Connected, Busy, Absent };

// The endpoint node itself, never what a link at its place names: opened
// without following a final symbolic link and accepted only as a socket of the
// effective uid with no second name (another user may plant a link in a shared
// directory such as /tmp, symbolic or, without protected_hardlinks, hard).
// Connecting through this descriptor reaches exactly the node checked here.
std::optional<OwnedFd> open_endpoint_node(const std::string& path) {
  OwnedFd node(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (node.fd < 0) return std::nullopt;
  struct stat status;
  if (::fstat(node.fd, &status) != 0) return std::nullopt;
  if (!S_ISSOCK(status.st_mode) || status.st_uid != ::geteuid() || status.st_nlink != 1) {
    return std::nullopt;
  }
  return node;
}

// One attempt with a fresh non-blocking socket: a full listen queue then fails
// with EAGAIN (busy) instead of waiting.
ConnectResult connect_once(const sockaddr_un& address, AppPipe& pipe) {
  pipe.socket = OwnedFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (pipe.socket.fd < 0) return ConnectResult::Absent;
  if (::connect(pipe.socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) ==
      0) {
    return ConnectResult::Connected;
  }
  int error = errno;
  pipe.socket.reset();
  return error == EAGAIN ? ConnectResult::Busy : ConnectResult::Absent;
}

bool make_blocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace

void close_app_pipe(AppPipe& pipe) {
  pipe.socket.reset();
}

std::string pipe_path_for_user() {
  const auto uid = static_cast<unsigned>(::geteuid());
  return runtime_folder(uid).path + "/quillvane-" + std::to_string(uid) + ".sock";
}

std::optional<AppPipe> open_app_pipe(const std::string& path) {
  sockaddr_un address;
  // The real path must fit a socket address: the application binds it under that name.
  if (!fill_address(path, address)) return std::nullopt;
  std::optional<OwnedFd> node = open_endpoint_node(path);
  if (!node) return std::nullopt;
  // The connection goes through the checked node's descriptor: a link or
  // another node put at `path` after the check is not followed. Without /proc
  // there is no such name, and the connection fails rather than use the path.
  if (!fill_address("/proc/self/fd/" + std::to_string(node->fd), address)) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + CONNECT_WINDOW;
  for (;;) {
    AppPipe pipe;
    ConnectResult result = connect_once(address, pipe);
    if (result == ConnectResult::Connected) {
      if (!make_blocking(pipe.socket.fd)) return std::nullopt;
      return pipe;
    }
    // Only a busy endpoint is worth another try, and only within the window.
    if (result == ConnectResult::Absent) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(BUSY_RETRY_DELAY);
  }
}

bool verify_pipe_server(const AppPipe& pipe) {
  return peer_is_current_user(pipe.socket.fd);
}

bool send_event_line(const AppPipe& pipe, const std::vector<std::string_view>& pieces) {
  size_t next = 0;     // the first piece not yet written in full
  size_t written = 0;  // how much of it is
  while (next < pieces.size()) {
    iovec batch[SEND_BATCH];
    size_t count = 0;
    for (size_t i = next; i < pieces.size() && count < SEND_BATCH; ++i) {
      size_t skip = i == next ? written : 0;
      if (pieces[i].size() == skip) continue;
      batch[count++] = {const_cast<char*>(pieces[i].data()) + skip, pieces[i].size() - skip};
    }
    if (count == 0) break;  // only empty pieces left
    msghdr message{};
    message.msg_iov = batch;
    message.msg_iovlen = count;
    // sendmsg, the gathering write of sockets, for MSG_NOSIGNAL: a peer that
    // has gone reports EPIPE instead of killing the relay.
    ssize_t sent = ::sendmsg(pipe.socket.fd, &message, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    // A short write may end anywhere, even inside a piece.
    for (auto left = static_cast<size_t>(sent); left > 0;) {
      size_t rest = pieces[next].size() - written;
      if (left < rest) {
        written += left;
        break;
      }
      left -= rest;
      ++next;
      written = 0;
    }
  }
  return true;
}

size_t read_from_app(const AppPipe& pipe, char* buffer, size_t size) {
  for (;;) {
    ssize_t count = ::recv(pipe.socket.fd, buffer, size, 0);
    if (count < 0 && errno == EINTR) continue;
    return count > 0 ? static_cast<size_t>(count) : 0;
  }
}

}  // namespace quillvane
