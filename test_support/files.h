#pragma once
// Whole files for the tests' fixtures: read back as bytes, or written with
// their folders.

#include <filesystem>
#include <string>

namespace quillvane::testing {

// The bytes of `path`; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Writes `text` to `path` as it is, creating the folders on the way.
void write_file(const std::filesystem::path& path, const std::string& text);

}  // namespace quillvane::testing
