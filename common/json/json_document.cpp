#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "base/memory.h"
#include "json/json.h"

namespace quillvane {
namespace {

constexpr size_t MIN_BLOCK_BYTES = 16 * 1024;
constexpr size_t MAX_BLOCK_BYTES = 4 * 1024 * 1024;

void* new_block(JsonArena& arena, size_t bytes) {
  size_t capacity = 0;
  void* block = grow_block(nullptr, 0, capacity, bytes);
  if (block == nullptr) throw std::bad_alloc();
  arena.blocks.push_back({block, capacity});
  return block;
}

void free_blocks(JsonArena& arena) {
  for (const JsonArena::Block& block : arena.blocks) free_block(block.data, block.capacity);
  arena.blocks.clear();
}

std::vector<JsonMember>::iterator member_lower_bound(JsonDocument& document, std::string_view key) {
  return std::lower_bound(
      document.members.begin(), document.members.end(), key,
      [](const JsonMember& member, std::string_view k) { return key_less(member.key.text(), k); });
}

}  // namespace

JsonArena::JsonArena(JsonArena&& other) noexcept
    : blocks(std::move(other.blocks)),
      next(std::exchange(other.next, nullptr)),
      left(std::exchange(other.left, 0)) {
  other.blocks.clear();
}

JsonArena& JsonArena::operator=(JsonArena&& other) noexcept {
  if (this != &other) {
    free_blocks(*this);
    blocks = std::move(other.blocks);
    other.blocks.clear();
    next = std::exchange(other.next, nullptr);
    left = std::exchange(other.left, 0);
  }
  return *this;
}

JsonArena::~JsonArena() {
  free_blocks(*this);
}

void* arena_allocate(JsonArena& arena, size_t bytes) {
  bytes = (bytes + 7) & ~size_t{7};
  if (bytes > arena.left) {
    // Large requests get a block of their own so the current block keeps its space.
    if (bytes >= MAX_BLOCK_BYTES / 4) return new_block(arena, bytes);
    size_t size = MIN_BLOCK_BYTES << std::min<size_t>(arena.blocks.size(), 8);
    size = std::min(std::max(size, bytes), MAX_BLOCK_BYTES);
    arena.next = static_cast<char*>(new_block(arena, size));
    arena.left = size;
  }
  void* result = arena.next;
  arena.next += bytes;
  arena.left -= bytes;
  return result;
}

JsonValue arena_string(JsonArena& arena, std::string_view bytes) {
  char* copy = static_cast<char*>(arena_allocate(arena, bytes.size() == 0 ? 1 : bytes.size()));
  if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
  return json_string_view({copy, bytes.size()});
}

JsonValue* document_find(JsonDocument& document, std::string_view key) {
  auto it = member_lower_bound(document, key);
  if (it == document.members.end() || it->key.text() != key) return nullptr;
  return &it->value;
}

void document_set(JsonDocument& document, std::string_view key, JsonValue value) {
  auto it = member_lower_bound(document, key);
  if (it != document.members.end() && it->key.text() == key) {
    it->value = value;
    return;
  }
  JsonMember member;
  member.key = arena_string(document.arena, key);
  member.value = value;
  document.members.insert(it, member);
}

void document_erase(JsonDocument& document, std::string_view key) {
  auto it = member_lower_bound(document, key);
  if (it != document.members.end() && it->key.text() == key) document.members.erase(it);
}

}  // namespace quillvane
