// How a ByteBuffer grows: by half its size each time, or, with a large step
// set, from the heap's blocks straight to that step.

#include "base/bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/memory.h"

namespace quillvane {
namespace {

// Appends 1000-byte pieces up to `total` bytes; returns every capacity the
// buffer had after an append, and checks the bytes kept their order.
std::vector<size_t> capacities_while_appending(ByteBuffer& buffer, size_t total) {
  std::vector<size_t> seen;
  std::string expected;
  for (size_t i = 0; expected.size() < total; ++i) {
    std::string piece(1000, static_cast<char>('a' + i % 26));
    buffer.append(piece);
    expected += piece;
    if (seen.empty() || seen.back() != buffer.capacity) seen.push_back(buffer.capacity);
  }
  EXPECT_TRUE(buffer.view() == expected);
  return seen;
}

bool between_heap_and_step(size_t capacity) {
  return capacity >= MAPPED_BLOCK_BYTES && capacity < HUGE_BLOCK_BYTES;
}

TEST(ByteBuffer, GrowsByHalfItsSizeThroughEverySize) {
  ByteBuffer buffer;
  std::vector<size_t> seen = capacities_while_appending(buffer, 3 * HUGE_BLOCK_BYTES);
  EXPECT_NE(std::find_if(seen.begin(), seen.end(), between_heap_and_step), seen.end());
}

TEST(ByteBuffer, LargeStepIsTakenAtOnceOutOfTheHeap) {
  ByteBuffer buffer;
  buffer.large_step = HUGE_BLOCK_BYTES;
  std::vector<size_t> seen = capacities_while_appending(buffer, 3 * HUGE_BLOCK_BYTES);
  for (size_t capacity : seen) {
    SCOPED_TRACE(capacity);
    EXPECT_FALSE(between_heap_and_step(capacity));
  }
  // Still small below the heap's blocks: small lines never take the step.
  EXPECT_LT(seen.front(), MAPPED_BLOCK_BYTES);
}

TEST(ByteBuffer, LargeStepMovesWithTheBuffer) {
  ByteBuffer buffer;
  buffer.large_step = HUGE_BLOCK_BYTES;
  ByteBuffer moved(std::move(buffer));
  EXPECT_EQ(moved.large_step, HUGE_BLOCK_BYTES);
  ByteBuffer assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.large_step, HUGE_BLOCK_BYTES);
  capacities_while_appending(assigned, MAPPED_BLOCK_BYTES);
  EXPECT_GE(assigned.capacity, HUGE_BLOCK_BYTES);
}

}  // namespace
}  // namespace quillvane
