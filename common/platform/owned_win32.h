#pragma once
// Tiny owners for Windows handles and system-allocated memory: each resource
// is owned from the moment it is opened and closed on every path.

#include <windows.h>

#include <utility>

namespace quillvane {

inline bool is_open(HANDLE handle) {
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

struct OwnedHandle {
  HANDLE handle = nullptr;
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE h) : handle(h) {}
  OwnedHandle(OwnedHandle&& other) noexcept : handle(std::exchange(other.handle, nullptr)) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    std::swap(handle, other.handle);
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { reset(); }
  void reset() {
    if (is_open(handle)) CloseHandle(handle);
    handle = nullptr;
  }
};

// Memory the system allocated for the caller (LocalAlloc), released with LocalFree.
struct LocalMemory {
  void* memory = nullptr;
  LocalMemory() = default;
  LocalMemory(const LocalMemory&) = delete;
  LocalMemory& operator=(const LocalMemory&) = delete;
  ~LocalMemory() {
    if (memory != nullptr) LocalFree(memory);
  }
};

}  // namespace quillvane
