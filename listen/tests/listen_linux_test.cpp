// quillvane-listen on Linux: its socket file (mode, stale files, files it must
// not touch), stopping by signal, clients of another user, and its output on a
// terminal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "listen/terminal_text.h"
#include "platform/owned_posix.h"
#include "test_support/hook_runs.h"
#include "test_support/other_user_posix.h"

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

// What lies at a path, looked at without following a link.
struct PathState {
  bool exists = false;
  mode_t type = 0;
  ino_t inode = 0;
  uid_t owner = 0;
};

PathState state_of(const std::string& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) return {};
  return {true, status.st_mode & S_IFMT, status.st_ino, status.st_uid};
}

std::string content_of(const std::string& path) {
  std::ifstream file(path);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

// A socket file at `path` that nobody serves.
bool make_stale_socket(const std::string& path) {
  sockaddr_un address = address_of(path);
  int stale = socket(AF_UNIX, SOCK_STREAM, 0);
  bool bound = bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(stale);
  return bound;
}

// Whatever another user may have put at the endpoint path or at its lock
// file: the listener refuses to start, follows no link, and leaves the thing
// and whatever it points to exactly as they were.
TEST_F(ListenPosixTest, PlantedEndpointOrLockIsLeftAlone) {
  const std::string victim = scratch.file("victim");
  const std::string stale = scratch.file("stale.sock");
  const std::string lock = endpoint.path + ".lock";
  struct Case {
    const char* name;
    std::string planted;  // endpoint.path or its lock
    std::function<bool(const std::string&)> plant;
    bool needs_root = false;
  };
  auto link_to = [](std::string target) {
    return [target](const std::string& path) { return symlink(target.c_str(), path.c_str()) == 0; };
  };
  const Case cases[] = {
      {"link to a file", endpoint.path, link_to(victim)},
      {"link to a stale socket", endpoint.path, link_to(stale)},
      {"dangling link", endpoint.path, link_to(scratch.file("nothing"))},
      {"directory", endpoint.path,
       [](const std::string& path) { return mkdir(path.c_str(), 0700) == 0; }},
      {"fifo", endpoint.path,
       [](const std::string& path) { return mkfifo(path.c_str(), 0600) == 0; }},
      {"stale socket of another user", endpoint.path,
       [](const std::string& path) {
         return make_stale_socket(path) && lchown(path.c_str(), testing::OTHER_UID, -1) == 0;
       },
       true},
      {"lock is a link to a file", lock, link_to(victim)},
      {"lock is a dangling link", lock, link_to(scratch.file("nothing"))},
      {"lock of another user", lock,
       [](const std::string& path) {
         std::ofstream(path) << "";
         return chown(path.c_str(), testing::OTHER_UID, -1) == 0;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !testing::running_as_root()) continue;
    std::ofstream(victim, std::ios::trunc) << "keep";
    unlink(stale.c_str());
    unlink(lock.c_str());  // left by the case before, as a listener leaves it
    ASSERT_TRUE(make_stale_socket(stale));
    ASSERT_TRUE(c.plant(c.planted));
    PathState before = state_of(c.planted);
    PathState stale_before = state_of(stale);

    ProcessResult result = testing::run_process(testing::listener_run(endpoint, {"--once"}));
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(line_count(result.err), 1u) << result.err;
    PathState after = state_of(c.planted);
    EXPECT_TRUE(after.exists);
    EXPECT_EQ(after.type, before.type);
    EXPECT_EQ(after.inode, before.inode);
    EXPECT_EQ(after.owner, before.owner);
    EXPECT_EQ(content_of(victim), "keep");
    EXPECT_EQ(state_of(victim).owner, geteuid());
    EXPECT_EQ(state_of(stale).inode, stale_before.inode) << "the link's target was replaced";
    std::error_code ignored;
    std::filesystem::remove(c.planted, ignored);
  }
}

// While another listener holds the lock (starting or serving), a second one
// stops before it looks at the socket: it never removes or replaces it.
TEST_F(ListenPosixTest, HeldLockStopsASecondListenerBeforeTheSocket) {
  ASSERT_TRUE(make_stale_socket(endpoint.path));
  PathState before = state_of(endpoint.path);
  int lock = open((endpoint.path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  ProcessResult result = testing::run_process(testing::listener_run(endpoint, {"--once"}));
  close(lock);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("another listener"), std::string::npos) << result.err;
  EXPECT_EQ(state_of(endpoint.path).inode, before.inode);
  // Once the lock is free, the stale socket is taken over.
  auto listener = start({"--once"});
  ASSERT_TRUE(listener);
  relay(STOP_EVENT);
  EXPECT_EQ(listener->result.get().exit_code, 0);
}

// Two listeners started together over a stale socket: exactly one serves.
TEST_F(ListenPosixTest, OnlyOneOfTwoListenersStartingTogetherServes) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(make_stale_socket(endpoint.path));
    auto first = std::async(std::launch::async, testing::run_process,
                            testing::listener_run(endpoint, {"--once"}));
    auto second = std::async(std::launch::async, testing::run_process,
                             testing::listener_run(endpoint, {"--once"}));
    // The other ends by itself, seeing the first hold the endpoint. No event
    // is sent before that: one served early would let the first end, and a
    // second listener started only then would rightly serve the next one.
    auto done = [](std::future<ProcessResult>& f) {
      return f.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready;
    };
    bool first_done = false;
    bool second_done = false;
    for (int attempt = 0; attempt < 1200 && !first_done && !second_done; ++attempt) {
      first_done = done(first);
      second_done = done(second);
    }
    ASSERT_NE(first_done, second_done) << "both listeners ended, or neither, with no event sent";
    std::future<ProcessResult>& serving = first_done ? second : first;
    ProcessResult loser = (first_done ? first : second).get();
    EXPECT_NE(loser.exit_code, 0) << loser.err;
    EXPECT_EQ(line_count(loser.out), 0u) << loser.out;
    for (int attempt = 0; attempt < 1200 && !done(serving); ++attempt) {
      if (state_of(endpoint.path).type == S_IFSOCK) relay(STOP_EVENT);
    }
    ProcessResult winner = serving.get();
    EXPECT_EQ(winner.exit_code, 0) << winner.err;
    EXPECT_EQ(line_count(winner.out), 1u) << winner.out;
    unlink(endpoint.path.c_str());
  }
}

// The ready file is written through a new file of its own: links planted
// beside it, where a fixed temporary name would be, are not followed.
TEST_F(ListenPosixTest, ReadyFileFollowsNoPlantedLink) {
  const std::string victim = scratch.file("victim");
  std::ofstream(victim) << "keep";
  const std::string ready = scratch.file("listener-ready");  // the one start() asks for
  ASSERT_EQ(symlink(victim.c_str(), (ready + ".partial").c_str()), 0);
  auto listener = start({"--once"});
  ASSERT_TRUE(listener);
  EXPECT_EQ(content_of(victim), "keep");
  relay(STOP_EVENT);
  EXPECT_EQ(listener->result.get().exit_code, 0);
  EXPECT_EQ(content_of(victim), "keep");
  EXPECT_EQ(state_of(ready + ".partial").type, static_cast<mode_t>(S_IFLNK));
  // Nothing left beside it but the ready file and the planted link.
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(scratch.path)) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 3u);  // victim, the link, the ready file
}

