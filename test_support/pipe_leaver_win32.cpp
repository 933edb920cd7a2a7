// Test helper (Windows): connects to the listener's pipe as the relay does,
// writes the first part of a line, hands its end of the pipe to another
// process and exits, so that the line ends after its client's process is gone.
// Usage: quillvane_pipe_leaver <receiving process id> <pipe path> <first part>
// Prints the handle's value in the receiving process and its own process id.

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>

#include "pipe/pipe.h"
#include "platform/unicode_win32.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  DWORD receiver_id = std::wcstoul(argv[1], nullptr, 10);
  std::optional<quillvane::AppPipe> pipe =
      quillvane::open_app_pipe(quillvane::utf8_from_utf16_lossy(argv[2]));
  if (!pipe) return 1;
  std::string first = quillvane::utf8_from_utf16_lossy(argv[3]);
  if (!quillvane::send_event_line(*pipe, first)) return 1;
  HANDLE receiver = OpenProcess(PROCESS_DUP_HANDLE, FALSE, receiver_id);
  if (receiver == nullptr) return 1;
  HANDLE handed = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), pipe->handle.handle, receiver, &handed, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return 1;
  }
  std::printf("%llu %lu\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(handed)),
              GetCurrentProcessId());
  CloseHandle(receiver);
  return 0;
}
