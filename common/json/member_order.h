#pragma once
// Members in key order: the order of the event line's objects (unsigned
// bytes of the keys, the later of equal keys kept), for both readers.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json/json.h"

namespace quillvane {

// A key's first eight bytes as a number (missing bytes as zero), most
// significant first: when two keys' prefixes differ, they are in the order
// of their keys; when they are equal, only the keys themselves can tell.
inline uint64_t key_prefix(std::string_view key) {
  uint64_t prefix = 0;
  for (size_t i = 0; i < 8; ++i) {
    prefix = prefix << 8 | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
  }
  return prefix;
}

// Objects of up to this many members are sorted by insertion, without prefixes.
constexpr ptrdiff_t SMALL_OBJECT = 16;

// For members that carry no key prefix: every prefix is equal.
struct NoKeyPrefix {
  template <typename Member>
  uint64_t operator()(const Member&) const {
    return 0;
  }
};

// Puts [first, last) in key order (unsigned bytes), keeping only the last of
// equal keys: the later duplicate wins. False when the members already were
// in strict order, and nothing moved; otherwise `last` becomes the new end.
// `key_of` gives a member's key, `position_of` a number that grows with the
// member's place in the input (equal keys are told apart by it), and
// `prefix_of` the key_prefix of its key, where the member keeps one: large
// objects then compare most keys as one number.
template <typename Member, typename KeyOf, typename PositionOf, typename PrefixOf = NoKeyPrefix>
bool sort_members(Member* first, Member*& last, KeyOf key_of, PositionOf position_of,
                  PrefixOf prefix_of = {}) {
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
      uint64_t prefix_a = prefix_of(a);
      uint64_t prefix_b = prefix_of(b);
      if (prefix_a != prefix_b) return prefix_a < prefix_b;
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
