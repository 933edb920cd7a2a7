#pragma once
// An event line gathered from a connection one read at a time, on both
// platforms: the bytes up to the first LF are the line, every byte held
// counts against the line budget (reserve_line_bytes), and a line that the
// budget cannot hold is dropped. The reads themselves are the platform's
// (listen_linux.cpp, listen_win32.cpp).

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace quillvane {

// A line still arriving on a connection.
struct PartialLine {
  std::chrono::steady_clock::time_point accepted;
  std::string received;
  size_t accounted = 0;  // bytes of the line budget it holds
};

enum class LineStep {
  Partial,   // no LF yet: read on until line_deadline(line)
  Complete,  // `received` is the line (without its LF), its budget given back
  Dropped,   // the budget cannot hold it; named on standard error, budget given back
};

// Takes the bytes of one read. The bytes after an LF are not the line's and
// are left unread by it.
LineStep add_to_line(PartialLine& line, std::string_view chunk);

// When the connection of `line` is closed if the line is still partial.
std::chrono::steady_clock::time_point line_deadline(const PartialLine& line);

// A line ended before its LF: late (its deadline passed; named on standard
// error) or not (the client closed; ignored). Gives back its budget.
void abandon_line(PartialLine& line, bool late);

}  // namespace quillvane
