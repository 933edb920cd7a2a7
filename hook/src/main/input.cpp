#include "main/input.h"

namespace quillvane {

ConsoleRead console_read(std::wstring_view read) {
  size_t kept = read.size();
  if (kept > 0 && read.back() == CTRL_Z) --kept;
  return {kept, kept == 0};
}

}  // namespace quillvane
