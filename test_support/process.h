#pragma once
// Runs a built executable as a child process, for the process-level tests.
// One implementation per platform (process_linux.cpp, process_win32.cpp); on
// Windows the exit status is the child's own (GetExitCodeProcess), so a test
// never depends on how wine reports it to the host.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillvane::testing {

// The child's standard output.
enum class OutputMode {
  Pipe,        // a pipe read into ProcessResult::out
  Closed,      // no standard output at all
  BrokenPipe,  // a pipe nobody will read: its reading end is closed before the child starts
  // Linux only (Windows: the child is not started). A pipe already full that
  // is held open and never read while the child runs, so a write waits for good.
  FullPipe,
  // Linux only (Windows: the child is not started). A pseudo-terminal
  // `terminal_columns` wide, not the child's controlling terminal; what it
  // shows is read into ProcessResult::out (with its LF turned into CR LF).
  Terminal,
};

struct ProcessSpec {
  std::string program;                 // full path
  std::vector<std::string> arguments;  // after the program name, UTF-8
  std::string input;                   // written to the child's stdin, which is then closed
  // Variables to set (value) or remove (nullopt) in the child's environment,
  // on top of the parent's.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
  std::optional<std::string> working_directory;
  std::chrono::milliseconds timeout{60000};  // the child is killed after this
  OutputMode output = OutputMode::Pipe;
  unsigned short terminal_columns = 160;
  // Linux: report the child's own peak resident memory, measured through a
  // small launcher (peak_memory_linux.cpp says why). Windows: no effect.
  bool measure_peak_memory = false;
  // Windows: the child starts a process group of its own (its id is the
  // group's), so that a test can send it Ctrl-Break. Linux: no effect.
  bool new_process_group = false;
  // The child has no terminal to ask on: Linux, a session of its own without
  // a controlling terminal; Windows, no console (DETACHED_PROCESS).
  bool without_terminal = false;
};

struct ProcessResult {
  bool started = false;
  // Why the child could not be started, or how many tries its start took
  // when the first failed (Windows); empty otherwise.
  std::string start_note;
  bool timed_out = false;
  int exit_code = -1;
  std::string out;
  std::string err;
  std::chrono::milliseconds elapsed{0};
  // With measure_peak_memory on Linux: the child's peak resident memory in
  // KiB. Otherwise absent.
  std::optional<long> peak_memory_kb;
};

// Runs `child` to its end (or its timeout). Every child a test runs is
// remembered, and when the test fails, what each of them did is printed
// (program, arguments, status, elapsed time, standard output and error), so
// that one failing run is enough to explain it.
ProcessResult run_process(const ProcessSpec& child);

// What a child did, on one line: status or how it failed to end, elapsed
// time, and its standard output and error, escaped and shortened in the
// middle when long.
std::string describe(const ProcessResult& result);

// The platform part of run_process (process_linux.cpp, process_win32.cpp).
ProcessResult run_child_process(const ProcessSpec& child);

// Path of an executable built into the same directory as the running test
// (all executables of the build share one output directory); adds .exe on Windows.
std::string built_executable(const std::string& name);

}  // namespace quillvane::testing
