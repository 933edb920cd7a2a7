// The Linux half of child_process_posix.h: pipe2 opens both ends
// close-on-exec at once, so that no program started meanwhile by another
// thread inherits them.

#include <fcntl.h>
#include <unistd.h>

#include "setup/child_process_posix.h"

namespace quillvane {

std::optional<ChildPipe> open_child_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  return ChildPipe{OwnedFd(ends[0]), OwnedFd(ends[1])};
}

}  // namespace quillvane
