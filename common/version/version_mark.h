#pragma once
// The version mark every relay executable carries: quillvane-setup reads it
// from the file to tell which version is installed, since the relay itself
// prints nothing but decisions.

#include <string_view>

namespace quillvane {

inline constexpr std::string_view RELAY_VERSION_PREFIX = "quillvane-hook version ";

// The project version, "0.1.0".
extern const char RELAY_VERSION[];

// Keeps the mark ("quillvane-hook version 0.1.0", NUL-terminated) in the
// executable that calls this, where unused data would otherwise be dropped.
void keep_version_mark();

}  // namespace quillvane
