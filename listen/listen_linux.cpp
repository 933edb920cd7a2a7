// quillvane-listen on Linux: the user's Unix socket. One loop receives the
// event lines of all connections, with a deadline for each and a cap on how
// many are open at once; each complete line is handed to a thread that
// prints it and, for a permission request, answers it.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "event/waits.h"
#include "listen/line_reader.h"
#include "listen/listen.h"
#include "pipe/pipe.h"
#include "pipe/runtime_dir.h"
#include "pipe/unix_socket_linux.h"
#include "platform/os.h"
#include "platform/owned_posix.h"

namespace quillvane {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t READ_CHUNK_BYTES = 64 * 1024;
// Descriptors kept free of connections: standard streams, the socket, the
// wake pipe, the lock file, and what a thread or the C library may open.
constexpr size_t RESERVED_DESCRIPTORS = 32;
constexpr size_t MIN_CONNECTIONS = 8;
// How long a stopping listener waits for clients that are answering.
constexpr std::chrono::milliseconds STOP_REPLY_WAIT{500};
// How long the listener that reached its event limit waits for earlier answers.
constexpr std::chrono::seconds LIMIT_REPLY_WAIT{10};

// The write end of the pipe the main loop waits on besides the sockets: the
// signal handlers and the client threads write a byte to it.
int wake_fd = -1;
volatile sig_atomic_t stop_requested = 0;
// The exit status of a stop: 128 + the signal's number, or the status given
// to stop_serving; the first one stands.
std::atomic<int> stop_status{-1};
static_assert(std::atomic<int>::is_always_lock_free, "set inside signal handlers");
std::atomic<bool> limit_reached{false};
// Connections handed to a client thread and not yet closed.
std::atomic<size_t> connections_answering{0};

void wake_main_loop() {
  int saved = errno;  // also runs inside signal handlers
  char byte = 0;
  ssize_t ignored = ::write(wake_fd, &byte, 1);
  (void)ignored;
  errno = saved;
}

void request_stop(int status) {
  int none = -1;
  stop_status.compare_exchange_strong(none, status);
  stop_requested = 1;
  wake_main_loop();
}

void on_stop_signal(int signal_number) {
  request_stop(128 + signal_number);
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
  ::sigaction(SIGHUP, &action, nullptr);  // the terminal went away: end as cleanly
  ::signal(SIGPIPE, SIG_IGN);             // a client or reader that has gone reports EPIPE instead
  return true;
}

std::string error_text(int error) {
  return std::strerror(error);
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
  if (S_ISSOCK(status.st_mode) && status.st_dev == socket.device && status.st_ino == socket.inode) {
    ::unlink(socket.path.c_str());
  }
}

// The lock that makes probing, replacing and serving the endpoint one
// listener's business: `<path>.lock`, a regular file of this user, created
// 0600 without following a link, locked for the listener's whole life.
bool lock_endpoint(const std::string& path, OwnedFd& lock) {
  std::string lock_path = path + ".lock";
  lock.fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (lock.fd < 0) {
    print_notice("cannot open " + lock_path + ": " + error_text(errno));
    return false;
  }
  struct stat status {};
  if (::fstat(lock.fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
    print_notice(lock_path + " is not a file of this user; not using it");
    return false;
  }
  if (::flock(lock.fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      print_notice("another listener is starting or serving " + path);
    } else {
      print_notice("cannot lock " + lock_path + ": " + error_text(errno));
    }
    return false;
  }
  return true;
}

// What is at the endpoint path, looked at without following a link. Only a
// socket of this user that nobody answers on (a listener that was killed) is
// removed; a link, any other file, or another user's socket is left alone.
bool clear_stale_socket(const std::string& path, const sockaddr_un& address) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return true;
    print_notice("cannot check " + path + ": " + error_text(errno));
    return false;
  }
  if (S_ISLNK(status.st_mode)) {
    print_notice(path + " is a symbolic link; not following or replacing it");
    return false;
  }
  if (!S_ISSOCK(status.st_mode)) {
    print_notice(path + " exists and is not a socket; not replacing it");
    return false;
  }
  if (status.st_uid != ::geteuid()) {
    print_notice(path + " belongs to uid " + std::to_string(status.st_uid) + "; not replacing it");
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
// so no other user can even connect. bind never follows a link: whatever
// appeared at the path since it was cleared makes it fail.
bool bind_listener(OwnedFd& listener, const std::string& path, const sockaddr_un& address,
                   BoundSocket& bound) {
  listener.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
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

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t count = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && errno == EAGAIN) {
      pollfd wait{fd, POLLOUT, 0};
      if (::poll(&wait, 1, 1000) <= 0) return;
      continue;
    }
    if (count <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(count));
  }
}

