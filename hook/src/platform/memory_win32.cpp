#include <cstdlib>

#include "platform/memory.h"

namespace quillvane {

// The heap already grows large blocks in place where it can; large pages
// would need a privilege ordinary users lack.
void* grow_block(void* block, size_t /*used*/, size_t& capacity, size_t wanted) {
  void* moved = std::realloc(block, wanted);
  if (moved != nullptr) capacity = wanted;
  return moved;
}

void free_block(void* block, size_t /*capacity*/) { std::free(block); }

}  // namespace quillvane
