#pragma once
// The few operating-system services the relay needs, one implementation per
// platform (os_win32.cpp; os_posix.cpp with os_linux.cpp). All text crosses
// this boundary as UTF-8.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillvane {

// The value of an environment variable as UTF-8; absent when it is unset or
// its value is not valid Unicode (Windows: unpaired surrogates; Linux: bytes
// that are not UTF-8).
std::optional<std::string> read_environment_text(const char* name);

// The process's current directory as UTF-8, or absent when it cannot be read.
// On Windows an unconvertible UTF-16 unit becomes U+FFFD.
std::optional<std::string> read_current_directory();

// Starts `body(context)` on a new thread with the given stack reservation and
// detaches it at once. False when the thread cannot be created.
bool start_detached_thread(void (*body)(void*), void* context, size_t stack_bytes);

// The folder holding this program's executable, ending with a separator
// (UTF-8); absent when the executable's path cannot be read.
std::optional<std::string> executable_directory();

// Process set-up done once before anything else (Windows: no error dialogs;
// Linux: one malloc arena).
void prepare_process();

// Called before the relay's only write to standard output (Linux: SIGPIPE
// ignored, so a reader that has gone reports an error instead of killing the
// relay; the socket's writes never raise it). A run without a decision skips
// the call.
void prepare_decision_output();

// Ends the process at once with the given status, also ending any thread still blocked.
[[noreturn]] void exit_process(int status);

}  // namespace quillvane
