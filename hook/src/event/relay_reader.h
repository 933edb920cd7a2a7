#pragma once
// The relay's reader of the agent's event.

#include <optional>

#include "base/bytes.h"
#include "json/json.h"

namespace quillvane {

// The same input rules as parse_event_document and, after enrichment and
// clip_long_strings, the same event line, at a fraction of the memory and
// time. Top-level members enrichment drops (DROPPED_MEMBERS in
// relay_rules.h) are left out: their values are checked by every input rule,
// but nothing of them is kept or converted. Every array or object inside the
// top-level object is written straight to its final text (keys sorted,
// strings clipped) as it is read and held as an Encoded value; the top-level
// members stay plain values for enrich_event, with their strings copied out
// (at most KEPT_FOR_CLIPPING bytes kept). Input bytes already read are given
// back to the system as reading goes on, and the input is released before
// this returns.
std::optional<EventDocument> read_event_for_relay(ByteBuffer input);

}  // namespace quillvane
