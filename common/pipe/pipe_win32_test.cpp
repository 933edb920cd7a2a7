// Windows endpoint: the user's SID names the pipe, and a pipe whose server
// process cannot be identified gets nothing.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pipe/pipe.h"
#include "pipe/relay.h"
#include "pipe/sid_win32.h"
#include "platform/owned_win32.h"
#include "platform/unicode_win32.h"
#include "test_support/hook_runs.h"

namespace quillvane {
namespace {

TEST(PipeWin32, PipeIsNamedAfterTheUserSid) {
  std::optional<std::string> sid = process_user_sid(GetCurrentProcess());
  ASSERT_TRUE(sid.has_value());
  EXPECT_EQ(sid->rfind("S-1-5-", 0), 0u) << *sid;
  EXPECT_EQ(pipe_path_for_user(), "\\\\.\\pipe\\quillvane-" + *sid);
}

TEST(PipeWin32, HandleThatIsNotAProcessHasNoSid) {
  for (SidCalls calls : {SidCalls::Ntdll, SidCalls::Advapi32}) {
    SCOPED_TRACE(calls == SidCalls::Ntdll ? "ntdll" : "advapi32");
    EXPECT_FALSE(process_user_sid(nullptr, calls).has_value());
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_FALSE(process_user_sid(event, calls).has_value());
    EXPECT_FALSE(token_user_sid(event, calls).has_value());
    CloseHandle(event);
  }
}

// The application names the pipe from ConvertSidToStringSidW's text; the
// relay reads it through ntdll. Both must give the same name.
TEST(PipeWin32, NtdllAndAdvapi32GiveTheSameUserSid) {
  std::optional<std::string> through_ntdll = process_user_sid(GetCurrentProcess(), SidCalls::Ntdll);
  std::optional<std::string> through_advapi32 =
      process_user_sid(GetCurrentProcess(), SidCalls::Advapi32);
  ASSERT_TRUE(through_ntdll.has_value());
  ASSERT_TRUE(through_advapi32.has_value());
  EXPECT_EQ(*through_ntdll, *through_advapi32);

  OwnedHandle token;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token.handle));
  EXPECT_EQ(token_user_sid(token.handle, SidCalls::Ntdll), through_advapi32);
  EXPECT_EQ(token_user_sid(token.handle, SidCalls::Advapi32), through_advapi32);
}

// A SID in its binary form: revision, count of sub-authorities, the 48-bit
// identifier authority in big-endian order, then the sub-authorities.
std::vector<unsigned char> sid_bytes(unsigned char revision, uint64_t authority,
                                     const std::vector<uint32_t>& subs) {
  std::vector<unsigned char> bytes{revision, static_cast<unsigned char>(subs.size())};
  for (int shift = 40; shift >= 0; shift -= 8) {
    bytes.push_back(static_cast<unsigned char>(authority >> shift));
  }
  for (uint32_t sub : subs) {
    for (int shift = 0; shift < 32; shift += 8)
      bytes.push_back(static_cast<unsigned char>(sub >> shift));
  }
  return bytes;
}

