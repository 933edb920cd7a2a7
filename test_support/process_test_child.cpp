// A child for the launcher's own tests. Writes its standard input back on
// standard output, then one line each for its arguments, its directory and two
// variables; writes a fixed text on standard error. Variables steer it:
// QV_CHILD_SLEEP_MS waits first, QV_CHILD_IGNORE_INPUT leaves standard input
// unread, QV_CHILD_TOUCH_MB fills that many MiB of memory, QV_CHILD_EXIT_CODE
// sets its exit status.

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "decision/decision.h"
#include "decision/output.h"
#include "main/input.h"
#include "main/run.h"
#include "platform/os.h"
#ifdef _WIN32
#include "platform/unicode_win32.h"
#endif

namespace {

using quillvane::read_environment_text;

std::string report(const quillvane::HookArguments& arguments) {
  std::string text;
  for (const std::string& argument : arguments) text += "arg=" + argument + "\n";
  text += "cwd=" + quillvane::read_current_directory().value_or("?") + "\n";
  text += "QV_CHILD_SET=" + read_environment_text("QV_CHILD_SET").value_or("(unset)") + "\n";
  text += "PATH=" + std::string(read_environment_text("PATH") ? "(set)" : "(unset)") + "\n";
  return text;
}

int child_main(const quillvane::HookArguments& arguments) {
  if (auto sleep = read_environment_text("QV_CHILD_SLEEP_MS")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(*sleep)));
  }
  if (auto megabytes = read_environment_text("QV_CHILD_TOUCH_MB")) {
    std::vector<char> block(static_cast<size_t>(std::stoi(*megabytes)) << 20);
    volatile char* bytes = block.data();  // every page really written
    for (size_t i = 0; i < block.size(); i += 4096) bytes[i] = 1;
  }
  if (!read_environment_text("QV_CHILD_IGNORE_INPUT")) {
    std::optional<quillvane::ByteBuffer> input = quillvane::read_standard_input();
    if (!input) return 99;
    quillvane::write_standard_output(input->view());
  }
  quillvane::write_standard_output(report(arguments));
  std::fputs("child-stderr", stderr);  // no line end: the same bytes in text mode
  return std::stoi(read_environment_text("QV_CHILD_EXIT_CODE").value_or("0"));
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  quillvane::HookArguments arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(quillvane::utf8_from_utf16_lossy(argv[i]));
  return child_main(arguments);
}
#else
int main(int argc, char** argv) {
  return child_main(quillvane::HookArguments(argv + 1, argv + argc));
}
#endif
