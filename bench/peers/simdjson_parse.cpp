// Peer: simdjson's DOM parse of standard input and nothing else; the ceiling
// for reading. Prints the number of top-level members so the parse is used.

#include <simdjson.h>

#include <cstdio>

#include "read_stdin.h"

int main() {
  StdinBytes input = read_stdin(simdjson::SIMDJSON_PADDING);
  simdjson::dom::parser parser;
  simdjson::dom::object root;
  auto error = parser.parse(input.data, input.size, false).get(root);
  if (error) {
    std::fprintf(stderr, "parse error: %s\n", simdjson::error_message(error));
    return 1;
  }
  std::printf("%zu\n", root.size());
  return 0;
}
