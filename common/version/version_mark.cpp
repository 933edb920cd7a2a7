#include "version/version_mark.h"

namespace quillvane {

const char RELAY_VERSION[] = QUILLVANE_VERSION;

namespace {
const char RELAY_VERSION_MARK[] = "quillvane-hook version " QUILLVANE_VERSION;
}  // namespace

void keep_version_mark() {
  // An empty instruction that takes the mark's address: the linker must keep it.
  asm volatile("" : : "r"(RELAY_VERSION_MARK) : "memory");
}

}  // namespace quillvane
