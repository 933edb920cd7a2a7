#include "main/run.h"
#include "platform/unicode_win32.h"
#include "version/version_mark.h"

// Built with -municode: the arguments arrive as UTF-16, already split by the
// C runtime's rules.
int wmain(int argc, wchar_t** argv) {
  quillvane::keep_version_mark();
  quillvane::HookArguments arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(quillvane::utf8_from_utf16_lossy(argv[i]));
  quillvane::run_hook(arguments);
}
