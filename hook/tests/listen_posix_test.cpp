// quillvane-listen on Linux: its socket file (mode, stale files, files it must
// not touch), stopping by signal, and clients of another user.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "support/hook_runs.h"
#include "support/other_user_posix.h"

namespace quillvane {
namespace {

using testing::ProcessResult;
using testing::RunningListener;

const std::string STOP_EVENT = R"({"hook_event_name":"Stop","session_id":"own","cwd":"/w"})";

sockaddr_un address_of(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

size_t line_count(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

class ListenPosixTest : public ::testing::Test {
 protected:
  std::optional<RunningListener> start(std::vector<std::string> arguments) {
    ProcessResult failed;
    auto listener = testing::start_listener(endpoint, std::move(arguments), scratch, &failed);
    if (!listener) ADD_FAILURE() << "listener did not start: " << failed.err;
    return listener;
  }

  ProcessResult relay(std::string input) {
    return testing::run_process(testing::relay_run(endpoint, std::move(input)));
  }

  testing::TestEndpoint endpoint = testing::make_test_endpoint();
  testing::ScratchDirectory scratch;
};

TEST_F(ListenPosixTest, SocketIsOpenToItsOwnerOnly) {
  auto listener = start({"--once"});
  ASSERT_TRUE(listener);
  struct stat status {};
  ASSERT_EQ(lstat(endpoint.path.c_str(), &status), 0);
  EXPECT_TRUE(S_ISSOCK(status.st_mode));
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(status.st_uid, geteuid());
  relay(STOP_EVENT);
  EXPECT_EQ(listener->result.get().exit_code, 0);
}

// A socket file nobody serves any more (a listener that was killed) is taken over.
TEST_F(ListenPosixTest, StaleSocketIsReplaced) {
  sockaddr_un address = address_of(endpoint.path);
  int stale = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  close(stale);
  auto listener = start({"--once"});
  ASSERT_TRUE(listener);
  relay(STOP_EVENT);
  ProcessResult listened = listener->result.get();
  EXPECT_EQ(listened.exit_code, 0);
  EXPECT_EQ(line_count(listened.out), 1u);
}

TEST_F(ListenPosixTest, FileThatIsNotASocketIsLeftAlone) {
  std::ofstream(endpoint.path) << "keep";
  ProcessResult result = testing::run_process(testing::listener_run(endpoint, {"--once"}));
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(line_count(result.err), 1u) << result.err;
  std::ifstream kept(endpoint.path);
  std::stringstream content;
  content << kept.rdbuf();
  EXPECT_EQ(content.str(), "keep");
}

TEST_F(ListenPosixTest, StopSignalEndsCleanlyAndRemovesTheSocket) {
  for (int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal_number));
    auto listener = start({});
    ASSERT_TRUE(listener);
    ASSERT_GT(listener->process_id, 0);
    ASSERT_EQ(kill(listener->process_id, signal_number), 0);
    ProcessResult listened = listener->result.get();
    EXPECT_FALSE(listened.timed_out);
    EXPECT_EQ(listened.exit_code, 0);
    struct stat status {};
    EXPECT_NE(lstat(endpoint.path.c_str(), &status), 0) << "socket left behind";
  }
}

// What a client of another user saw: the exit status of the forked client.
enum ForeignClient { NO_REPLY = 0, GOT_REPLY = 1, NOT_CONNECTED = 2 };

int send_as_foreign_client(const sockaddr_un& address) {
  int client = socket(AF_UNIX, SOCK_STREAM, 0);
  if (connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return NOT_CONNECTED;
  }
  static const char line[] =
      "{\"agent_provider\":\"claude\",\"hook_event_name\":\"PermissionRequest\","
      "\"session_id\":\"foreign\"}\n";
  ssize_t ignored = send(client, line, sizeof line - 1, MSG_NOSIGNAL);
  (void)ignored;
  char reply[64];
  return recv(client, reply, sizeof reply, 0) > 0 ? GOT_REPLY : NO_REPLY;
}

// Normally the socket's mode keeps other users out; with the mode opened up,
// the listener's own check must still refuse them before reading.
TEST_F(ListenPosixTest, ClientOfAnotherUserIsRefused) {
  if (!testing::running_as_root()) {
    GTEST_SKIP() << "needs root to connect as uid " << testing::OTHER_UID;
  }
  auto listener = start({"--answer", "allow", "--once"});
  ASSERT_TRUE(listener);
  ASSERT_EQ(chmod(endpoint.directory.c_str(), 0755), 0);
  ASSERT_EQ(chmod(endpoint.path.c_str(), 0666), 0);
  sockaddr_un address = address_of(endpoint.path);
  pid_t client =
      testing::start_as_other_user([address] { return send_as_foreign_client(address); });
  ASSERT_GT(client, 0);
  EXPECT_EQ(testing::wait_for_child(client, std::chrono::seconds(30)), NO_REPLY);

  relay(STOP_EVENT);  // the event that ends the listener
  ProcessResult listened = listener->result.get();
  EXPECT_EQ(listened.exit_code, 0);
  EXPECT_EQ(line_count(listened.out), 1u) << listened.out;
  EXPECT_NE(listened.out.find("\"session_id\":\"own\""), std::string::npos) << listened.out;
  EXPECT_NE(listened.err.find("uid " + std::to_string(testing::OTHER_UID)), std::string::npos)
      << listened.err;
}

}  // namespace
}  // namespace quillvane
