// Peer: nlohmann::json parse and compact dump of standard input. Its objects
// are std::maps, so the keys come out sorted by bytes.

#include <nlohmann/json.hpp>

#include <string>

#include "read_stdin.h"

int main() {
  StdinBytes input = read_stdin(0);
  nlohmann::json document = nlohmann::json::parse(input.data, input.data + input.size, nullptr,
                                                  /*allow_exceptions=*/false);
  if (document.is_discarded()) {
    std::fputs("parse error\n", stderr);
    return 1;
  }
  std::string out = document.dump();
  out.push_back('\n');
  write_stdout(out.data(), out.size());
  return 0;
}
