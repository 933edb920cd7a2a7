#pragma once
// How long a run waits for the application's answer to a permission request.
// One definition per executable, chosen by CMake: decision_wait.cpp (the
// relay: always DECISION_WAIT) or decision_wait_settable.cpp (the test build
// of the relay, quillvane-hook-test, which tests of a wait that runs out set
// short, so they need not sit through 110 s).

#include <chrono>

namespace quillvane {

std::chrono::milliseconds decision_wait();

}  // namespace quillvane
