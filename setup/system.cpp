// The part of quillvane-setup's operating-system layer that is the same on
// every platform, built on the per-platform calls of system.h.

#include "setup/system.h"

namespace quillvane {

bool changed_since(const std::string& path, const FileText* expected) {
  if (expected == nullptr) return false;
  FileText now = read_regular_file(path);
  return now.exists != expected->exists || !now.error.empty() ||
         (now.exists && (!(now.identity == expected->identity) || now.text != expected->text));
}

}  // namespace quillvane
