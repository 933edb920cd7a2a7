// bench_encode: prints the event line the relay would send for the event on
// standard input, so the line can be checked byte for byte while the relay's
// code is made faster. Same steps as the relay, with a fixed environment:
// the relay's own shaping (argument 1 "PostToolUse", Claude Code), checked
// against the whole-document steps: parse, enrich, clip, encode.
//
// The directory and the five terminal variables that enrichment reads are set
// here, so the line depends on the input bytes alone. Exits 1 when the relay's
// reader refuses the input (the relay would send nothing).

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "event/clip.h"
#include "event/enrich.h"
#include "json/json.h"
#include "main/run.h"

namespace {

using quillvane::ByteBuffer;
using quillvane::JsonDocument;

// The same rules applied to the whole document, step by step: what the
// relay's own reader must agree with.
std::optional<ByteBuffer> reference_line(ByteBuffer input,
                                         const quillvane::HookArguments& arguments) {
  std::optional<JsonDocument> document = quillvane::parse_json_object(std::move(input));
  if (!document) return std::nullopt;
  std::string name = quillvane::resolve_event_name(*document, arguments);
  quillvane::enrich_event(*document, name, quillvane::resolve_agent_provider(arguments));
  quillvane::clip_long_strings(*document);
  return quillvane::encode_json_line(*document);
}

}  // namespace

int main() {
  if (chdir("/") != 0) return 2;
  setenv("TERM_PROGRAM", "vscode", 1);
  setenv("WT_SESSION", "0b4c2f1e-7d3a-4e59-9a61-2c8d5e7f9a10", 1);
  setenv("TERM_SESSION_ID", "w0t1p0:5B1C9A2E-4D3F-4A6B-8C7D-9E0F1A2B3C4D", 1);
  setenv("VSCODE_PID", "4242", 1);
  setenv("CLAUDE_CODE_SSE_PORT", "51234", 1);
  const quillvane::HookArguments arguments{"PostToolUse"};

  std::optional<ByteBuffer> input = quillvane::read_event_input();
  if (!input) return 2;
  std::optional<ByteBuffer> reference = reference_line(ByteBuffer(input->view()), arguments);
  std::optional<quillvane::RelayJob> job =
      quillvane::prepare_relay_job(std::move(*input), arguments);
  if (!job || !reference) {
    std::fputs(job || reference ? "bench_encode: the relay's reader disagrees on the input\n"
                                : "bench_encode: the relay's reader refused the input\n",
               stderr);
    return 1;
  }
  const ByteBuffer line = quillvane::joined_line(job->event_line);
  if (line.view() != reference->view()) {
    std::fputs("bench_encode: the relay's line differs from the whole-document line\n", stderr);
    return 1;
  }
  return std::fwrite(line.data, 1, line.size, stdout) == line.size ? 0 : 2;
}
