#pragma once
// The structural index of JSON text (see structural_scan_portable.h for what
// a block's masks hold): on x86-64 AVX2 where the processor has it, else
// SSE2 (every x86-64 processor has that), chosen once at run time; SSE2
// alone where the compiler targets it on other processors; byte by byte
// elsewhere. All give the same masks; tests run each against the others.
//
//   index_blocks(p, count, state, out)  `count` whole 64-byte blocks
//   index_tail(p, n, state, out)        the last n < 64 bytes, padded with spaces
//   utf8_valid_at_end(state)            after the last block: was it all UTF-8?
//   checked_numbers(p, end)             how many bytes from p on are valid
//                                       numbers and their commas, whole
//                                       blocks at a time (checked_number_run)

#include <cstddef>
#include <cstring>

#include "json/structural_scan_portable.h"
#if defined(__x86_64__)
#include "json/structural_scan_avx2.h"
#include "json/structural_scan_sse2.h"
#elif defined(__SSE2__)
#include "json/structural_scan_sse2.h"
#endif

namespace quillvane {
namespace structural_scan {

// What every processor of the target has: SSE2 on x86-64 (and wherever the
// compiler targets it), else byte by byte.
#if defined(__SSE2__)
namespace baseline = sse2;
#else
namespace baseline = portable;
#endif

#if defined(__x86_64__)
inline void index_blocks(const char* p, size_t count, State& state, Block* out) {
  if (avx2::usable()) return avx2::index_blocks(p, count, state, out);
  baseline::index_blocks(p, count, state, out);
}
inline size_t checked_numbers(const char* p, const char* end) {
  if (avx2::usable()) return avx2::checked_numbers(p, end);
  return baseline::checked_numbers(p, end);
}
inline bool utf8_valid_at_end(const State& state) {
  if (avx2::usable()) return avx2::utf8_valid_at_end(state.utf8);
  return utf8_valid_at_end(state.utf8);
}
#else
inline void index_blocks(const char* p, size_t count, State& state, Block* out) {
  baseline::index_blocks(p, count, state, out);
}
inline size_t checked_numbers(const char* p, const char* end) {
  return baseline::checked_numbers(p, end);
}
inline bool utf8_valid_at_end(const State& state) {
  return utf8_valid_at_end(state.utf8);
}
#endif

// The last n (< 64) bytes of the text: a block of them and spaces, which
// change neither strings, nor scalars, nor UTF-8.
inline void index_tail(const char* p, size_t n, State& state, Block* out) {
  char block[BLOCK];
  std::memset(block, ' ', BLOCK);
  std::memcpy(block, p, n);
  index_blocks(block, 1, state, out);
}

}  // namespace structural_scan
}  // namespace quillvane
