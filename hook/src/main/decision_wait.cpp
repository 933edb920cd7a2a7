#include "main/decision_wait.h"

#include "pipe/waits.h"

namespace quillvane {

std::chrono::milliseconds decision_wait() {
  return DECISION_WAIT;
}

}  // namespace quillvane
