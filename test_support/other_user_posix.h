#pragma once
// Linux only: runs a piece of a test as another user, for the checks of a
// peer's uid. Needs root; tests skip themselves otherwise.

#include <sys/types.h>

#include <chrono>
#include <functional>

namespace quillvane::testing {

inline constexpr uid_t OTHER_UID = 65534;  // nobody

bool running_as_root();

// Forks; the child drops to OTHER_UID (group too, no supplementary groups),
// runs `body` and exits with its result. Keep `body` to plain system calls.
// Returns the child's pid, or -1.
pid_t start_as_other_user(const std::function<int()>& body);

// The child's exit status once it has ended; -1 when it is still running
// after `timeout` (it is then killed).
int wait_for_child(pid_t pid, std::chrono::milliseconds timeout);

}  // namespace quillvane::testing
