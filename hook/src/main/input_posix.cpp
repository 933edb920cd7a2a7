#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "main/input.h"

namespace quillvane {
namespace {

// A file's size is known up front: one allocation for the rest, and the
// final read of 0 bytes finds room without growing.
void presize_for_file(ByteBuffer& input) {
  struct stat status;
  if (fstat(STDIN_FILENO, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0) {
    return;
  }
  const auto whole = static_cast<size_t>(status.st_size) + 1;
  if (whole > input.size) input.reserve_more(whole - input.size);
}

}  // namespace

std::optional<ByteBuffer> read_standard_input() {
  ByteBuffer input;
  // A typical event fits the first read: the file's size is asked for only
  // when that read fills the buffer (every system call counts in a short run).
  bool sized = false;
  for (;;) {
    char* free = input.reserve_more(1);
    ssize_t count = read(STDIN_FILENO, free, input.capacity - input.size);
    if (count > 0) {
      input.size += static_cast<size_t>(count);
      if (!sized && input.size == input.capacity) {
        sized = true;
        presize_for_file(input);
      }
    } else if (count == 0) {
      return input;
    } else if (errno == EBADF) {
      return input;  // no standard input at all reads as empty input
    } else if (errno != EINTR) {
      return std::nullopt;
    }
  }
}

}  // namespace quillvane
