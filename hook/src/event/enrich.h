#pragma once
// Turns the agent's event into the record the application receives.

#include <cstddef>
#include <string_view>

#include "event/line_rules.h"
#include "json/json.h"

namespace quillvane {

// Sets the event name and agent, drops bulky fields, fills in the working
// directory and the terminal/session details from the environment.
void enrich_event(JsonDocument& document, std::string_view event_name, std::string_view provider);

}  // namespace quillvane
