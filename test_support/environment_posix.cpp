#include <cstdlib>

#include "test_support/environment.h"

namespace quillvane::testing {
namespace {

std::optional<std::string> current_value(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

void set_environment(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

void set_environment_not_unicode(const std::string& name) {
  setenv(name.c_str(), "ab\xFF\xFE", 1);
}

EnvironmentGuard::EnvironmentGuard(std::initializer_list<const char*> names) {
  for (const char* name : names) saved_.push_back({name, current_value(name)});
}

EnvironmentGuard::~EnvironmentGuard() {
  for (const Saved& s : saved_) set_environment(s.name, s.value);
}

}  // namespace quillvane::testing
