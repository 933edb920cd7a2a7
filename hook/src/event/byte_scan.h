#pragma once
// The string scanners the relay reads and writes with: the SSE2 variant where
// the compiler targets it (every x86-64 build), the word-at-a-time variant
// elsewhere. Both give the same answers; tests run each against the other.
//
//   find_string_special(p, end)  next quote, backslash, control or non-ASCII byte
//   find_escape_needed(p, end)   next quote, backslash or control byte

#if defined(__SSE2__)
#include "event/byte_scan_sse2.h"
namespace quillvane {
namespace byte_scan = sse2_scan;
}
#else
#include "event/byte_scan_portable.h"
namespace quillvane {
namespace byte_scan = portable_scan;
}
#endif
