#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/memory.h"

namespace quillvane {
namespace {

constexpr size_t PAGE = 4096;

// Mapped blocks of 2 MiB and more are whole huge pages; smaller ones whole pages.
size_t round_for_mapping(size_t bytes) {
  size_t unit = bytes >= HUGE_BLOCK_BYTES ? HUGE_BLOCK_BYTES : PAGE;
  return (bytes + unit - 1) & ~(unit - 1);
}

// Blocks from MAPPED_BLOCK_BYTES on are mapped here rather than taken from
// malloc. glibc maps large chunks itself, but freeing such a chunk (a buffer
// moving on to a mapping of its own) raises its threshold for mapping and for
// giving the heap's top back: the next buffers then grow inside the heap, and
// up to 2 MiB of it stays resident until the process ends. Taking them over
// at glibc's own starting threshold means glibc never frees a mapped chunk of
// ours, and the move from the heap copies less than this many bytes.
bool is_mapped(size_t capacity) {
  return capacity >= MAPPED_BLOCK_BYTES;
}

void advise_huge_pages(void* block, size_t bytes) {
  // Advice only: fine if the kernel ignores it.
  if (bytes >= HUGE_BLOCK_BYTES) madvise(block, bytes, MADV_HUGEPAGE);
}

void* map_block(size_t bytes) {
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  advise_huge_pages(block, bytes);
  return block;
}

void* remap_block(void* block, size_t old_bytes, size_t new_bytes) {
  void* moved = mremap(block, old_bytes, new_bytes, MREMAP_MAYMOVE);
  if (moved == MAP_FAILED) return nullptr;
  advise_huge_pages(moved, new_bytes);
  return moved;
}

}  // namespace

void* grow_block(void* block, size_t used, size_t& capacity, size_t wanted) {
  if (wanted < MAPPED_BLOCK_BYTES) {
    void* moved = std::realloc(block, wanted);
    if (moved != nullptr) capacity = wanted;
    return moved;
  }
  size_t bytes = round_for_mapping(wanted);
  // A mapping of whole pages that reaches huge pages moves to a fresh one:
  // the system places that on a huge-page boundary, where a grown one could
  // stay off it and keep small pages (more faults and TLB misses).
  bool to_huge = capacity < HUGE_BLOCK_BYTES && bytes >= HUGE_BLOCK_BYTES;
  if (block != nullptr && is_mapped(capacity) && !to_huge) {
    void* moved = remap_block(block, capacity, bytes);
    if (moved != nullptr) capacity = bytes;
    return moved;
  }
  // From the heap, or from small pages, to a fresh mapping: one copy of less
  // than 2 MiB.
  void* mapped = map_block(bytes);
  if (mapped == nullptr) return nullptr;
  if (used != 0) std::memcpy(mapped, block, used);
  free_block(block, capacity);
  capacity = bytes;
  return mapped;
}

void discard_pages(void* begin, size_t bytes, size_t block_capacity) {
  if (!is_mapped(block_capacity)) return;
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
