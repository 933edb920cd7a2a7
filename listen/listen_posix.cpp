// quillvane-listen on Linux: the user's Unix socket, one thread per client.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <system_error>
#include <thread>
#include <utility>

#include "listen/listen.h"
#include "pipe/pipe.h"
#include "platform/owned_posix.h"

namespace quillvane {

namespace {

constexpr size_t READ_CHUNK_BYTES = 64 * 1024;


// The write end of the pipe the main loop waits on besides the socket: the
// signal handlers and the client that takes the last event write a byte to it.
int wake_fd = -1;

void wake_main_loop() {
  int saved = errno;  // also runs inside signal handlers
  char byte = 0;
  ssize_t ignored = ::write(wake_fd, &byte, 1);
  (void)ignored;
  errno = saved;
}

void on_stop_signal(int) {
  wake_main_loop();
}

bool install_stop_signals(OwnedFd& wake_read) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  wake_read.fd = ends[0];
  wake_fd = ends[1];
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);  // a client that has gone reports EPIPE instead
  return true;
}

std::string error_text(int error) {
  return std::strerror(error);
}

bool fill_address(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

const sockaddr* as_address(const sockaddr_un& address) {
  return reinterpret_cast<const sockaddr*>(&address);
}

// The file we bound, so that at the end only our own socket is removed, never
// one that a later listener put in its place.
struct BoundSocket {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
};

void remove_socket(const BoundSocket& socket) {
  struct stat status {};
  if (::lstat(socket.path.c_str(), &status) != 0) return;
  if (status.st_dev == socket.device && status.st_ino == socket.inode)
    ::unlink(socket.path.c_str());
}

// A socket file left at the path: taken over only when nobody answers on it.
bool clear_stale_socket(const std::string& path, const sockaddr_un& address) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return errno == ENOENT || errno == ENOTDIR;
  if (!S_ISSOCK(status.st_mode)) {
    print_notice(path + " exists and is not a socket; not replacing it");
    return false;
  }
  OwnedFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (probe.fd < 0) return false;
  if (::connect(probe.fd, as_address(address), sizeof(address)) == 0 || errno == EAGAIN) {
    print_notice("another process is already serving " + path);
    return false;
  }
  if (errno != ECONNREFUSED) {
    print_notice("cannot check " + path + ": " + error_text(errno));
    return false;
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    print_notice("cannot remove the stale socket " + path + ": " + error_text(errno));
    return false;
  }
  return true;
}

// Binds under a umask that leaves the socket file to its owner (mode 0600),
// so no other user can even connect.
bool bind_listener(OwnedFd& listener, const std::string& path, const sockaddr_un& address,
                   BoundSocket& bound) {
  listener.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener.fd < 0) return false;
  mode_t previous = ::umask(0177);
  int result = ::bind(listener.fd, as_address(address), sizeof(address));
  int error = errno;
  ::umask(previous);
  if (result != 0) {
    errno = error;
    return false;
  }
  struct stat status {};
  bound = {path, 0, 0};
  if (::lstat(path.c_str(), &status) == 0) bound = {path, status.st_dev, status.st_ino};
  return ::listen(listener.fd, SOMAXCONN) == 0;
}

bool peer_is_current_user(int fd, uid_t& uid) {
  ucred peer{};
  socklen_t size = sizeof(peer);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof(peer)) {
    return false;
  }
  uid = peer.uid;
  return peer.uid == ::geteuid();
}

// The bytes up to the first LF; absent when the client closes first or the
// line grows too long.
std::optional<std::string> read_event_line(int fd) {
  std::string received;
  char chunk[READ_CHUNK_BYTES];
  for (;;) {
    ssize_t count = ::recv(fd, chunk, sizeof(chunk), 0);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return std::nullopt;
    const char* end =
        static_cast<const char*>(std::memchr(chunk, '\n', static_cast<size_t>(count)));
    received.append(chunk,
                    end != nullptr ? static_cast<size_t>(end - chunk) : static_cast<size_t>(count));
    if (end != nullptr) return received;
    if (received.size() > MAX_EVENT_LINE_BYTES) {
      print_notice("dropped an event line longer than " + std::to_string(MAX_EVENT_LINE_BYTES) +
                   " bytes");
      return std::nullopt;
    }
  }
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t count = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(count));
  }
}

