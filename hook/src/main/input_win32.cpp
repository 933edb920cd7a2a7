#include <windows.h>

#include <algorithm>
#include <string>

#include "main/input.h"
#include "platform/unicode_win32.h"

namespace quillvane {
namespace {

constexpr DWORD CONSOLE_READ_CHARS = 4096;
constexpr size_t MAX_READ_BYTES = 1u << 30;  // ReadFile takes a DWORD count

bool is_console(HANDLE input) {
  DWORD mode = 0;
  return GetFileType(input) == FILE_TYPE_CHAR && GetConsoleMode(input, &mode);
}

// A file's size is known up front: one allocation for the whole input.
void presize_for_file(HANDLE input, ByteBuffer& buffer) {
  LARGE_INTEGER size;
  if (GetFileType(input) != FILE_TYPE_DISK || !GetFileSizeEx(input, &size) || size.QuadPart <= 0) {
    return;
  }
  buffer.reserve_more(static_cast<size_t>(size.QuadPart) + 1);
}

// The writer closing its end of a pipe, or a handle that is not usable,
// ends the input; it is not a read error.
bool ends_input(DWORD error) {
  return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_HANDLE_EOF ||
         error == ERROR_INVALID_HANDLE;
}

std::optional<ByteBuffer> read_bytes(HANDLE input) {
  ByteBuffer buffer;
  presize_for_file(input, buffer);
  for (;;) {
    char* free = buffer.reserve_more(1);
    auto room = static_cast<DWORD>(std::min(buffer.capacity - buffer.size, MAX_READ_BYTES));
    DWORD count = 0;
    if (!ReadFile(input, free, room, &count, nullptr)) {
      DWORD error = GetLastError();
      // A pipe in message mode: the message is longer than this read. The
      // bytes read are good and the rest of the message follows.
      if (error == ERROR_MORE_DATA) {
        buffer.size += count;
        continue;
      }
      if (ends_input(error)) return buffer;
      return std::nullopt;
    }
    if (count == 0) return buffer;
    buffer.size += count;
  }
}

// Console text arrives as UTF-16 and is converted once at the end, so a
// surrogate pair split across two reads still joins up. Ctrl-Z wakes a read at
// once (no Enter needed) and is then its last character; console_read says
// what of each read is kept and when the input ends.
std::optional<ByteBuffer> read_console(HANDLE input) {
  CONSOLE_READCONSOLE_CONTROL control{sizeof control, 0, 1ul << CTRL_Z, 0};
  std::wstring text;
  for (;;) {
    size_t used = text.size();
    text.resize(used + CONSOLE_READ_CHARS);
    DWORD count = 0;
    if (!ReadConsoleW(input, text.data() + used, CONSOLE_READ_CHARS, &count, &control)) {
      return std::nullopt;
    }
    ConsoleRead read = console_read(std::wstring_view(text.data() + used, count));
    text.resize(used + read.kept);
    if (read.ends_input) break;
  }
  std::optional<std::string> utf8 = utf8_from_utf16(text);
  if (!utf8) return std::nullopt;  // an unpaired surrogate counts as a read error
  return ByteBuffer(*utf8);
}

}  // namespace

std::optional<ByteBuffer> read_standard_input() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return ByteBuffer();
  if (is_console(input)) return read_console(input);
  return read_bytes(input);
}

}  // namespace quillvane
