/*
 * Wraps the Windows calls a process needs for its environment, directories, threads and exit,
 * taking and returning UTF-8 while the system sees UTF-16. The three text queries share one loop:
 * call with a buffer, compare the returned length with its size, and retry larger until the text
 * and its NUL fit.
 */
#include <windows.h>

#include <new>

#include "platform/os.h"
#include "platform/owned_win32.h"
#include "platform/unicode_win32.h"

namespace quillvane {
namespace {

struct ThreadStart {
  void (*body)(void*);
  void* context;
};

DWORD WINAPI thread_entry(void* raw) {
  // Copied and freed before the body runs, so the allocation does not depend on the body ever
  // returning.
  ThreadStart start = *static_cast<ThreadStart*>(raw);
  delete static_cast<ThreadStart*>(raw);
  start.body(start.context);
  return 0;
}

}  // namespace

std::optional<std::string> read_environment_text(const char* name) {
  std::wstring wide_name = utf16_from_utf8(name);
  std::wstring value(128, L'\0');
  for (;;) {
    // A set but empty variable also returns 0; only the error code tells them apart.
    SetLastError(ERROR_SUCCESS);
    DWORD length =
        GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() != ERROR_SUCCESS) return std::nullopt;
      return std::string();
    }
    // Success excludes the NUL, so a fit is strictly smaller: a 128-character value first returns
    // 129, then 128 in a buffer of 129.
    if (length < value.size()) {
      value.resize(length);
      // Strict conversion: a value with an unpaired surrogate comes back absent, just like an
      // unset variable.
      return utf8_from_utf16(value);
    }
    value.resize(length);  // the size asked for includes the terminating NUL
  }
}

std::optional<std::string> read_current_directory() {
  std::wstring directory(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(directory.size()), directory.data());
    if (length == 0) return std::nullopt;
    if (length < directory.size()) {
      directory.resize(length);
      return utf8_from_utf16_lossy(directory);
    }
    directory.resize(length);  // includes the terminating NUL
  }
}

bool start_detached_thread(void (*body)(void*), void* context, size_t stack_bytes) {
  auto* start = new (std::nothrow) ThreadStart{body, context};
  if (start == nullptr) return false;
  // Closing the handle on return does not stop the thread. From here the new thread owns `start`;
  // only a failed creation leaves it to be deleted here.
  OwnedHandle thread(CreateThread(nullptr, stack_bytes, thread_entry, start,
                                  STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (thread.handle == nullptr) {
    delete start;
    return false;
  }
  return true;
}

void prepare_process() {
  // A crash must not leave the agent waiting on an error dialog.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

void prepare_decision_output() {}

void exit_process(int status) {
  ExitProcess(static_cast<UINT>(status));
}

std::optional<std::string> executable_directory() {
  std::wstring self(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (length == 0) return std::nullopt;
    if (length < self.size()) {
      self.resize(length);
      break;
    }
    // A truncated path returns just the buffer size, not the size needed, so the buffer doubles:
    // 260, 520 and so on.
    self.resize(self.size() * 2);
  }
  size_t separator = self.find_last_of(L"\\/");
  if (separator == std::wstring::npos) return std::nullopt;
  // The separator is kept, so a file name can be appended directly.
  return utf8_from_utf16_lossy(self.substr(0, separator + 1));
}

}  // namespace quillvane
