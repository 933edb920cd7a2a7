#pragma once
// Runs of numbers checked a 64-byte block at a time (number_scan_portable.h):
// on x86-64 AVX-512BW where the processor has it, else AVX2, else SSE2
// (every x86-64 processor has that), chosen once at run time; SSE2 alone
// where the compiler targets it on other processors; byte by byte
// elsewhere. All give the same answers; tests run each against the others,
// and debug and sanitizer builds check each answer against the byte by byte
// variant.
//
//   checked_numbers(p, end)   how many bytes from p on are valid numbers and
//                             their commas, whole blocks at a time
//                             (checked_number_run)
//
// Measured in alternating pairs (scripts/bench.sh's bench_startup_pairs,
// January 2027, AMD EPYC with AVX-512; stdin the file, then a pipe), a whole
// run took this much longer on printed_dropped_16mb.json and
// exponents_dropped_16mb.json:
//   reading those numbers one by one instead   1.89x 1.95x   1.24x 1.26x
//   SSE2 instead of AVX-512                    1.25x 1.22x   1.05x 1.07x
//   AVX2 instead of AVX-512                    1.04x 1.03x   1.00x 1.00x
// (the last two columns within noise).

#include <cassert>
#include <cstddef>

#include "json/number_scan_portable.h"
#if defined(__x86_64__)
#include "json/number_scan_avx2.h"
#include "json/number_scan_avx512.h"
#include "json/number_scan_sse2.h"
#elif defined(__SSE2__)
#include "json/number_scan_sse2.h"
#endif

namespace quillvane {
namespace number_scan {

// What every processor of the target has: SSE2 on x86-64 (and wherever the
// compiler targets it), else byte by byte.
#if defined(__SSE2__)
namespace baseline = sse2;
#else
namespace baseline = portable;
#endif

inline size_t checked_numbers(const char* p, const char* end) {
#if defined(__x86_64__)
  size_t length = avx512::usable() ? avx512::checked_numbers(p, end)
                  : avx2::usable() ? avx2::checked_numbers(p, end)
                                   : baseline::checked_numbers(p, end);
#else
  size_t length = baseline::checked_numbers(p, end);
#endif
  assert(length == portable::checked_numbers(p, end));
  return length;
}

}  // namespace number_scan
}  // namespace quillvane
