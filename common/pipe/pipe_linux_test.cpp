// Linux endpoint: where the socket is looked for, and that endpoints nobody
// serves are given up at once.

#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>
#include <vector>

#include "pipe/pipe.h"
#include "test_support/environment.h"
#include "test_support/hook_runs.h"

namespace quillvane {
namespace {

// The choice itself is tested in runtime_dir_posix_test.cpp; here, that the
// relay's path follows it for this process.
TEST(PipePathPosix, SocketIsInTheChosenRuntimeFolder) {
  const std::string socket_name = "/quillvane-" + std::to_string(geteuid()) + ".sock";
  testing::ScratchDirectory scratch;
  // Closed to others, whatever the umask.
  std::filesystem::permissions(scratch.path, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  testing::EnvironmentGuard restore({"XDG_RUNTIME_DIR"});
  testing::set_environment("XDG_RUNTIME_DIR", scratch.path);
  EXPECT_EQ(pipe_path_for_user(), scratch.path + socket_name);
  // Not a folder of this user: the same place as with the variable unset.
  testing::set_environment("XDG_RUNTIME_DIR", std::nullopt);
  const std::string unset = pipe_path_for_user();
  for (const char* unusable : {"/nonexistent-quillvane", "relative/dir", ""}) {
    SCOPED_TRACE(unusable);
    testing::set_environment("XDG_RUNTIME_DIR", std::string(unusable));
    EXPECT_EQ(pipe_path_for_user(), unset);
  }
  testing::set_environment_not_unicode("XDG_RUNTIME_DIR");
  EXPECT_EQ(pipe_path_for_user(), unset);
}

// Everything but a busy endpoint counts as "application not running": one
// attempt, no retry within the connect window.
TEST(OpenAppPipePosix, EndpointsNobodyServesAreAbsentAtOnce) {
  testing::ScratchDirectory scratch;
  const std::string stale = scratch.file("stale.sock");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, stale.data(), stale.size());
  int socket_fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(bind(socket_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  close(socket_fd);  // the file stays, nobody listens: connection refused
  const std::string plain_file = scratch.file("plain.sock");
  std::ofstream(plain_file) << "x";
  struct Case {
    int line;
    const char* name;
    std::string path;
  };
  const Case cases[] = {
      {__LINE__, "no such file", scratch.file("missing.sock")},
      {__LINE__, "no such directory", scratch.file("missing/quillvane.sock")},
      {__LINE__, "socket nobody listens on", stale},
      {__LINE__, "not a socket", plain_file},
      {__LINE__, "path too long for a socket address", "/tmp/" + std::string(200, 'x')},
      {__LINE__, "empty path", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line << ": " << c.name);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(open_app_pipe(c.path).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, CONNECT_WINDOW);
  }
}

// A link is refused even when it names a served socket of the user: only the
// node at the path itself counts.
TEST(OpenAppPipePosix, LinkToServedSocketIsNotFollowed) {
  testing::TestEndpoint endpoint = testing::make_test_endpoint();
  auto server = testing::start_test_server(endpoint, {});
  ASSERT_TRUE(server);
  const std::string link = endpoint.directory + "/link.sock";
  ASSERT_EQ(symlink(endpoint.path.c_str(), link.c_str()), 0);
  EXPECT_FALSE(open_app_pipe(link).has_value());
  EXPECT_TRUE(open_app_pipe(endpoint.path).has_value());
  testing::stop_test_server(std::move(server));
}

// Signals caught while the line is written (the handler without SA_RESTART)
// interrupt writes or cut them short, anywhere in a piece; the writing goes
// on where it stopped and the line arrives whole and in order.
TEST(SendEventLinePosix, InterruptedAndShortWritesGoOnWhereTheyStopped) {
  struct sigaction action {};
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  std::string line;
  std::vector<size_t> sizes;
  for (size_t i = 0; i < 400; ++i) sizes.push_back(i % 9 == 0 ? 0 : i % 4 == 0 ? 3 : 20'011);
  for (size_t size : sizes) {
    for (size_t k = 0; k < size; ++k) line += static_cast<char>('a' + (line.size() / 7) % 26);
  }
  std::vector<std::string_view> pieces;
  size_t at = 0;
  for (size_t size : sizes) {
    pieces.push_back(std::string_view(line).substr(at, size));
    at += size;
  }

  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  AppPipe pipe;
  pipe.socket = OwnedFd(ends[0]);
  OwnedFd peer(ends[1]);
  int small = 4096;  // the writer waits for room often, and a signal may end each wait
  setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);

  std::atomic<bool> done{false};
  bool sent = false;
  std::thread writer([&] {
    sent = send_event_line(pipe, pieces);
    done = true;
  });
  std::string received;
  std::thread reader([&] {
    char chunk[3000];
    for (;;) {
      ssize_t count = read(peer.fd, chunk, sizeof chunk);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) break;
      received.append(chunk, static_cast<size_t>(count));
    }
  });
  while (!done) {
    pthread_kill(writer.native_handle(), SIGUSR1);
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  writer.join();
  pipe.socket.reset();  // the reader sees the end
  reader.join();
  sigaction(SIGUSR1, &previous, nullptr);

  EXPECT_TRUE(sent);
  EXPECT_EQ(received.size(), line.size());
  EXPECT_TRUE(received == line);  // not printed: megabytes
}

}  // namespace
}  // namespace quillvane
