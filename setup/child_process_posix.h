#pragma once
// A child program's pipes and its output read on Linux, shared by run_program
// (system_posix.cpp) and the question put to `codex app-server`
// (codex_trust_posix.cpp).

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/owned_posix.h"

namespace quillvane {

// A pipe for a child's standard input or output.
struct ChildPipe {
  OwnedFd read_end;
  OwnedFd write_end;
};

// A pipe whose ends no program started later inherits (close-on-exec from the
// moment they open); absent when none can be made. child_process_linux.cpp.
std::optional<ChildPipe> open_child_pipe();

// A child started with pipes for its standard input and output.
struct SpawnedChild {
  pid_t pid = 0;
  OwnedFd input;   // the write end of its standard input
  OwnedFd output;  // the read end of its standard output
};

struct SpawnOptions {
  bool own_group = false;         // a process group of its own, led by the child
  bool errors_discarded = false;  // standard error to /dev/null, not ours
};

// Starts the program at the path argv[0] (not looked up on PATH) with `argv`.
// Absent when the pipes cannot be made or the program cannot start. From now
// on a write to a child that has gone fails instead of ending this process.
std::optional<SpawnedChild> spawn_with_pipes(const std::vector<std::string>& argv,
                                             SpawnOptions options);

// Reads what arrives on `fd`, handing each piece read to `take`, until the
// writer closes, a read fails, `deadline` passes, or `take` returns false.
void read_child_output(int fd, std::chrono::steady_clock::time_point deadline,
                       const std::function<bool(std::string_view)>& take);

// Writes all of `text` to `fd`; false when a write fails.
bool write_all(int fd, std::string_view text);

}  // namespace quillvane
