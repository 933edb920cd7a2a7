#include "base/utf8.h"
#include "main/run.h"
#include "version/version_mark.h"

int main(int argc, char** argv) {
  quillvane::keep_version_mark();
  quillvane::HookArguments arguments;
  // Arguments can end up in the event line, which is always UTF-8.
  for (int i = 1; i < argc; ++i) arguments.push_back(quillvane::utf8_lossy(argv[i]));
  quillvane::run_hook(arguments);
}
