#pragma once

#include <optional>

#include "base/bytes.h"
#include "event/event_document.h"

namespace quillvane {

// The relay's reader: the JSON grammar (json_grammar.h) with the relay's
// sink, which applies the event line's rules (event/line_rules.h) as it reads.
// The same input rules as parse_json_object and, after enrichment and
// clip_long_strings, the same event line, at a fraction of the memory and
// time:
// - top-level members enrichment drops (DROPPED_MEMBERS) are left out: their
//   values are checked by every input rule, numbers a block at a time where
//   they are compact, but nothing of them is kept or converted;
// - every array or object inside the top-level object is written straight
//   to its final text as it is read (keys sorted, later duplicates winning;
//   strings clipped as they are copied, never decoded first; numbers as
//   write_number_literal gives them) and held as an ENCODED_VALUE;
// - the top-level members stay plain values for enrich_event, their keys and
//   strings decoded and copied into the document's arena (at most
//   KEPT_FOR_CLIPPING bytes of a string), as the input does not outlive the
//   reading: bytes already read are given back to the system as reading goes
//   on, and the input is released before this returns.
std::optional<EventDocument> read_event_for_relay(ByteBuffer input);

}  // namespace quillvane
