// Fuzz target: the event line's notation of doubles, digit by digit.
//
// The first 8 bytes are the bits of a double (shorter inputs are zero-filled);
// every finite value must be written exactly as the reference writes it (the
// shortest digits that read back, found by printing at growing precision),
// and the text must read back to the same bits.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "json/number_write.h"
#include "reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint64_t bits = 0;
  std::memcpy(&bits, data, size < 8 ? size : 8);
  double value;
  std::memcpy(&value, &bits, 8);
  if (!std::isfinite(value)) return 0;  // never held in a document

  char text[40] = {};
  size_t length = quillvane::format_double(value, text);
  std::string got(text, length);
  std::string want = reference::format_double(value);
  double back = std::strtod(got.c_str(), nullptr);
  bool same_bits = std::memcmp(&back, &value, 8) == 0;
  if (got != want || length > 32 || !same_bits) {
    std::fprintf(
        stderr, "\n*** fuzz_double property violated for bits %016llx (%.17g): got %s, want %s%s\n",
        static_cast<unsigned long long>(bits), value, got.c_str(), want.c_str(),
        same_bits ? "" : " (does not read back)");
    __builtin_trap();
  }
  return 0;
}
