#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/owned_posix.h"
#include "test_support/test_server.h"

namespace quillvane::testing {
namespace {

constexpr int CLIENT_WAIT_MS = 10000;
constexpr int CONNECT_WAIT_MS = 60000;

struct TemporaryDirectory {
  std::string path;
  ~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

sockaddr_un address_of(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof(address.sun_path) - 1));
  return address;
}

}  // namespace

struct TestServer {
  ServerScript script;
  std::string path;
  OwnedFd listener;
  OwnedFd queued;  // a connection left in the listen queue, which keeps it full while busy
  OwnedFd stop_read;
  OwnedFd stop_write;
  ServerLog log;
  std::thread thread;
};

namespace {

// Waits until `fd` is readable; false when the server is told to stop or time runs out.
bool wait_readable(TestServer& server, int fd, int timeout_ms) {
  pollfd waits[2] = {{fd, POLLIN, 0}, {server.stop_read.fd, POLLIN, 0}};
  while (poll(waits, 2, timeout_ms) < 0) {
    if (errno != EINTR) return false;
  }
  // What is already there (data or the client's close) is taken even after a stop.
  return waits[0].revents != 0;
}

// True when the server is told to stop within `timeout_ms` (-1: no limit).
bool wait_for_stop(TestServer& server, int timeout_ms) {
  pollfd wait{server.stop_read.fd, POLLIN, 0};
  int ready = 0;
  while ((ready = poll(&wait, 1, timeout_ms)) < 0 && errno == EINTR) {
  }
  return ready > 0;
}

// Reads what is there; false at end of data, on an error, a stop or a timeout.
bool read_some(TestServer& server, int fd, std::string& into) {
  if (!wait_readable(server, fd, CLIENT_WAIT_MS)) return false;
  char chunk[65536];
  ssize_t count = recv(fd, chunk, sizeof chunk, 0);
  if (count <= 0) return false;
  into.append(chunk, static_cast<size_t>(count));
  return true;
}

// True when the client closed its end (rather than the wait running out).
bool read_until_closed(TestServer& server, int fd) {
  for (;;) {
    if (!wait_readable(server, fd, CLIENT_WAIT_MS)) return false;
    char chunk[65536];
    ssize_t count = recv(fd, chunk, sizeof chunk, 0);
    if (count <= 0) return true;
    server.log.received.append(chunk, static_cast<size_t>(count));
  }
}

void write_replies(const ServerScript& script, int fd) {
  const std::vector<std::string>& replies = script.replies;
  for (size_t i = 0; i < replies.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    send(fd, replies[i].data(), replies[i].size(), MSG_NOSIGNAL);
  }
  const std::string block(64 * 1024, 'x');
  for (size_t left = script.flood_bytes; left > 0;) {
    ssize_t sent = send(fd, block.data(), std::min(left, block.size()), MSG_NOSIGNAL);
    if (sent <= 0) return;  // the client has gone
    left -= static_cast<size_t>(sent);
  }
}

void serve(TestServer& server) {
  const ServerScript& script = server.script;
  if (script.busy_for.count() > 0) {
    if (wait_for_stop(server, static_cast<int>(script.busy_for.count()))) return;
    OwnedFd placeholder(accept(server.listener.fd, nullptr, nullptr));  // frees the queue
    server.queued.reset();
  }
  if (!wait_readable(server, server.listener.fd, CONNECT_WAIT_MS)) return;
  OwnedFd client(accept4(server.listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
  if (client.fd < 0) return;
  server.log.connected = true;
  if (script.close_after_bytes) {
    while (server.log.received.size() < *script.close_after_bytes) {
      if (!read_some(server, client.fd, server.log.received)) break;
    }
    return;
  }
  if (!script.read_line) {
    wait_for_stop(server, -1);  // hold the connection unread until the end
    return;
  }
  while (server.log.received.find('\n') == std::string::npos) {
    if (!read_some(server, client.fd, server.log.received)) break;
  }
  if (script.await_close) server.log.client_closed = read_until_closed(server, client.fd);
  write_replies(script, client.fd);
}

// Wakes the thread wherever it waits and lets it finish.
void halt(TestServer& server) {
  if (server.stop_write.fd >= 0) {
    char byte = 0;
    ssize_t ignored = write(server.stop_write.fd, &byte, 1);
    (void)ignored;
  }
  if (server.thread.joinable()) server.thread.join();
  // The next server of the same test binds the same path.
  if (!server.path.empty()) unlink(server.path.c_str());
  server.path.clear();
}

}  // namespace

void TestServerStop::operator()(TestServer* server) const {
  if (server == nullptr) return;
  halt(*server);
  delete server;
}

TestEndpoint make_test_endpoint() {
  char pattern[] = "/tmp/quillvane-test-XXXXXX";
  TestEndpoint endpoint;
  if (mkdtemp(pattern) == nullptr) return endpoint;
  auto directory = std::make_shared<TemporaryDirectory>();
  directory->path = pattern;
  endpoint.directory = pattern;
  endpoint.path = directory->path + "/quillvane-" + std::to_string(geteuid()) + ".sock";
  endpoint.environment = {{"XDG_RUNTIME_DIR", directory->path}};
  endpoint.hold = directory;
  return endpoint;
}

TestServerHandle start_test_server(const TestEndpoint& endpoint, ServerScript script) {
  TestServerHandle server(new TestServer);
  server->script = std::move(script);
  int stop[2];
  if (pipe2(stop, O_CLOEXEC) != 0) return nullptr;
  server->stop_read.fd = stop[0];
  server->stop_write.fd = stop[1];
  server->listener.fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = address_of(endpoint.path);
  const auto* raw = reinterpret_cast<const sockaddr*>(&address);
  bool busy = server->script.busy_for.count() > 0;
  // Backlog 0 holds one pending connection; the placeholder takes that place.
  if (bind(server->listener.fd, raw, sizeof address) != 0) return nullptr;
  server->path = endpoint.path;
  if (listen(server->listener.fd, busy ? 0 : 16) != 0) return nullptr;
  if (busy) {
    server->queued.fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(server->queued.fd, raw, sizeof address) != 0) return nullptr;
  }
  server->thread = std::thread(serve, std::ref(*server));
  return server;
}

ServerLog stop_test_server(TestServerHandle server) {
  if (!server) return {};
  halt(*server);
  return std::move(server->log);
}

}  // namespace quillvane::testing