// True once the relay has closed its end (it sends nothing after its line).
bool relay_has_gone(int fd) {
  char byte;
  ssize_t count = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR);
}

struct ClientJob {
  OwnedFd client;
  std::string line;
  Clock::time_point accepted;
  ListenOptions options;
};

void serve_client(ClientJob job) {
  RequestLink link;
  link.relay_gone = [fd = job.client.fd] { return relay_has_gone(fd); };
  link.deadline = job.accepted + DECISION_WAIT;
  EventAction action = take_event(job.line, job.options, link);
  if (action.reply) send_all(job.client.fd, *action.reply);
  job.client.reset();
  event_done(action);
  --connections_answering;
  if (action.last) limit_reached = true;
  wake_main_loop();  // a connection slot is free again; or the limit was reached
}

void start_client_thread(ClientJob job) {
  ++connections_answering;
  try {
    std::thread(serve_client, std::move(job)).detach();
  } catch (const std::system_error&) {
    // No thread to spare: this client is dropped (its descriptor went with
    // the thread's arguments), the others go on.
    --connections_answering;
  }
}

// A connection whose line is still arriving.
struct Reading {
  OwnedFd fd;
  PartialLine line;
};

// Connections served at once: below the open-file limit, so that accepting
// never fails for want of a descriptor.
size_t connection_cap() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 4096;
  size_t descriptors = static_cast<size_t>(limit.rlim_cur);
  return descriptors > RESERVED_DESCRIPTORS + MIN_CONNECTIONS ? descriptors - RESERVED_DESCRIPTORS
                                                              : MIN_CONNECTIONS;
}

class Receiver {
 public:
  Receiver(int listener, const ListenOptions& options)
      : listener_(listener), options_(options), cap_(connection_cap()) {}
  ~Receiver() {
    for (Reading& reading : readings_) drop(reading);
  }

