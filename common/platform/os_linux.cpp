// The services of os.h that only Linux (and glibc) has the call for; the
// rest of the POSIX side is os_posix.cpp.

#include <malloc.h>
#include <unistd.h>

#include <climits>

#include "platform/os.h"

namespace quillvane {

void prepare_process() {
  // One malloc arena for both threads: the worker's few small allocations do
  // not justify the fresh arena (and its page faults) glibc would set up for it.
  mallopt(M_ARENA_MAX, 1);
}

std::optional<std::string> executable_directory() {
  char self[PATH_MAX];
  ssize_t length = ::readlink("/proc/self/exe", self, sizeof self);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof self) return std::nullopt;
  std::string path(self, static_cast<size_t>(length));
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::nullopt;
  return path.substr(0, slash + 1);
}

}  // namespace quillvane
