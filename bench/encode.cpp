// bench_encode: prints the event line the relay would send for the event on
// standard input, so the line can be checked byte for byte while the relay's
// code is made faster. Same steps as the relay, with a fixed environment:
// read, parse, enrich as Claude Code's PostToolUse, clip, encode.
//
// The directory and the five terminal variables that enrichment reads are set
// here, so the line depends on the input bytes alone. Exits 1 when the relay's
// reader refuses the input (the relay would send nothing).

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <type_traits>
#include <utility>

#include "event/enrich.h"
#include "event/json.h"
#include "main/run.h"

namespace {

using quillvane::ByteBuffer;
using quillvane::EventDocument;

// The relay may tell the reader to keep no more of a string than the clip can
// use; when the reader offers that, the line is made both ways and must agree.
// Returns false when the reader has no such option.
template <typename Parse>
bool parse_keeping_clip(Parse parse, ByteBuffer input, std::optional<EventDocument>& out) {
  if constexpr (std::is_invocable_v<Parse, ByteBuffer, size_t>) {
    out = parse(std::move(input), quillvane::MAX_TEXT_BYTES + 1);
    return true;
  } else {
    return false;
  }
}

ByteBuffer event_line(EventDocument document) {
  quillvane::enrich_event(document, "PostToolUse", "claude");
  quillvane::clip_long_strings(document);
  return quillvane::encode_event_line(document);
}

}  // namespace

int main() {
  if (chdir("/") != 0) return 2;
  setenv("TERM_PROGRAM", "vscode", 1);
  setenv("WT_SESSION", "0b4c2f1e-7d3a-4e59-9a61-2c8d5e7f9a10", 1);
  setenv("TERM_SESSION_ID", "w0t1p0:5B1C9A2E-4D3F-4A6B-8C7D-9E0F1A2B3C4D", 1);
  setenv("VSCODE_PID", "4242", 1);
  setenv("CLAUDE_CODE_SSE_PORT", "51234", 1);

  std::optional<ByteBuffer> input = quillvane::read_event_input();
  if (!input) return 2;
  ByteBuffer copy(input->view());

  std::optional<EventDocument> document = quillvane::parse_event_document(std::move(*input));
  if (!document) {
    std::fputs("bench_encode: the relay's reader refused the input\n", stderr);
    return 1;
  }
  ByteBuffer line = event_line(std::move(*document));

  std::optional<EventDocument> kept;
  if (parse_keeping_clip(&quillvane::parse_event_document, std::move(copy), kept)) {
    if (!kept || event_line(std::move(*kept)).view() != line.view()) {
      std::fputs("bench_encode: reading with the clip limit changes the line\n", stderr);
      return 1;
    }
  }
  return std::fwrite(line.data, 1, line.size, stdout) == line.size ? 0 : 2;
}
