// Test helper (Windows): creates the one instance of a pipe, hands it to
// another process and exits, leaving a pipe whose server process is gone.
// Usage: quillvane_pipe_orphan <receiving process id> <pipe path>
// Prints the handle's value in the receiving process and its own process id.

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  DWORD receiver_id = std::wcstoul(argv[1], nullptr, 10);
  HANDLE instance =
      CreateNamedPipeW(argv[2], PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  if (instance == INVALID_HANDLE_VALUE) return 1;
  HANDLE receiver = OpenProcess(PROCESS_DUP_HANDLE, FALSE, receiver_id);
  if (receiver == nullptr) return 1;
  HANDLE handed = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), instance, receiver, &handed, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return 1;
  }
  std::printf("%llu %lu\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(handed)),
              GetCurrentProcessId());
  CloseHandle(receiver);
  CloseHandle(instance);
  return 0;
}
