#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/memory.h"

namespace quillvane {
namespace {

constexpr size_t HUGE_PAGE = size_t{2} << 20;

size_t round_to_huge_pages(size_t bytes) {
  return (bytes + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
}

bool is_mapped(size_t capacity) {
  return capacity >= HUGE_PAGE;
}

void* map_block(size_t bytes) {
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  madvise(block, bytes, MADV_HUGEPAGE);  // advice only: fine if the kernel ignores it
  return block;
}

void* remap_block(void* block, size_t old_bytes, size_t new_bytes) {
  void* moved = mremap(block, old_bytes, new_bytes, MREMAP_MAYMOVE);
  if (moved == MAP_FAILED) return nullptr;
  madvise(moved, new_bytes, MADV_HUGEPAGE);
  return moved;
}

}  // namespace

void* grow_block(void* block, size_t used, size_t& capacity, size_t wanted) {
  if (wanted < HUGE_PAGE) {
    void* moved = std::realloc(block, wanted);
    if (moved != nullptr) capacity = wanted;
    return moved;
  }
  size_t bytes = round_to_huge_pages(wanted);
  if (block != nullptr && is_mapped(capacity)) {
    void* moved = remap_block(block, capacity, bytes);
    if (moved != nullptr) capacity = bytes;
    return moved;
  }
  // From the heap to a mapping: one copy of less than 2 MiB.
  void* mapped = map_block(bytes);
  if (mapped == nullptr) return nullptr;
  if (used != 0) std::memcpy(mapped, block, used);
  std::free(block);
  capacity = bytes;
  return mapped;
}

void discard_pages(void* begin, size_t bytes, size_t block_capacity) {
  if (!is_mapped(block_capacity)) return;
  constexpr uintptr_t PAGE = 4096;
  auto first = (reinterpret_cast<uintptr_t>(begin) + PAGE - 1) & ~(PAGE - 1);
  auto last = (reinterpret_cast<uintptr_t>(begin) + bytes) & ~(PAGE - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

void free_block(void* block, size_t capacity) {
  if (block == nullptr) return;
  if (is_mapped(capacity)) {
    munmap(block, capacity);
  } else {
    std::free(block);
  }
}

}  // namespace quillvane
