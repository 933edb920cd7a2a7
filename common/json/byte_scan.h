#pragma once
// The string scanners strings are read and written with: on x86-64 SSE2 (every
// x86-64 processor has it) with AVX2 for long runs where the processor has
// that; SSE2 alone where the compiler targets it on other processors; the
// word-at-a-time variant elsewhere. All give the same answers; tests run each
// against the others.
//
//   find_string_special(p, end)  next quote, backslash, control or non-ASCII byte
//   find_escape_needed(p, end)   next quote, backslash or control byte
//   with_string_finder(scan)     scan(find), `find` doing find_string_special
//                                (for loops that stop often: see AVX2)

#if defined(__x86_64__)
#include "json/byte_scan_avx2.h"
namespace quillvane {
namespace byte_scan = avx2_scan;
}
#elif defined(__SSE2__)
#include "json/byte_scan_sse2.h"
namespace quillvane {
namespace byte_scan = sse2_scan;
}
#else
#include "json/byte_scan_portable.h"
namespace quillvane {
namespace byte_scan = portable_scan;
}
#endif