  // Receives until a stop signal or the event limit ends it.
  void run(int wake_read) {
    std::vector<pollfd> waits;
    std::vector<std::list<Reading>::iterator> polled;
    while (!stop_requested && !limit_reached) {
      Clock::time_point now = Clock::now();
      close_expired(now);
      waits.clear();
      polled.clear();
      waits.push_back({wake_read, POLLIN, 0});
      // At the cap with nothing idle to give way, new clients wait in the queue.
      bool accepting = open_connections() < cap_ || !readings_.empty();
      if (accepting) waits.push_back({listener_, POLLIN, 0});
      for (auto it = readings_.begin(); it != readings_.end(); ++it) {
        waits.push_back({it->fd.fd, POLLIN, 0});
        polled.push_back(it);
      }
      int timeout = -1;
      if (!readings_.empty()) {
        Clock::time_point first = Clock::time_point::max();
        for (const Reading& reading : readings_) {
          first = std::min(first, line_deadline(reading.line));
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(first - now);
        timeout = static_cast<int>(std::max<long long>(left.count() + 1, 0));
      }
      if (::poll(waits.data(), waits.size(), timeout) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (waits[0].revents != 0) drain_wake_pipe(wake_read);
      size_t first_reading = accepting ? 2 : 1;
      for (size_t i = first_reading; i < waits.size(); ++i) {
        if (waits[i].revents != 0) receive(polled[i - first_reading]);
      }
      if (accepting && waits[1].revents != 0) accept_waiting();
    }
  }

 private:
  size_t open_connections() const { return readings_.size() + connections_answering; }

  static void drop(Reading& reading, bool late = false) {
    abandon_line(reading.line, late);
    reading.fd.reset();
  }

  void close_expired(Clock::time_point now) {
    for (auto it = readings_.begin(); it != readings_.end();) {
      if (now < line_deadline(it->line)) {
        ++it;
        continue;
      }
      drop(*it, true);
      it = readings_.erase(it);
    }
  }

  static void drain_wake_pipe(int wake_read) {
    char bytes[64];
    while (::read(wake_read, bytes, sizeof bytes) > 0) {
    }
  }

  // Accepts what the queue holds, making room by closing the oldest idle
  // connections when at the cap.
  void accept_waiting() {
    for (int accepted = 0; accepted < 64; ++accepted) {
      if (open_connections() >= cap_) {
        if (readings_.empty()) return;
        if (!warned_full_) {
          print_notice("too many connections at once; closing the oldest idle ones");
          warned_full_ = true;
        }
        drop(readings_.front());
        readings_.pop_front();
      } else if (open_connections() < cap_ / 2) {
        warned_full_ = false;
      }
      OwnedFd client(::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (client.fd < 0) return;  // queue empty (EAGAIN) or out of descriptors for now
      std::optional<uid_t> uid = peer_uid(client.fd);
      // Checked before reading anything: another user's data is never printed.
      if (!uid || *uid != ::geteuid()) {
        print_notice("refused a client of uid " + std::to_string(uid.value_or(0)));
        continue;
      }
      readings_.push_back({std::move(client), {Clock::now(), {}, 0}});
    }
  }

  void receive(std::list<Reading>::iterator it) {
    Reading& reading = *it;
    char chunk[READ_CHUNK_BYTES];
    ssize_t count = ::recv(reading.fd.fd, chunk, sizeof chunk, 0);
    if (count < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (count <= 0) {  // closed before its line was complete: ignored
      drop(reading);
      readings_.erase(it);
      return;
    }
    switch (add_to_line(reading.line, std::string_view(chunk, static_cast<size_t>(count)))) {
      case LineStep::Partial:
        return;
      case LineStep::Dropped:
        readings_.erase(it);
        return;
      case LineStep::Complete:
        break;
    }
    ClientJob job{std::move(reading.fd), std::move(reading.line.received), reading.line.accepted,
                  options_};
    readings_.erase(it);
    start_client_thread(std::move(job));
  }

  int listener_;
  const ListenOptions& options_;
  size_t cap_;
  std::list<Reading> readings_;  // oldest first
  bool warned_full_ = false;
};

// The controlling terminal of the question, and its mode before the
// question changed it.
struct QuestionTerminal {
  OwnedFd fd;
  std::mutex lock;  // guards the saved mode
  bool mode_saved = false;
  termios mode_before{};
  // For the stop handler, which cannot take the lock: the two modes, and
  // whether the keys' mode is on now.
  termios line_mode{};
  termios key_mode{};
  volatile sig_atomic_t keys_on = 0;
  std::atomic<bool> continued{false};  // stopped (Ctrl-Z) and continued since last asked
};
QuestionTerminal question_terminal;
static_assert(std::atomic<bool>::is_always_lock_free, "set inside a signal handler");

// Ctrl-Z: the terminal gets its line mode back before the process stops,
// as a shell expects it, and the keys' mode again once it continues (fg);
// the question is then drawn anew below what the shell printed meanwhile.
// SIGSTOP stops the process before kill returns, so nothing runs in between.
void on_terminal_stop(int) {
  int saved = errno;
  int fd = question_terminal.fd.fd;
  bool keys = question_terminal.keys_on != 0;
  if (keys) ::tcsetattr(fd, TCSANOW, &question_terminal.line_mode);
  ::kill(::getpid(), SIGSTOP);
  if (keys) ::tcsetattr(fd, TCSANOW, &question_terminal.key_mode);
  question_terminal.continued = true;
  errno = saved;
}

// Whether `fd` is the question's terminal: the controlling terminal of our
// session (/dev/tty itself names no terminal that could be compared).
bool on_question_terminal(int fd) {
  return question_terminal.fd.fd >= 0 && ::isatty(fd) == 1 && ::tcgetsid(fd) == ::getsid(0);
}

}  // namespace

int current_process_id() {
  return static_cast<int>(::getpid());
}

const char* const QUESTION_TERMINAL_NAME = "/dev/tty";

bool open_question_terminal() {
  // O_NOCTTY: a listener without a controlling terminal never gains one here.
  question_terminal.fd = OwnedFd(::open(QUESTION_TERMINAL_NAME, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (question_terminal.fd.fd < 0 || ::isatty(question_terminal.fd.fd) != 1) return false;
  struct sigaction action {};
  action.sa_handler = on_terminal_stop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTSTP, &action, nullptr);
  return true;
}

StandardOutput prepare_standard_output() {
  StandardOutput result;
  result.terminal = ::isatty(STDOUT_FILENO) == 1;
  result.colour = result.terminal;
  result.output_on_question_terminal = on_question_terminal(STDOUT_FILENO);
  result.error_on_question_terminal = on_question_terminal(STDERR_FILENO);
  return result;
}

void restore_standard_output() {}

std::string local_clock_text() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  char text[16] = "--:--:--";
  if (::localtime_r(&now, &local) != nullptr) std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

void stop_serving(int status) {
  request_stop(status);
}

bool write_standard_stream(StandardStream stream, std::string_view text, std::string& why) {
  int fd = stream == StandardStream::Output  ? STDOUT_FILENO
           : stream == StandardStream::Error ? STDERR_FILENO
                                             : question_terminal.fd.fd;
  while (!text.empty()) {
    ssize_t count = ::write(fd, text.data(), text.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && errno == EAGAIN) {  // a non-blocking descriptor we were given
      pollfd wait{fd, POLLOUT, 0};
      ::poll(&wait, 1, -1);
      continue;
    }
    if (count <= 0) {
      why = count < 0 ? error_text(errno) : "nothing written";
      return false;
    }
    text.remove_prefix(static_cast<size_t>(count));
  }
  return true;
}

size_t terminal_columns() {
  winsize size{};
  // Standard error's terminal when standard output is not one: the question's.
  if ((::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 &&
       ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) ||
      size.ws_col == 0) {
    return 0;
  }
  return size.ws_col;
}

TerminalSize question_terminal_size() {
  winsize size{};
  if (::ioctl(question_terminal.fd.fd, TIOCGWINSZ, &size) != 0) return {};
  return {size.ws_col, size.ws_row};
}

bool begin_keystrokes() {
  std::lock_guard<std::mutex> guard(question_terminal.lock);
  int fd = question_terminal.fd.fd;
  termios mode{};
  if (fd < 0 || ::tcgetattr(fd, &mode) != 0) return false;
  question_terminal.mode_before = mode;
  question_terminal.mode_saved = true;
  // One key at a time, not echoed; Ctrl-C still raises SIGINT (ISIG stays).
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  question_terminal.line_mode = question_terminal.mode_before;
  question_terminal.key_mode = mode;
  // TCSAFLUSH also drops what was typed before the question.
  bool set = ::tcsetattr(fd, TCSAFLUSH, &mode) == 0;
  question_terminal.keys_on = set ? 1 : 0;
  return set;
}

bool terminal_continued() {
  return question_terminal.continued.exchange(false);
}

int read_keystroke(int timeout_ms) {
  pollfd wait{question_terminal.fd.fd, POLLIN, 0};
  int ready = ::poll(&wait, 1, timeout_ms);
  if (ready == 0 || (ready < 0 && errno == EINTR)) return KEY_TIMEOUT;
  if (ready < 0 || (wait.revents & POLLNVAL) != 0) return KEY_CLOSED;
  unsigned char key = 0;
  ssize_t count = ::read(question_terminal.fd.fd, &key, 1);
  if (count < 0 && (errno == EINTR || errno == EAGAIN)) return KEY_TIMEOUT;
  return count == 1 ? key : KEY_CLOSED;
}

void end_keystrokes() {
  restore_terminal_input();
}

void restore_terminal_input() {
  std::lock_guard<std::mutex> guard(question_terminal.lock);
  if (!question_terminal.mode_saved) return;
  question_terminal.keys_on = 0;
  ::tcsetattr(question_terminal.fd.fd, TCSANOW, &question_terminal.mode_before);
  question_terminal.mode_saved = false;
}

bool write_ready_file(const std::string& path, std::string_view text) {
  // Written to a new file beside it and renamed, so a waiting reader never
  // sees half of it. mkstemp creates a file of its own (O_EXCL): nothing
  // planted in a shared folder, a link least of all, is opened or followed.
  std::string partial = path + ".XXXXXX";
  OwnedFd file(::mkostemp(partial.data(), O_CLOEXEC));
  if (file.fd < 0) return false;
  bool written = ::fchmod(file.fd, 0644) == 0 &&
                 ::write(file.fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  file.reset();
  if (written && ::rename(partial.c_str(), path.c_str()) == 0) return true;
  int error = errno;
  ::unlink(partial.c_str());
  errno = error;
  return false;
}

int serve_endpoint(const ListenOptions& options) {
  std::string path = pipe_path_for_user();
  sockaddr_un address;
  if (!fill_address(path, address)) {
    print_notice("the endpoint path is too long: " + path);
    return EXIT_SERVE_FAILED;
  }
  // Held until the process ends: a second listener stops here, never between
  // this one's probe and bind.
  OwnedFd lock;
  if (!lock_endpoint(path, lock)) return EXIT_SERVE_FAILED;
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
  // A runtime folder named by XDG_RUNTIME_DIR but passed over (another
  // user's, or writable by others) is said once: relays started with that
  // variable look in the same place and agree, yet the person set it.
  if (std::optional<std::string> named = read_environment_text("XDG_RUNTIME_DIR");
      named && !named->empty()) {
    RuntimeFolder folder = runtime_folder();
    if (folder.path != *named) print_notice("runtime folder " + folder.path + ": " + folder.reason);
  }
  {
    Receiver receiver(listener.fd, options);
    receiver.run(wake_read.fd);
  }
  listener.reset();
  remove_socket(bound);
  if (stop_requested) {
    // A stop signal or failed output: an open question answers nothing, and
    // a reader that stopped reading our output cannot hold the end for long.
    stop_listening();
    wait_for_replies(STOP_REPLY_WAIT);
    end_listener(stop_status);
  }
  wait_for_replies(LIMIT_REPLY_WAIT);  // clients that took earlier events may still be answering
  end_listener(0);
}

}  // namespace quillvane
