#pragma once
// Memory for the big buffers of a run (input bytes, event line, document
// arena). On Linux, blocks of 128 KiB and more are mapped directly, and those
// of 2 MiB and more marked for transparent huge pages: the first touch of
// fresh memory dominates the cost of large events, and huge pages cut the
// number of page faults 512-fold. Mapped blocks also grow in place (mremap)
// instead of being copied, and pages never touched take no memory.

#include <cstddef>

namespace quillvane {

// On Linux, blocks from this size on are mappings of their own ...
constexpr size_t MAPPED_BLOCK_BYTES = size_t{128} << 10;
// ... and from this size on whole huge pages.
constexpr size_t HUGE_BLOCK_BYTES = size_t{2} << 20;

// Resizes `block` (null for a new one) from `capacity` to at least `wanted`
// bytes, keeping the first `used` bytes. On success updates `capacity` to the
// usable size and returns the block; on failure returns null and leaves the
// old block as it was.
void* grow_block(void* block, size_t used, size_t& capacity, size_t wanted);

// Gives the whole pages inside [begin, begin + bytes) of a block back to the
// system; their contents are lost (they read as zeros if touched again). Only
// worth it, and only done, for mapped blocks; elsewhere it does nothing.
void discard_pages(void* begin, size_t bytes, size_t block_capacity);

// Releases a block obtained from grow_block with its current capacity.
void free_block(void* block, size_t capacity);

}  // namespace quillvane