void serve_client(int fd, ListenOptions options) {
  OwnedFd client(fd);
  uid_t uid = 0;
  // Checked before reading anything: another user's data is never printed.
  if (!peer_is_current_user(client.fd, uid)) {
    print_notice("refused a client of uid " + std::to_string(uid));
    return;
  }
  std::optional<std::string> line = read_event_line(client.fd);
  if (!line) return;
  EventAction action = take_event(*line, options);
  if (action.reply) send_all(client.fd, *action.reply);
  client.reset();
  event_done(action);
  if (action.last) wake_main_loop();
}

void start_client_thread(int fd, const ListenOptions& options) {
  try {
    std::thread(serve_client, fd, options).detach();
  } catch (const std::system_error&) {
    ::close(fd);  // no thread to spare: this client is dropped, the others go on
  }
}

// Accepts until a stop signal or the last event wakes the loop.
void accept_clients(int listener, int wake_read, const ListenOptions& options) {
  for (;;) {
    pollfd waits[2] = {{listener, POLLIN, 0}, {wake_read, POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (waits[1].revents != 0) return;
    int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) {
      start_client_thread(client, options);
    } else if (errno == EMFILE || errno == ENFILE) {
      ::usleep(10000);  // out of descriptors: let running clients finish
    }
  }
}

}  // namespace

int current_process_id() {
  return static_cast<int>(::getpid());
}

StandardOutput prepare_standard_output() {
  bool terminal = ::isatty(STDOUT_FILENO) == 1;
  return {terminal, terminal};
}

void restore_standard_output() {}

std::string local_clock_text() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  char text[16] = "--:--:--";
  if (::localtime_r(&now, &local) != nullptr) std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

std::optional<std::string> relay_path_beside_listener() {
  char self[PATH_MAX];
  ssize_t length = ::readlink("/proc/self/exe", self, sizeof self);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof self) return std::nullopt;
  std::string path(self, static_cast<size_t>(length));
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::nullopt;
  return path.substr(0, slash + 1) + "quillvane-hook";
}

CommandQuoting native_command_quoting() {
  return CommandQuoting::PosixShell;
}

bool write_ready_file(const std::string& path, std::string_view text) {
  // Written aside and renamed, so a waiting reader never sees half of it.
  std::string partial = path + ".partial";
  OwnedFd file(::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (file.fd < 0) return false;
  bool written = ::write(file.fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  file.reset();
  return written && ::rename(partial.c_str(), path.c_str()) == 0;
}

int serve_endpoint(const ListenOptions& options) {
  std::string path = pipe_path_for_user();
  sockaddr_un address;
  if (!fill_address(path, address)) {
    print_notice("the endpoint path is too long: " + path);
    return EXIT_SERVE_FAILED;
  }
  if (!clear_stale_socket(path, address)) return EXIT_SERVE_FAILED;
  OwnedFd listener;
  BoundSocket bound;
  if (!bind_listener(listener, path, address, bound)) {
    print_notice("cannot serve " + path + ": " + error_text(errno));
    return EXIT_SERVE_FAILED;
  }
  OwnedFd wake_read;
  if (!install_stop_signals(wake_read)) {
    remove_socket(bound);
    return EXIT_SERVE_FAILED;
  }
  if (!options.ready_file.empty() && !write_ready_file(options.ready_file, ready_file_text(path))) {
    print_notice("cannot write " + options.ready_file + ": " + error_text(errno));
    remove_socket(bound);
    return EXIT_SERVE_FAILED;
  }
  print_notice("listening on " + path);
  accept_clients(listener.fd, wake_read.fd, options);
  listener.reset();
  remove_socket(bound);
  wait_for_replies();  // clients that took earlier events may still be answering
  end_listener(0);
}

}  // namespace quillvane
