#include <windows.h>

#include <algorithm>
#include <thread>

#include "pipe/pipe.h"
#include "platform/owned_win32.h"
#include "platform/unicode_win32.h"
#include "test_support/test_server.h"

namespace quillvane::testing {
namespace {

constexpr DWORD CLIENT_WAIT_MS = 10000;
constexpr DWORD PIPE_BUFFER_BYTES = 4096;  // small, so a client that is not read blocks soon
const wchar_t* const ENDPOINT_LOCK_NAME = L"Local\\quillvane-test-endpoint";

// Held by one test at a time across all test processes: every test shares
// the user's one pipe name.
struct EndpointLock {
  OwnedHandle mutex;
  EndpointLock() : mutex(CreateMutexW(nullptr, FALSE, ENDPOINT_LOCK_NAME)) {
    // WAIT_ABANDONED (a test process that died holding it) also hands it over.
    if (is_open(mutex.handle)) WaitForSingleObject(mutex.handle, INFINITE);
  }
  ~EndpointLock() {
    if (is_open(mutex.handle)) ReleaseMutex(mutex.handle);
  }
  EndpointLock(const EndpointLock&) = delete;
  EndpointLock& operator=(const EndpointLock&) = delete;
};

HANDLE open_client(const std::wstring& path) {
  return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                     nullptr);
}

enum class Io { Done, Failed, Stopped, TimedOut };

}  // namespace

// The pipe is served with overlapped I/O: the wait for a client is already
// registered when start_test_server returns (a client that connects, writes
// and goes at once is still seen), and every wait also ends on the stop event.
struct TestServer {
  ServerScript script;
  std::wstring path;
  OwnedHandle instance;  // the pipe's only instance
  OwnedHandle holder;    // a client that keeps the instance taken while busy
  OwnedHandle stop_event;
  OwnedHandle connect_event;
  OwnedHandle io_event;
  OVERLAPPED connecting{};
  Io connected = Io::Failed;  // Done: a client is there; TimedOut: the wait is pending
  ServerLog log;
  std::thread thread;
};

