#include <cstdlib>

#include "base/memory.h"

namespace quillvane {

// The heap already grows large blocks in place where it can; large pages
// would need a privilege ordinary users lack.
void* grow_block(void* block, size_t /*used*/, size_t& capacity, size_t wanted) {
  void* moved = std::realloc(block, wanted);
  if (moved != nullptr) capacity = wanted;
  return moved;
}

// Heap blocks keep their pages; the input is released whole once read instead.
void discard_pages(void* /*begin*/, size_t /*bytes*/, size_t /*block_capacity*/) {}

void free_block(void* block, size_t /*capacity*/) {
  std::free(block);
}

}  // namespace quillvane
