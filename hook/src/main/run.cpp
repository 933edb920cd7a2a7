#include "main/run.h"

#include <memory>
#include <new>
#include <thread>
#include <utility>

#include "decision/decision.h"
#include "event/clip.h"
#include "event/enrich.h"
#include "event/relay_reader.h"
#include "main/decision_wait.h"
#include "main/input.h"
#include "pipe/relay.h"
#include "platform/os.h"

namespace quillvane {

namespace {

void worker_body(void* context) {
  std::unique_ptr<RelayJob> job(static_cast<RelayJob*>(context));
  try {
    relay_to_app(std::move(*job));
  } catch (...) {
    // Out of memory: the sender is dropped unsent, so the run ends without output.
  }
}

// Standard output is written unbuffered (one write per decision), so there is
// nothing left to flush; the exit also ends a worker that is still blocked.
[[noreturn]] void end_run() {
  exit_process(0);
}

// Set once, before the watchdog starts.
std::chrono::steady_clock::time_point run_deadline;

// Ends the run when its deadline passes, whatever the other threads are blocked in.
void end_run_at_deadline(void*) {
  std::this_thread::sleep_until(run_deadline);
  end_run();
}

// An agent that does not drain standard output (a full pipe) would block the
// write for good: the write gets what is left of the run's time, no more.
// Without the watchdog nothing is written, since the limit could not be kept.
void write_decision_by(std::chrono::steady_clock::time_point deadline, std::string_view decision) {
  prepare_decision_output();
  run_deadline = deadline;
  if (!start_detached_thread(end_run_at_deadline, nullptr, WATCHDOG_STACK_BYTES)) return;
  write_permission_decision(decision);
}

void relay_and_decide(const HookArguments& arguments) {
  std::optional<ByteBuffer> input = read_event_input();
  if (!input) return;
  std::optional<RelayJob> job = prepare_relay_job(std::move(*input), arguments);
  if (!job) return;
  bool awaited = job->wait_for_reply;
  OutcomeChannel channel = make_outcome_channel();
  job->sender = std::move(channel.sender);
  auto context = std::make_unique<RelayJob>(std::move(*job));
  if (!start_detached_thread(worker_body, context.get(), WORKER_STACK_BYTES)) return;
  context.release();  // the worker owns it now

  // The deadline is taken only once the worker runs.
  std::chrono::milliseconds wait = awaited ? decision_wait() : DELIVERY_WAIT;
  auto deadline = std::chrono::steady_clock::now() + wait;
  RelayOutcome outcome;
  if (receive_outcome(channel.receiver, deadline, outcome) != WaitResult::Outcome) return;
  if (!outcome.text) return;
  if (std::optional<std::string_view> decision = decision_for_reply(*outcome.text)) {
    write_decision_by(deadline, *decision);
  }
}

}  // namespace

std::optional<RelayJob> prepare_relay_job(ByteBuffer input, const HookArguments& arguments) {
  if (input.empty()) return std::nullopt;
  std::optional<EventDocument> document = read_event_for_relay(std::move(input));
  if (!document) return std::nullopt;
  std::string event_name = resolve_event_name(document->tree, arguments);
  std::string_view provider = resolve_agent_provider(arguments);
  enrich_event(document->tree, event_name, provider);
  clip_long_strings(document->tree);
  RelayJob job;
  job.wait_for_reply = awaits_decision(event_name, provider);
  // The document is gone after this; its encoded text lives on in the line's
  // pieces until the worker has sent them.
  job.event_line = take_event_line(std::move(*document));
  return job;
}

void strip_byte_order_mark(ByteBuffer& input) {
  if (input.size >= 3 && input.view().substr(0, 3) == "\xEF\xBB\xBF") input.drop_front(3);
}

std::optional<ByteBuffer> read_event_input() {
  std::optional<ByteBuffer> input = read_standard_input();
  if (input) strip_byte_order_mark(*input);
  return input;
}

std::string resolve_event_name(JsonDocument& document, const HookArguments& arguments) {
  const JsonValue* name = document_find(document, HOOK_EVENT_NAME);
  if (name != nullptr && name->is_string() && name->size() > 0) return std::string(name->text());
  return arguments.empty() ? std::string() : arguments[0];
}

std::string_view resolve_agent_provider(const HookArguments& arguments) {
  return arguments.size() >= 2 && arguments[1] == AGENT_CODEX ? AGENT_CODEX : AGENT_CLAUDE;
}

void run_hook(const HookArguments& arguments) {
  prepare_process();
  try {
    relay_and_decide(arguments);
  } catch (...) {
    // Out of memory (the only thing that throws): end quietly like every other failure.
  }
  end_run();
}

}  // namespace quillvane
