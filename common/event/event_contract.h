#pragma once
// What the relay and the application end agree on about an event line: the
// names of the members both read, which events wait for a decision, the
// words of a reply, and how a text the relay cut looks on the line (the
// cutting itself is in line_rules.h, the waits in waits.h).

#include <cstddef>
#include <string_view>

#include "event/line_rules.h"

namespace quillvane {

// Top-level members of the line.
inline constexpr std::string_view HOOK_EVENT_NAME = "hook_event_name";
inline constexpr std::string_view AGENT_PROVIDER = "agent_provider";
inline constexpr std::string_view SESSION_ID = "session_id";
inline constexpr std::string_view TOOL_NAME = "tool_name";
inline constexpr std::string_view TOOL_INPUT = "tool_input";
inline constexpr std::string_view CWD = "cwd";
inline constexpr std::string_view PROMPT = "prompt";
inline constexpr std::string_view MESSAGE = "message";

// Values of agent_provider and the one event that waits for a decision.
inline constexpr std::string_view AGENT_CLAUDE = "claude";
inline constexpr std::string_view AGENT_CODEX = "codex";
inline constexpr std::string_view PERMISSION_REQUEST = "PermissionRequest";

// The reply words, each sent followed by LF. "always" is an allow the
// application remembers; the agent hears a plain allow.
inline constexpr std::string_view REPLY_ALLOW = "allow";
inline constexpr std::string_view REPLY_ALWAYS = "always";
inline constexpr std::string_view REPLY_DENY = "deny";

// Whether the relay waits for the application's decision: Claude Code's
// permission requests only (Codex is never answered).
bool awaits_decision(std::string_view event_name, std::string_view provider);

// Whether a decoded string value of the line may be one the relay cut: it
// ends in CUT_MARK and is as long as a cut text is. An uncut text of exactly
// that form counts as cut; what cannot be told apart is treated as more.
bool may_be_cut_text(std::string_view text);

}  // namespace quillvane
