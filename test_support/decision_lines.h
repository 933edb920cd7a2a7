#pragma once
// The decision lines the agent reads, byte for byte (93 and 126 bytes), written
// out here once and independently of the relay's own constants.

#include <string>

namespace quillvane::testing {

inline const std::string ALLOW_LINE =
    R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow"}}})"
    "\n";
inline const std::string DENY_LINE =
    R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"deny","message":"Denied from QuillVane"}}})"
    "\n";

}  // namespace quillvane::testing
