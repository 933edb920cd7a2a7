#pragma once
// A growable, heap-only byte buffer. Unlike std::string it never stores bytes
// inline, so pointers into it stay valid when the buffer object is moved; the
// parser relies on that (string values point into the input bytes). Large
// buffers grow without copying where the platform allows (base/memory.h).

#include <cstddef>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "base/memory.h"

namespace quillvane {

struct ByteBuffer {
  char* data = nullptr;
  size_t size = 0;
  size_t capacity = 0;
  // When set, a buffer that outgrows the heap's blocks takes at least this
  // many bytes at once: for one expected to grow large, whose way through
  // small mapped pages would cost a page fault every 4 KiB (see base/memory.h).
  size_t large_step = 0;

  ByteBuffer() = default;
  explicit ByteBuffer(std::string_view bytes) { append(bytes.data(), bytes.size()); }
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ByteBuffer(ByteBuffer&& other) noexcept
      : data(std::exchange(other.data, nullptr)),
        size(std::exchange(other.size, 0)),
        capacity(std::exchange(other.capacity, 0)),
        large_step(std::exchange(other.large_step, 0)) {}
  ByteBuffer& operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
      free_block(data, capacity);
      data = std::exchange(other.data, nullptr);
      size = std::exchange(other.size, 0);
      capacity = std::exchange(other.capacity, 0);
      large_step = std::exchange(other.large_step, 0);
    }
    return *this;
  }
  ~ByteBuffer() { free_block(data, capacity); }

  std::string_view view() const { return {data, size}; }
  bool empty() const { return size == 0; }

  // Makes room for at least `extra` more bytes; returns the first free byte.
  char* reserve_more(size_t extra) {
    if (capacity - size < extra) grow(extra);
    return data + size;
  }
  void append(const char* bytes, size_t count) {
    if (count == 0) return;
    std::memcpy(reserve_more(count), bytes, count);
    size += count;
  }
  void append(std::string_view bytes) { append(bytes.data(), bytes.size()); }
  void push_back(char byte) {
    *reserve_more(1) = byte;
    size += 1;
  }
  // Drops the first `count` bytes (used for the byte order mark; rare, so a move is fine).
  void drop_front(size_t count) {
    std::memmove(data, data + count, size - count);
    size -= count;
  }
  void release() {
    free_block(data, capacity);
    data = nullptr;
    size = capacity = 0;
  }

 private:
  void grow(size_t extra) {
    size_t wanted = size + extra;
    size_t next = capacity < 4096 ? 4096 : capacity + capacity / 2;
    if (next < wanted) next = wanted;
    if (next >= MAPPED_BLOCK_BYTES && next < large_step) next = large_step;
    void* moved = grow_block(data, size, capacity, next);
    if (moved == nullptr) throw std::bad_alloc();
    data = static_cast<char*>(moved);
  }
};

// The bytes of `pieces`, in order, in one buffer.
inline ByteBuffer joined_bytes(const std::vector<std::string_view>& pieces) {
  size_t total = 0;
  for (std::string_view piece : pieces) total += piece.size();
  ByteBuffer out;
  out.reserve_more(total);
  for (std::string_view piece : pieces) out.append(piece);
  return out;
}

}  // namespace quillvane
