#pragma once
// Members in key order: the order of a written document's objects (unsigned
// bytes of the keys, the later of equal keys kept), for every reader.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.h"

namespace quillvane {

// A key's first eight bytes as a number (missing bytes as zero), most
// significant first: when two keys' prefixes differ, they are in the order
// of their keys; when they are equal, only the keys themselves can tell.
// `key` must be followed by at least eight zero bytes, so short keys read as
// zero-padded.
inline uint64_t padded_key_prefix(const char* key) {
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "prefixes are read as little-endian");
  uint64_t bytes;
  std::memcpy(&bytes, key, 8);
  return __builtin_bswap64(bytes);
}

// A member's place in its object's key order, while the order is worked out.
struct PrefixEntry {
  uint64_t key_prefix;
  size_t index;  // the member's place in the input
};

// Sorts entries by key prefix, keeping the order of equal prefixes: a radix
// sort, a byte at a time from the lowest, skipping bytes all entries share.
// Large objects' keys are in no order, and a comparison sort mispredicts
// about every other branch on them. `spare` is working space; either vector
// may end up holding the result, which is in `entries`.
inline void sort_by_key_prefix(std::vector<PrefixEntry>& entries, std::vector<PrefixEntry>& spare) {
  size_t count = entries.size();
  if (count < 2) return;
  size_t counts[8][256] = {};
  for (const PrefixEntry& e : entries) {
    for (int b = 0; b < 8; ++b) ++counts[b][(e.key_prefix >> (8 * b)) & 0xFF];
  }
  spare.resize(count);
  for (int b = 0; b < 8; ++b) {
    size_t* place = counts[b];
    if (place[(entries[0].key_prefix >> (8 * b)) & 0xFF] == count) continue;
    size_t sum = 0;
    for (size_t& c : counts[b]) sum += std::exchange(c, sum);
    for (const PrefixEntry& e : entries) spare[place[(e.key_prefix >> (8 * b)) & 0xFF]++] = e;
    entries.swap(spare);
  }
}

// Objects of up to this many members are sorted by insertion.
constexpr ptrdiff_t SMALL_OBJECT = 16;

// Puts [first, last) in key order (unsigned bytes), keeping only the last of
// equal keys: the later duplicate wins. False when the members already were
// in strict order, and nothing moved; otherwise `last` becomes the new end.
// `key_of` gives a member's key, `position_of` a number that grows with the
// member's place in the input (equal keys are told apart by it).
template <typename Member, typename KeyOf, typename PositionOf>
bool sort_members(Member* first, Member*& last, KeyOf key_of, PositionOf position_of) {
  auto less = [&key_of](const Member& a, const Member& b) {
    return key_less(key_of(a), key_of(b));
  };
  if (last - first < 2) return false;
  bool ordered = true;
  for (Member* m = first; m + 1 < last && ordered; ++m) ordered = less(m[0], m[1]);
  if (ordered) return false;
  // Either way the later duplicate ends up later. Small objects (most of
  // them) are sorted in place by insertion, which is stable. Large ones go
  // through introsort, which is not, but equal keys are ordered by position:
  // the same order as a stable sort, without the merge and its buffer.
  if (last - first <= SMALL_OBJECT) {
    for (Member* m = first + 1; m < last; ++m) {
      Member moving = *m;
      Member* at = m;
      for (; at > first && less(moving, at[-1]); --at) *at = at[-1];
      *at = moving;
    }
  } else {
    std::sort(first, last, [&](const Member& a, const Member& b) {
      int order = key_order(key_of(a), key_of(b));
      return order != 0 ? order < 0 : position_of(a) < position_of(b);
    });
  }
  Member* kept = first;
  for (Member* run = first; run != last;) {
    Member* next = run + 1;
    while (next != last && key_of(*next) == key_of(*run)) ++next;
    *kept++ = next[-1];
    run = next;
  }
  last = kept;
  return true;
}

}  // namespace quillvane
