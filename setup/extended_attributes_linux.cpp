// Extended attributes through Linux's f*xattr calls.

#include "setup/extended_attributes.h"

#include <errno.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace quillvane {

namespace {

std::string error_text(int error) {
  return std::strerror(error);
}

// The names of the extended attributes of an open file (ACLs included:
// system.posix_acl_access); empty where the file system has none.
std::optional<std::vector<std::string>> attribute_names(int fd) {
  std::vector<char> names;
  for (;;) {
    ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0) {
      if (errno == ENOTSUP) return std::vector<std::string>();
      return std::nullopt;
    }
    names.resize(static_cast<size_t>(size));
    size = ::flistxattr(fd, names.data(), names.size());
    if (size < 0 && errno == ERANGE) continue;  // one was added meanwhile
    if (size < 0) return std::nullopt;
    names.resize(static_cast<size_t>(size));
    break;
  }
  std::vector<std::string> out;
  for (size_t at = 0; at < names.size();) {
    std::string name(names.data() + at);
    at += name.size() + 1;
    if (!name.empty()) out.push_back(std::move(name));
  }
  return out;
}

std::optional<std::string> attribute_value(int fd, const std::string& name) {
  for (;;) {
    ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
    if (size < 0) return std::nullopt;
    std::string value(static_cast<size_t>(size), '\0');
    size = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
    if (size < 0 && errno == ERANGE) continue;
    if (size < 0) return std::nullopt;
    value.resize(static_cast<size_t>(size));
    return value;
  }
}

}  // namespace

std::string copy_extended_attributes(int from, int to) {
  std::optional<std::vector<std::string>> wanted = attribute_names(from);
  std::optional<std::vector<std::string>> present = attribute_names(to);
  if (!wanted || !present) return "cannot read its extended attributes (" + error_text(errno) + ")";
  // A default ACL of the folder gives a new file an ACL the original may not have.
  for (const std::string& name : *present) {
    if (std::find(wanted->begin(), wanted->end(), name) == wanted->end() &&
        ::fremovexattr(to, name.c_str()) != 0)
      return "cannot remove the attribute " + name + " (" + error_text(errno) + ")";
  }
  for (const std::string& name : *wanted) {
    std::optional<std::string> value = attribute_value(from, name);
    if (!value) return "cannot read the attribute " + name + " (" + error_text(errno) + ")";
    if (attribute_value(to, name) == value) continue;
    if (::fsetxattr(to, name.c_str(), value->data(), value->size(), 0) != 0) {
      return "cannot give it the " +
             std::string(name == "system.posix_acl_access" ? "ACL" : "attribute " + name) + " (" +
             error_text(errno) + ")";
    }
  }
  return "";
}

}  // namespace quillvane
