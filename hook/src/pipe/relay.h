#pragma once
// The worker's side of a run: deliver one event line to the application and,
// when asked, bring back its reply text through a one-shot channel.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "event/event_document.h"
#include "pipe/pipe.h"

namespace quillvane {

// What the worker hands back: the trimmed reply, present only when a reply was
// awaited and it is not empty.
struct RelayOutcome {
  std::optional<std::string> text;
};

// One-shot channel. The sender sends at most once; dropping it unsent tells the
// receiver that no outcome will come.
struct OutcomeSlot {
  std::mutex lock;
  std::condition_variable changed;
  bool sent = false;
  bool sender_gone = false;
  RelayOutcome outcome;
};

struct OutcomeSender {
  std::shared_ptr<OutcomeSlot> slot;
  OutcomeSender() = default;
  explicit OutcomeSender(std::shared_ptr<OutcomeSlot> s) : slot(std::move(s)) {}
  OutcomeSender(OutcomeSender&&) = default;
  OutcomeSender& operator=(OutcomeSender&&) = default;
  ~OutcomeSender();
};

struct OutcomeReceiver {
  std::shared_ptr<OutcomeSlot> slot;
};

enum class WaitResult { Outcome, SenderGone, DeadlinePassed };

struct OutcomeChannel {
  OutcomeSender sender;
  OutcomeReceiver receiver;
};
OutcomeChannel make_outcome_channel();
// Sends the outcome (ignored when already sent) and drops the sender.
void send_outcome(OutcomeSender sender, RelayOutcome outcome);
// Waits until an outcome arrives, the sender is gone, or `deadline` passes
// (no deadline: wait without one). The outcome is moved into `out`.
WaitResult receive_outcome(OutcomeReceiver& receiver,
                           std::optional<std::chrono::steady_clock::time_point> deadline,
                           RelayOutcome& out);

struct RelayJob {
  EventLine event_line;  // ends with LF
  bool wait_for_reply = false;
  OutcomeSender sender;
};

// The worker's body: connect, check the peer, write, maybe read the reply,
// close, then send exactly one outcome.
void relay_to_app(RelayJob job);

// The exchange over a connected pipe: check the peer, write the line, and when
// asked read the reply; the pipe is closed when this returns.
RelayOutcome exchange_over_pipe(AppPipe pipe, const std::vector<std::string_view>& line_pieces,
                                bool wait_for_reply);
// The same for a line in one piece.
inline RelayOutcome exchange_over_pipe(AppPipe pipe, std::string_view event_line,
                                       bool wait_for_reply) {
  return exchange_over_pipe(std::move(pipe), std::vector<std::string_view>{event_line},
                            wait_for_reply);
}

// The reply bytes as text: decoded as UTF-8 (invalid sequences become U+FFFD)
// and trimmed of Unicode white space. Absent when nothing is left.
std::optional<std::string> reply_text_from_bytes(std::string_view bytes);

}  // namespace quillvane