namespace {

bool wait_for_stop(TestServer& server, DWORD milliseconds) {
  return WaitForSingleObject(server.stop_event.handle, milliseconds) == WAIT_OBJECT_0;
}

// Ends an overlapped operation: done, failed, or cancelled on a stop or timeout.
Io finish_io(TestServer& server, OVERLAPPED& operation, DWORD timeout, DWORD& count) {
  HANDLE waits[2] = {operation.hEvent, server.stop_event.handle};
  DWORD woken = WaitForMultipleObjects(2, waits, FALSE, timeout);
  if (woken == WAIT_OBJECT_0) {
    return GetOverlappedResult(server.instance.handle, &operation, &count, FALSE) ? Io::Done
                                                                                  : Io::Failed;
  }
  CancelIoEx(server.instance.handle, &operation);
  GetOverlappedResult(server.instance.handle, &operation, &count, TRUE);
  return woken == WAIT_OBJECT_0 + 1 ? Io::Stopped : Io::TimedOut;
}

OVERLAPPED operation_on(const OwnedHandle& event) {
  OVERLAPPED operation{};
  operation.hEvent = event.handle;
  ResetEvent(event.handle);
  return operation;
}

// Registers the wait for the next client.
void begin_connect(TestServer& server) {
  server.connecting = operation_on(server.connect_event);
  if (ConnectNamedPipe(server.instance.handle, &server.connecting)) {
    server.connected = Io::Done;
    return;
  }
  DWORD error = GetLastError();
  // ERROR_NO_DATA: a client came, wrote and went already; what it wrote can still be read.
  if (error == ERROR_PIPE_CONNECTED || error == ERROR_NO_DATA) {
    server.connected = Io::Done;
  } else {
    server.connected = error == ERROR_IO_PENDING ? Io::TimedOut : Io::Failed;
  }
}

bool await_client(TestServer& server) {
  if (server.connected != Io::TimedOut) return server.connected == Io::Done;
  DWORD ignored = 0;
  return finish_io(server, server.connecting, INFINITE, ignored) == Io::Done;
}

Io read_some(TestServer& server, std::string& into) {
  char chunk[65536];
  DWORD count = 0;
  OVERLAPPED operation = operation_on(server.io_event);
  if (!ReadFile(server.instance.handle, chunk, sizeof chunk, nullptr, &operation) &&
      GetLastError() != ERROR_IO_PENDING) {
    return Io::Failed;  // the client has closed (ERROR_BROKEN_PIPE)
  }
  Io result = finish_io(server, operation, CLIENT_WAIT_MS, count);
  if (result == Io::Done && count == 0) return Io::Failed;
  if (result == Io::Done) into.append(chunk, count);
  return result;
}

void write_replies(TestServer& server) {
  const std::vector<std::string>& replies = server.script.replies;
  for (size_t i = 0; i < replies.size(); ++i) {
    if (i > 0) Sleep(50);
    DWORD count = 0;
    OVERLAPPED operation = operation_on(server.io_event);
    if (!WriteFile(server.instance.handle, replies[i].data(), static_cast<DWORD>(replies[i].size()),
                   nullptr, &operation) &&
        GetLastError() != ERROR_IO_PENDING) {
      return;
    }
    if (finish_io(server, operation, INFINITE, count) != Io::Done) return;
  }
  const std::string block(64 * 1024, 'x');
  for (size_t left = server.script.flood_bytes; left > 0;) {
    DWORD count = 0;
    auto wanted = static_cast<DWORD>(std::min(left, block.size()));
    OVERLAPPED operation = operation_on(server.io_event);
    if (!WriteFile(server.instance.handle, block.data(), wanted, nullptr, &operation) &&
        GetLastError() != ERROR_IO_PENDING) {
      return;  // the client has gone
    }
    if (finish_io(server, operation, INFINITE, count) != Io::Done || count == 0) return;
    left -= count;
  }
  if (!replies.empty()) FlushFileBuffers(server.instance.handle);  // until the client read it all
}

void serve(TestServer& server) {
  const ServerScript& script = server.script;
  if (script.busy_for.count() > 0) {
    if (wait_for_stop(server, static_cast<DWORD>(script.busy_for.count()))) return;
    // Frees the only instance: the holder goes and the instance waits anew.
    server.holder.reset();
    DisconnectNamedPipe(server.instance.handle);
    begin_connect(server);
  }
  if (!await_client(server)) return;
  server.log.connected = true;
  if (script.close_after_bytes) {
    Io result = Io::Done;
    while (result == Io::Done && server.log.received.size() < *script.close_after_bytes) {
      result = read_some(server, server.log.received);
    }
    return;
  }
  if (!script.read_line) {
    wait_for_stop(server, INFINITE);  // hold the connection unread until the end
    return;
  }
  Io result = Io::Done;
  while (result == Io::Done && server.log.received.find('\n') == std::string::npos) {
    result = read_some(server, server.log.received);
  }
  if (script.await_close) {
    while (result == Io::Done) result = read_some(server, server.log.received);
    server.log.client_closed = result == Io::Failed;
  }
  write_replies(server);
}

void halt(TestServer& server) {
  if (!server.thread.joinable()) return;
  SetEvent(server.stop_event.handle);
  server.thread.join();
}

}  // namespace

void TestServerStop::operator()(TestServer* server) const {
  if (server == nullptr) return;
  halt(*server);
  delete server;
}

TestEndpoint make_test_endpoint() {
  TestEndpoint endpoint;
  endpoint.hold = std::make_shared<EndpointLock>();
  endpoint.path = pipe_path_for_user();
  return endpoint;
}

TestServerHandle start_test_server(const TestEndpoint& endpoint, ServerScript script) {
  TestServerHandle server(new TestServer);
  server->script = std::move(script);
  server->path = utf16_from_utf8(endpoint.path);
  for (OwnedHandle* event : {&server->stop_event, &server->connect_event, &server->io_event}) {
    event->handle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!is_open(event->handle)) return nullptr;
  }
  // One instance only, so that one other client makes the pipe busy.
  server->instance.handle =
      CreateNamedPipeW(server->path.c_str(),
                       PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
                       (server->script.message_mode ? PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE
                                                    : PIPE_TYPE_BYTE | PIPE_READMODE_BYTE) |
                           PIPE_WAIT,
                       1, PIPE_BUFFER_BYTES, PIPE_BUFFER_BYTES, 0, nullptr);
  if (!is_open(server->instance.handle)) return nullptr;
  if (server->script.busy_for.count() > 0) {
    server->holder.handle = open_client(server->path);
    if (!is_open(server->holder.handle)) return nullptr;
  } else {
    begin_connect(*server);
  }
  TestServer* running = server.get();
  server->thread = std::thread([running] {
    serve(*running);
    running->instance.reset();  // the client sees the end, as after a close on Linux
  });
  return server;
}

ServerLog stop_test_server(TestServerHandle server) {
  if (!server) return {};
  halt(*server);
  return std::move(server->log);
}

}  // namespace quillvane::testing
