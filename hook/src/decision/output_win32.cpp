#include <windows.h>

#include <algorithm>
#include <string>

#include "decision/output.h"
#include "platform/unicode_win32.h"

namespace quillvane {
namespace {

constexpr size_t MAX_WRITE_UNITS = 1u << 30;  // the write calls take a DWORD count

// A console that does not take UTF-8 bytes gets the text as UTF-16.
bool needs_wide_console(HANDLE output) {
  DWORD mode = 0;
  return GetFileType(output) == FILE_TYPE_CHAR && GetConsoleMode(output, &mode) &&
         GetConsoleOutputCP() != CP_UTF8;
}

bool write_console(HANDLE output, std::string_view bytes) {
  std::wstring text = utf16_from_utf8(bytes);
  std::wstring_view left = text;
  while (!left.empty()) {
    DWORD written = 0;
    auto count = static_cast<DWORD>(std::min(left.size(), MAX_WRITE_UNITS));
    if (!WriteConsoleW(output, left.data(), count, &written, nullptr) || written == 0) {
      return false;
    }
    left.remove_prefix(written);
  }
  return true;
}

// Plain bytes; never FlushFileBuffers here: on a pipe it waits for the reader.
bool write_bytes(HANDLE output, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    auto count = static_cast<DWORD>(std::min(bytes.size(), MAX_WRITE_UNITS));
    if (!WriteFile(output, bytes.data(), count, &written, nullptr) || written == 0) {
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

}  // namespace

bool write_standard_output(std::string_view bytes) {
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE) return true;
  if (needs_wide_console(output)) return write_console(output, bytes);
  return write_bytes(output, bytes);
}

}  // namespace quillvane
