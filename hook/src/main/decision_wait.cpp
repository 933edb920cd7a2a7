#include "main/decision_wait.h"

#include "event/waits.h"

namespace quillvane {

std::chrono::milliseconds decision_wait() {
  return DECISION_WAIT;
}

}  // namespace quillvane
