#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "listen/listen.h"
#include "platform/unicode_win32.h"

int wmain(int argc, wchar_t** argv) {
  // Event lines are passed on byte for byte, with LF line ends.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(quillvane::utf8_from_utf16_lossy(argv[i]));
  return quillvane::run_listener(arguments);
}
