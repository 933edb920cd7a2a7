#include "listen/listen.h"

int main(int argc, char** argv) {
  return quillvane::run_listener(std::vector<std::string>(argv + 1, argv + argc));
}
