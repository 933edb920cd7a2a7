#include "pipe/relay.h"

#include <utility>

#include "base/utf8.h"

namespace quillvane {

namespace {

// Everything the worker does with the pipe. The pipe is closed when
// exchange_over_pipe returns, before the outcome is sent.
RelayOutcome exchange_with_app(const std::vector<std::string_view>& line_pieces,
                               bool wait_for_reply) {
  std::optional<AppPipe> pipe = open_app_pipe(pipe_path_for_user());
  if (!pipe) return {};
  return exchange_over_pipe(std::move(*pipe), line_pieces, wait_for_reply);
}

}  // namespace

RelayOutcome exchange_over_pipe(AppPipe pipe, const std::vector<std::string_view>& line_pieces,
                                bool wait_for_reply) {
  if (!verify_pipe_server(pipe)) return {};
  if (!send_event_line(pipe, line_pieces)) return {};
  if (!wait_for_reply) return {};
  std::optional<std::string> reply = read_reply_line(pipe);
  if (!reply) return {};
  return {reply_text_from_bytes(*reply)};
}

OutcomeSender::~OutcomeSender() {
  if (!slot) return;
  {
    std::lock_guard<std::mutex> guard(slot->lock);
    if (slot->sent) return;
    slot->sender_gone = true;
  }
  slot->changed.notify_all();
}

OutcomeChannel make_outcome_channel() {
  auto slot = std::make_shared<OutcomeSlot>();
  return {OutcomeSender(slot), OutcomeReceiver{slot}};
}

void send_outcome(OutcomeSender sender, RelayOutcome outcome) {
  if (!sender.slot) return;
  {
    std::lock_guard<std::mutex> guard(sender.slot->lock);
    if (sender.slot->sent) return;
    sender.slot->outcome = std::move(outcome);
    sender.slot->sent = true;
  }
  sender.slot->changed.notify_all();
}

WaitResult receive_outcome(OutcomeReceiver& receiver,
                           std::optional<std::chrono::steady_clock::time_point> deadline,
                           RelayOutcome& out) {
  if (!receiver.slot) return WaitResult::SenderGone;
  OutcomeSlot& slot = *receiver.slot;
  std::unique_lock<std::mutex> guard(slot.lock);
  auto settled = [&slot] { return slot.sent || slot.sender_gone; };
  if (deadline) {
    if (!slot.changed.wait_until(guard, *deadline, settled)) return WaitResult::DeadlinePassed;
  } else {
    slot.changed.wait(guard, settled);
  }
  if (!slot.sent) return WaitResult::SenderGone;
  out = std::move(slot.outcome);
  return WaitResult::Outcome;
}

void relay_to_app(RelayJob job) {
  RelayOutcome outcome = exchange_with_app(job.event_line.pieces, job.wait_for_reply);
  send_outcome(std::move(job.sender), std::move(outcome));
}

std::optional<std::string> reply_text_from_bytes(std::string_view bytes) {
  std::string text = utf8_lossy(bytes);
  std::string_view trimmed = trim_unicode_space(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace quillvane