// Each stop signal ends it with the status shells give a command it ended
// (128 + the signal's number), after the same clean end.
TEST_F(ListenPosixTest, StopSignalEndsCleanlyAndRemovesTheSocket) {
  struct Case {
    int signal_number;
    int status;
  };
  for (const Case& c : {Case{SIGTERM, 143}, Case{SIGINT, 130}, Case{SIGHUP, 129}}) {
    SCOPED_TRACE(strsignal(c.signal_number));
    auto listener = start({});
    ASSERT_TRUE(listener);
    ASSERT_GT(listener->process_id, 0);
    ASSERT_EQ(kill(listener->process_id, c.signal_number), 0);
    ProcessResult listened = listener->result.get();
    EXPECT_FALSE(listened.timed_out);
    EXPECT_EQ(listened.exit_code, c.status) << testing::describe(listened);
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

// The listener with `arguments` (plus a ready file), its standard output a
// pseudo-terminal `columns` wide, running until it ends by itself.
struct ListenerOnTerminal {
  std::future<ProcessResult> result;  // `out` holds what the terminal showed
  std::optional<std::string> ready;   // the ready file's content; absent when it did not come
};

ListenerOnTerminal start_on_terminal(const testing::TestEndpoint& endpoint,
                                     const testing::ScratchDirectory& scratch,
                                     std::vector<std::string> arguments,
                                     const testing::EnvironmentChanges& changes,
                                     unsigned short columns = 160) {
  std::string ready_file = scratch.file("terminal-ready");
  std::filesystem::remove(ready_file);
  arguments.push_back("--ready-file=" + ready_file);
  testing::ProcessSpec child = testing::listener_run(endpoint, std::move(arguments));
  child.environment = changes;
  child.output = testing::OutputMode::Terminal;
  child.terminal_columns = columns;
  ListenerOnTerminal listener;
  listener.result = std::async(std::launch::async, testing::run_process, child);
  listener.ready = testing::wait_for_file(ready_file, std::chrono::seconds(60));
  return listener;
}

// On a terminal an event is one readable line, coloured unless NO_COLOR is
// set; --json keeps the line as received.
TEST_F(ListenPosixTest, TerminalShowsOneReadableLinePerEvent) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::optional<std::string> no_colour;
    std::vector<std::string> shown;
    std::vector<std::string> not_shown;
  };
  const std::string view = "rm -rf build && cmake --preset native";
  const Case cases[] = {
      {"colour",
       {},
       std::nullopt,
       {"\x1b[1;33mPermissionRequest\x1b[0m", "\x1b[1mBash\x1b[0m " + view, "in /home/dev/demo"},
       {"{"}},
      {"NO_COLOR",
       {},
       "1",
       {"claude PermissionRequest Bash " + view + " in /home/dev/demo\r\n"},
       {"\x1b", "{"}},
      {"--color=always beats NO_COLOR",
       {"--color=always"},
       "1",
       {"\x1b[1;33mPermissionRequest\x1b[0m"},
       {"{"}},
      {"--color=never",
       {"--color=never"},
       std::nullopt,
       {"claude PermissionRequest Bash " + view + " in /home/dev/demo\r\n"},
       {"\x1b"}},
      {"--json",
       {"--json"},
       std::nullopt,
       {"\"hook_event_name\":\"PermissionRequest\""},
       {"\x1b", "in /home/dev/demo"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = c.arguments;
    arguments.push_back("--once");
    testing::EnvironmentChanges changes = endpoint.environment;
    changes.emplace_back("NO_COLOR", c.no_colour);
    changes.emplace_back("TERM", "xterm");
    ListenerOnTerminal listener = start_on_terminal(endpoint, scratch, arguments, changes);
    EXPECT_TRUE(listener.ready);
    relay(testing::PERMISSION_EVENT);
    ProcessResult listened = listener.result.get();
    const std::string& shown = listened.out;
    EXPECT_EQ(listened.exit_code, 0);
    for (const std::string& text : c.shown) EXPECT_NE(shown.find(text), std::string::npos) << shown;
    for (const std::string& text : c.not_shown) {
      EXPECT_EQ(shown.find(text), std::string::npos) << shown;
    }
  }
}

// What a terminal shows without the colour codes.
std::string without_colours(const std::string& shown) {
  std::string plain;
  for (size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] == '\x1b' && i + 1 < shown.size() && shown[i + 1] == '[') {
      size_t end = shown.find('m', i);
      if (end != std::string::npos) {
        i = end;
        continue;
      }
    }
    plain.push_back(shown[i]);
  }
  return plain;
}

