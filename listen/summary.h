#pragma once
// quillvane-listen's one-line view of an event on a terminal; event text is
// escaped and measured by terminal_text.h.

#include <cstddef>
#include <string>
#include <string_view>

#include "listen/received_event.h"

namespace quillvane {

// Columns assumed when the terminal's width cannot be read.
inline constexpr size_t DEFAULT_TERMINAL_COLUMNS = 80;
// One line for an event in at most `columns` display columns: `clock`
// (HH:MM:SS), agent, event name, tool name, the command, file path, prompt or
// message, and the working directory (clipped from the left); ANSI colours
// when `colour`. No line end.
std::string event_summary(std::string_view line, std::string_view clock, bool colour,
                          size_t columns = DEFAULT_TERMINAL_COLUMNS);
std::string event_summary(const ReceivedEvent& event, std::string_view clock, bool colour,
                          size_t columns = DEFAULT_TERMINAL_COLUMNS);

}  // namespace quillvane
