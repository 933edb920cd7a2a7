#pragma once
// One run of the relay: read the event, reshape it, hand it to the worker,
// wait a bounded time for the outcome, print a decision, exit 0. The wait's
// deadline (DELIVERY_WAIT, or DECISION_WAIT for an awaited decision: see
// event/waits.h) also bounds the decision's write.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "event/event_contract.h"
#include "event/event_document.h"
#include "event/waits.h"
#include "pipe/relay.h"

namespace quillvane {

inline constexpr size_t WORKER_STACK_BYTES = 2 * 1024 * 1024;
inline constexpr size_t WATCHDOG_STACK_BYTES = 64 * 1024;

// Arguments after the program name, as UTF-8.
using HookArguments = std::vector<std::string>;

// Never returns: every path ends in a process exit with status 0.
[[noreturn]] void run_hook(const HookArguments& arguments);

// All of standard input with one leading UTF-8 byte order mark removed;
// absent on a read error. Empty input is returned as an empty buffer.
std::optional<ByteBuffer> read_event_input();

// Parses, reshapes and encodes the event (input without its byte order mark):
// the job for the worker, without its sender. Absent when nothing is to be
// sent (empty input, not a JSON object).
std::optional<RelayJob> prepare_relay_job(ByteBuffer input, const HookArguments& arguments);

// Removes one leading EF BB BF, when the input starts with it.
void strip_byte_order_mark(ByteBuffer& input);

std::string resolve_event_name(JsonDocument& document, const HookArguments& arguments);
std::string_view resolve_agent_provider(const HookArguments& arguments);

}  // namespace quillvane
