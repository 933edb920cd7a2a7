// The exchange over the endpoint that is the same on every platform: the
// reply read over the platform's read_from_app.

#include "pipe/pipe.h"

#include <algorithm>
#include <cstring>

namespace quillvane {

std::optional<std::string> read_reply_line(const AppPipe& pipe) {
  std::string reply;
  char chunk[REPLY_CHUNK_BYTES];
  for (;;) {
    // Never past the limit: what is beyond it is not read at all.
    size_t wanted = std::min(sizeof(chunk), MAX_REPLY_BYTES - reply.size());
    if (wanted == 0) return std::nullopt;
    size_t count = read_from_app(pipe, chunk, wanted);
    if (count == 0) break;
    reply.append(chunk, count);
    // Earlier chunks held no LF, so looking at this one is enough.
    if (std::memchr(chunk, '\n', count) != nullptr) break;
  }
  return reply;
}

}  // namespace quillvane
