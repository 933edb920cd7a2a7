#pragma once
// Maps the application's reply to the agent's permission decision and prints it.

#include <optional>
#include <string>
#include <string_view>

namespace quillvane {

inline constexpr std::string_view DECISION_PREFIX =
    R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":)";
inline constexpr std::string_view ALLOW_DECISION = R"({"behavior":"allow"})";
inline constexpr std::string_view DENY_DECISION =
    R"({"behavior":"deny","message":"Denied from QuillVane"})";

// The decision text for a trimmed reply: "allow" and "always" allow, "deny"
// denies; anything else (other words, other letter case) gives none.
std::optional<std::string_view> decision_for_reply(std::string_view reply);

// The whole decision line: prefix, decision, "}}", LF.
std::string permission_decision_line(std::string_view decision);

// Prints the decision line straight to standard output, with no buffer in
// between (a short write is continued); errors are ignored.
void write_permission_decision(std::string_view decision);

}  // namespace quillvane
