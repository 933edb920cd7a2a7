#pragma once
// A scripted application end for the relay's tests: it serves one connection
// the way a test asks (busy for a while, never reading, replying in pieces...)
// and records what it saw. One implementation per platform
// (test_server_linux.cpp, test_server_win32.cpp), so the same tests run on
// Linux and under wine.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillvane::testing {

using EnvironmentChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The endpoint one test uses. Linux: a socket in a fresh runtime directory,
// which the relay finds through XDG_RUNTIME_DIR, so tests can run in
// parallel. Windows: the user's own pipe name (the relay has no other), so the
// endpoint holds a machine-wide lock that makes tests in other processes wait.
struct TestEndpoint {
  std::string path;                // what pipe_path_for_user() gives the relay
  std::string directory;           // Linux: the runtime directory; Windows: empty
  EnvironmentChanges environment;  // what a relay process needs to find `path`
  std::shared_ptr<void> hold;      // the directory or the lock; released with the last copy
};
TestEndpoint make_test_endpoint();

// How the server treats its one connection.
struct ServerScript {
  // The endpoint exists but answers connection attempts as busy for this
  // long after the server starts (Linux: a full listen queue; Windows: the
  // only pipe instance taken by another client).
  std::chrono::milliseconds busy_for{0};
  // False: accept and never read, so the client's writes fill up and block.
  bool read_line = true;
  // After the line: keep reading until the client closes (up to 10 s), then reply.
  bool await_close = false;
  // Written after the line, one after another, 50 ms apart so that each
  // arrives as a read of its own; then the server closes.
  std::vector<std::string> replies;
  // After the replies: this many bytes of 'x' (never an LF), 64 KiB per write,
  // until all are written or the client has gone; then the server closes.
  size_t flood_bytes = 0;
  // Windows: a message pipe (each write one message), which the client may
  // read in message mode. Linux: no effect.
  bool message_mode = false;
  // A peer that goes away early: it closes once this many bytes have been read
  // (0: right after accepting, without reading), neither reading on to the LF
  // nor replying.
  std::optional<size_t> close_after_bytes;
};

// A server whose endpoint stays busy for `duration`, then serves as usual.
inline ServerScript busy_server(std::chrono::milliseconds duration) {
  ServerScript script;
  script.busy_for = duration;
  return script;
}

// What the server saw.
struct ServerLog {
  bool connected = false;
  std::string received;        // every byte read from the client
  bool client_closed = false;  // with await_close: the client closed first
};

struct TestServer;
struct TestServerStop {
  void operator()(TestServer* server) const;
};
using TestServerHandle = std::unique_ptr<TestServer, TestServerStop>;

// Creates the endpoint at once (it exists when this returns) and serves on a
// thread of its own. Null when the endpoint cannot be created.
TestServerHandle start_test_server(const TestEndpoint& endpoint, ServerScript script);

// Ends the server (waking it wherever it waits) and returns its record.
ServerLog stop_test_server(TestServerHandle server);

}  // namespace quillvane::testing
