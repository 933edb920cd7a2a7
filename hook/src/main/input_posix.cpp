#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "main/input.h"

namespace quillvane {
namespace {

// Room for input of unknown size once the first read filled the buffer: a
// mapping of its own (base/memory.h), whose untouched pages take no memory,
// rather than steps through the heap that stay resident after the input
// moves on.
constexpr size_t UNSIZED_ROOM = size_t{256} << 10;

// A file's size is known up front: one allocation for the rest, and the
// final read of 0 bytes finds room without growing.
void presize(ByteBuffer& input) {
  struct stat status;
  size_t whole = UNSIZED_ROOM;
  if (fstat(STDIN_FILENO, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
    whole = static_cast<size_t>(status.st_size) + 1;
  }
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
        presize(input);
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
