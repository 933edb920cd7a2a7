#pragma once
// How long the relay waits for the application, in one place for the three
// programs: the relay's deadlines, the listener's withdrawal of a question
// whose relay has stopped waiting, and quillvane-setup's check that an
// agent's hook timeout outlasts the decision wait.

#include <chrono>

namespace quillvane {

// A permission request: how long the relay waits for the person's answer.
inline constexpr std::chrono::seconds DECISION_WAIT{110};
// Any other event: how long the relay waits for its delivery.
inline constexpr std::chrono::seconds DELIVERY_WAIT{2};

}  // namespace quillvane
