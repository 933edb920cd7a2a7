#pragma once
// Turns the agent's event into the record the application receives.

#include <cstddef>
#include <string_view>

#include "event/json.h"

namespace quillvane {

// Top-level members the event line never carries: bulky and private to the
// agent. Enrichment erases them; the relay's reader only checks their values.
inline constexpr std::string_view DROPPED_MEMBERS[] = {"tool_response", "transcript_path"};

inline bool is_dropped_member(std::string_view key) {
  for (std::string_view dropped : DROPPED_MEMBERS) {
    if (key == dropped) return true;
  }
  return false;
}

// Sets the event name and agent, drops bulky fields, fills in the working
// directory and the terminal/session details from the environment.
void enrich_event(EventDocument& document, std::string_view event_name, std::string_view provider);

}  // namespace quillvane
