#pragma once
// Standard output as the relay writes it (output_posix.cpp, output_win32.cpp).

#include <string_view>

namespace quillvane {

// Writes all of `bytes` to standard output, unbuffered (platform file). Windows: as
// UTF-16 through the console when stdout is a console whose code page is not
// UTF-8. A missing or invalid handle counts as written.
bool write_standard_output(std::string_view bytes);

}  // namespace quillvane
