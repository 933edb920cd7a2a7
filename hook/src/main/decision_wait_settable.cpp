// Linked only into quillvane-hook-test, never into the relay that ships.

#include <charconv>
#include <optional>
#include <string>

#include "event/waits.h"
#include "main/decision_wait.h"
#include "platform/os.h"

namespace quillvane {

// QUILLVANE_TEST_DECISION_WAIT_MS: the wait in milliseconds, from 1 up to
// DECISION_WAIT; anything else (or nothing) leaves DECISION_WAIT.
std::chrono::milliseconds decision_wait() {
  std::optional<std::string> text = read_environment_text("QUILLVANE_TEST_DECISION_WAIT_MS");
  if (!text) return DECISION_WAIT;
  long long milliseconds = 0;
  const char* end = text->data() + text->size();
  auto [stop, error] = std::from_chars(text->data(), end, milliseconds);
  if (error != std::errc() || stop != end || milliseconds < 1 ||
      std::chrono::milliseconds(milliseconds) > DECISION_WAIT) {
    return DECISION_WAIT;
  }
  return std::chrono::milliseconds(milliseconds);
}

}  // namespace quillvane