TEST(PipeWin32, SidTextFromBothCalls) {
  struct Case {
    int line;
    unsigned char revision;
    uint64_t authority;
    std::vector<uint32_t> subs;
    const char* expected;  // null: malformed, no text
  };
  const std::vector<uint32_t> sixteen(16, 7);
  const Case cases[] = {
      {__LINE__, 1, 5, {18}, "S-1-5-18"},
      {__LINE__,
       1,
       5,
       {21, 3623811015u, 3361044348u, 30300820u, 1013},
       "S-1-5-21-3623811015-3361044348-30300820-1013"},
      {__LINE__, 1, 12, {1, 4294967295u, 0, 2, 3}, "S-1-12-1-4294967295-0-2-3"},
      {__LINE__, 1, 16, {12288}, "S-1-16-12288"},
      {__LINE__,
       1,
       5,
       {21, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14},
       "S-1-5-21-1-2-3-4-5-6-7-8-9-10-11-12-13-14"},
      {__LINE__, 2, 5, {18}, nullptr},
      {__LINE__, 1, 5, sixteen, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<unsigned char> sid = sid_bytes(c.revision, c.authority, c.subs);
    for (SidCalls calls : {SidCalls::Ntdll, SidCalls::Advapi32}) {
      SCOPED_TRACE(calls == SidCalls::Ntdll ? "ntdll" : "advapi32");
      std::optional<std::string> text = sid_text(sid.data(), calls);
      if (c.expected == nullptr) {
        EXPECT_FALSE(text.has_value()) << *text;
      } else {
        EXPECT_EQ(text, std::optional<std::string>(c.expected));
      }
    }
  }
}

// True once no process with this id can be opened any more (wine releases
// an ended process a little after its last handle is closed).
bool process_gone(DWORD id) {
  for (int i = 0; i < 500; ++i) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (process == nullptr) return true;
    CloseHandle(process);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The pipe's instance was made by a process that has exited since: its id
// can no longer be opened, so the worker must close without writing.
TEST(PipeWin32, ServerWhoseProcessHasEndedGetsNothing) {
  testing::TestEndpoint endpoint = testing::make_test_endpoint();
  testing::ProcessSpec orphan;
  orphan.program = testing::built_executable("quillvane_pipe_orphan");
  orphan.arguments = {std::to_string(GetCurrentProcessId()), endpoint.path};
  testing::ProcessResult made = testing::run_process(orphan);
  ASSERT_EQ(made.exit_code, 0) << made.err;
  std::istringstream printed(made.out);
  uintptr_t handle_value = 0;
  DWORD orphan_id = 0;
  printed >> handle_value >> orphan_id;
  HANDLE instance = reinterpret_cast<HANDLE>(handle_value);
  ASSERT_TRUE(process_gone(orphan_id));

  // No reply awaited: if the check let the line through, the worker would
  // write it and close, and the read below would find it.
  OutcomeChannel channel = make_outcome_channel();
  EventLine line;
  line.text = ByteBuffer(std::string_view("{\"a\":1}\n"));
  line.pieces = {line.text.view()};
  relay_to_app({std::move(line), false, std::move(channel.sender)});
  RelayOutcome outcome;
  EXPECT_EQ(receive_outcome(channel.receiver, std::chrono::steady_clock::now(), outcome),
            WaitResult::Outcome);
  EXPECT_FALSE(outcome.text.has_value());

  // A client came and went without writing: the read finds a broken pipe, no data.
  char byte = 0;
  DWORD count = 0;
  EXPECT_FALSE(ReadFile(instance, &byte, 1, &count, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  EXPECT_EQ(count, 0u);
  CloseHandle(instance);
}

// A server that sends its reply as one message, to a relay whose handle reads
// in message mode: a message longer than one read comes back in pieces through
// ERROR_MORE_DATA, and every piece counts.
TEST(PipeWin32, ReplyMessageLongerThanOneReadIsReadWhole) {
  testing::TestEndpoint endpoint = testing::make_test_endpoint();
  testing::ServerScript script;
  script.message_mode = true;
  script.replies = {std::string(3 * REPLY_CHUNK_BYTES, ' ') + "allow\n"};
  auto server = testing::start_test_server(endpoint, script);
  ASSERT_TRUE(server);
  std::optional<AppPipe> pipe = open_app_pipe(endpoint.path);
  ASSERT_TRUE(pipe.has_value());
  DWORD mode = PIPE_READMODE_MESSAGE;
  ASSERT_TRUE(SetNamedPipeHandleState(pipe->handle.handle, &mode, nullptr, nullptr));
  RelayOutcome outcome = exchange_over_pipe(std::move(*pipe), "{\"a\":1}\n", true);
  EXPECT_EQ(outcome.text, "allow");
  EXPECT_EQ(testing::stop_test_server(std::move(server)).received, "{\"a\":1}\n");
}

// What a server end of `kind` receives from one client until it closes: the
// messages, each whole (a message longer than a read comes in several), or
// for a pipe of bytes everything as one.
std::vector<std::string> receive_all(HANDLE server, DWORD kind) {
  std::vector<std::string> received(1);
  std::vector<char> chunk(100'000);
  for (;;) {
    DWORD count = 0;
    BOOL whole = ReadFile(server, chunk.data(), static_cast<DWORD>(chunk.size()), &count, nullptr);
    if (!whole && GetLastError() != ERROR_MORE_DATA) break;
    received.back().append(chunk.data(), count);
    if (whole && kind == PIPE_TYPE_MESSAGE) received.emplace_back();
  }
  if (received.back().empty()) received.pop_back();
  return received;
}

struct PiecesCase {
  int line;
  const char* name;
  DWORD kind;  // of the application's pipe
  std::vector<size_t> sizes;
};

// A line given in pieces reaches an application whatever kind of pipe it
// made: a pipe of messages reads it as one message, a pipe of bytes as the
// line's bytes in order. Lines larger than the pipe's buffer (64 KiB) make
// the relay wait for the reader in the middle of a write.
TEST(PipeWin32, LineInPiecesArrivesWholeThroughEitherKindOfPipe) {
  std::vector<size_t> many(3000, 97);
  many.insert(many.begin() + 1000, size_t{3} << 20);
  const PiecesCase cases[] = {
      {__LINE__, "messages, short", PIPE_TYPE_MESSAGE, {5, 12, 17}},
      {__LINE__, "messages, large", PIPE_TYPE_MESSAGE, many},
      {__LINE__, "bytes, short", PIPE_TYPE_BYTE, {5, 12, 17}},
      {__LINE__, "bytes, large", PIPE_TYPE_BYTE, many},
  };
  for (const PiecesCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "line " << c.line << ": " << c.name);
    std::string line;
    for (size_t size : c.sizes) {
      for (size_t k = 0; k < size; ++k) line += static_cast<char>('a' + (line.size() / 7) % 26);
    }
    line += '\n';
    std::vector<std::string_view> pieces;
    size_t at = 0;
    for (size_t size : c.sizes) {
      pieces.push_back(std::string_view(line).substr(at, size));
      at += size;
    }
    pieces.push_back(std::string_view(line).substr(at));

    testing::TestEndpoint endpoint = testing::make_test_endpoint();
    std::wstring name = utf16_from_utf8(endpoint.path);
    DWORD read_mode = c.kind == PIPE_TYPE_MESSAGE ? PIPE_READMODE_MESSAGE : PIPE_READMODE_BYTE;
    OwnedHandle server(
        CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                         c.kind | read_mode | PIPE_WAIT, 1, 65536, 65536, 0, nullptr));
    ASSERT_TRUE(is_open(server.handle)) << "error " << GetLastError();
    std::optional<AppPipe> pipe = open_app_pipe(endpoint.path);
    ASSERT_TRUE(pipe.has_value());
    std::vector<std::string> received;
    std::thread reader([&] { received = receive_all(server.handle, c.kind); });
    bool sent = send_event_line(*pipe, pieces);
    close_app_pipe(*pipe);
    reader.join();
    EXPECT_TRUE(sent);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].size(), line.size());
    EXPECT_TRUE(received[0] == line);  // not printed: megabytes
  }
}

bool running_under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The server of the relay's pipe may learn who the relay is, but the token
// it gets by impersonating the relay is for identification only: it cannot
// act as the relay.
TEST(PipeWin32, ServerGetsAnIdentificationTokenOnly) {
  if (running_under_wine()) {
    // Seen with wine 8: the server's token has impersonation level whatever
    // quality of service the client asked for.
    GTEST_SKIP() << "wine does not apply the client's security quality of service";
  }
  testing::TestEndpoint endpoint = testing::make_test_endpoint();
  std::wstring name = utf16_from_utf8(endpoint.path);
  OwnedHandle server(
      CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr));
  ASSERT_TRUE(is_open(server.handle)) << "error " << GetLastError();
  std::optional<AppPipe> pipe = open_app_pipe(endpoint.path);
  ASSERT_TRUE(pipe.has_value());
  ASSERT_TRUE(send_event_line(*pipe, "{}\n"));
  // Impersonation needs something read from the client first.
  char line[3];
  DWORD count = 0;
  ASSERT_TRUE(ReadFile(server.handle, line, sizeof line, &count, nullptr));
  ASSERT_TRUE(ImpersonateNamedPipeClient(server.handle)) << "error " << GetLastError();
  OwnedHandle token;
  bool opened = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token.handle);
  SECURITY_IMPERSONATION_LEVEL level = SecurityAnonymous;
  DWORD size = 0;
  bool queried = opened && GetTokenInformation(token.handle, TokenImpersonationLevel, &level,
                                               sizeof level, &size);
  RevertToSelf();
  ASSERT_TRUE(queried) << "error " << GetLastError();
  EXPECT_EQ(level, SecurityIdentification);
}

}  // namespace
}  // namespace quillvane
