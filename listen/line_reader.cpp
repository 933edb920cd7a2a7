#include "listen/line_reader.h"

#include <cstring>

#include "listen/listen.h"

namespace quillvane {

namespace {

void release(PartialLine& line) {
  release_line_bytes(line.accounted);
  line.accounted = 0;
}

}  // namespace

LineStep add_to_line(PartialLine& line, std::string_view chunk) {
  const char* end = static_cast<const char*>(std::memchr(chunk.data(), '\n', chunk.size()));
  size_t taken = end != nullptr ? static_cast<size_t>(end - chunk.data()) : chunk.size();
  if (!reserve_line_bytes(taken)) {
    name_dropped_line(line.received.size() + taken);
    release(line);
    return LineStep::Dropped;
  }
  line.accounted += taken;
  line.received.append(chunk.data(), taken);
  if (end == nullptr) return LineStep::Partial;
  release(line);
  return LineStep::Complete;
}

std::chrono::steady_clock::time_point line_deadline(const PartialLine& line) {
  return line_deadline(line.accepted, line.received.size());
}

void abandon_line(PartialLine& line, bool late) {
  if (late) name_late_line(line.received.size());
  release(line);
}

}  // namespace quillvane
