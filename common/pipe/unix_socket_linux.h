#pragma once
// The two rules every Unix socket of the endpoint follows, on either end: the
// address is the whole path or nothing, and a peer is trusted only when it runs
// under the effective uid (SO_PEERCRED).

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string_view>

namespace quillvane {

// Fills `address` with `path`; false when it is empty or does not fit with its
// terminating NUL (a cut path would name another socket).
inline bool fill_address(std::string_view path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

// The uid of the process at the other end of the connected socket `fd`.
inline std::optional<uid_t> peer_uid(int fd) {
  ucred peer{};
  socklen_t size = sizeof(peer);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof(peer)) {
    return std::nullopt;
  }
  return peer.uid;
}

inline bool peer_is_current_user(int fd) {
  std::optional<uid_t> uid = peer_uid(fd);
  return uid && *uid == ::geteuid();
}

}  // namespace quillvane