// Each event is one line that fits the terminal's width, wide characters
// counted as two columns, with the end of the working directory kept.
TEST_F(ListenPosixTest, TerminalLinesFitItsWidth) {
  const std::string event =
      R"({"hook_event_name":"PermissionRequest","tool_name":"Bash",)"
      R"("cwd":"/home/dev/projects/clients/some-company/demo-project",)"
      R"("tool_input":{"command":"echo \u4e2d\u6587\u4e2d\u6587\u4e2d\u6587 \ud83d\ude80\ud83d\ude80 && )" +
      std::string(160, 'x') + R"("}})";
  struct Case {
    unsigned short columns;
    unsigned short resized;  // the width for the second event: the terminal was resized
  };
  for (Case c : {Case{80, 80}, Case{120, 120}, Case{120, 60}}) {
    SCOPED_TRACE(::testing::Message() << c.columns << " then " << c.resized << " columns");
    testing::EnvironmentChanges changes = endpoint.environment;
    changes.emplace_back("NO_COLOR", std::nullopt);
    changes.emplace_back("TERM", "xterm");
    ListenerOnTerminal listener =
        start_on_terminal(endpoint, scratch, {"--count=2"}, changes, c.columns);
    ASSERT_TRUE(listener.ready);
    relay(event);
    // Resized through the listener's own standard output, the terminal's
    // other side: the listener reads the width there for each event.
    int process_id = 0;
    std::istringstream(listener.ready->substr(listener.ready->find('\n') + 1)) >> process_id;
    {
      OwnedFd terminal(
          open(("/proc/" + std::to_string(process_id) + "/fd/1").c_str(), O_RDWR | O_NOCTTY));
      winsize size{24, c.resized, 0, 0};
      ASSERT_EQ(ioctl(terminal.fd, TIOCSWINSZ, &size), 0) << "listener " << process_id;
    }
    relay(event);
    ProcessResult listened = listener.result.get();
    const std::string& shown = listened.out;
    EXPECT_EQ(listened.exit_code, 0) << shown;
    std::string plain = without_colours(shown);
    std::vector<size_t> widths;
    for (size_t start = 0, end; (end = plain.find("\r\n", start)) != std::string::npos;
         start = end + 2) {
      widths.push_back(text_columns(plain.substr(start, end - start)));
    }
    ASSERT_EQ(widths.size(), 2u) << "terminal showed:\n" << shown;
    // Each line fills the width it had (the command is longer), and no more.
    EXPECT_EQ(widths[0], c.columns) << "terminal showed:\n" << shown;
    EXPECT_EQ(widths[1], c.resized) << "terminal showed:\n" << shown;
    EXPECT_NE(plain.find("/demo-project\r\n"), std::string::npos) << shown;
    EXPECT_NE(plain.find("echo \xE4\xB8\xAD\xE6\x96\x87"), std::string::npos) << shown;
  }
}

}  // namespace
}  // namespace quillvane
