#pragma once
// The 128-bit powers of ten shared by the shortest-digits writer
// (number_write.cpp) and the decimal reader (number_read.cpp), and the
// integer logarithms both need. One table for the program: its entries are
// inline variables.

#include <cstdint>

namespace quillvane {
namespace pow10 {

struct Uint128Parts {
  uint64_t high;
  uint64_t low;
};

#include "json/pow10_table.inc"

// floor(log10(2^q)), floor(log10(3/4 * 2^q)) and floor(log2(10^e)) for the
// exponents the table covers; scripts/pow10_table.py checks them exactly.
inline int floor_log10_pow2(int q) {
  return static_cast<int>((int64_t{q} * 661971961083) >> 41);
}
inline int floor_log10_three_quarters_pow2(int q) {
  return static_cast<int>((int64_t{q} * 661971961083 - 274743187321) >> 41);
}
inline int floor_log2_pow10(int e) {
  return static_cast<int>((int64_t{e} * 913124641741) >> 38);
}

// 10^0 to 10^19, every power of ten a 64-bit integer holds.
inline constexpr uint64_t POWERS_OF_TEN[] = {1,
                                             10,
                                             100,
                                             1000,
                                             10000,
                                             100000,
                                             1000000,
                                             10000000,
                                             100000000,
                                             1000000000,
                                             10000000000,
                                             100000000000,
                                             1000000000000,
                                             10000000000000,
                                             100000000000000,
                                             1000000000000000,
                                             10000000000000000,
                                             100000000000000000,
                                             1000000000000000000,
                                             10000000000000000000u};

// g(e): 10^e scaled into (2^125, 2^126], one unit above the truncated value.
inline Uint128Parts entry(int e) {
  return POW10_TABLE[e - POW10_E_MIN];
}

}  // namespace pow10
}  // namespace quillvane
