#pragma once
// Sets up the relay's own environment and directory for in-process tests.

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace quillvane::testing {

// Sets (value) or removes (nullopt) a variable of the running process.
void set_environment(const std::string& name, const std::optional<std::string>& value);

// Sets a variable to a value that is not valid Unicode (Linux: bytes that are
// not UTF-8; Windows: an unpaired surrogate).
void set_environment_not_unicode(const std::string& name);

// Restores every variable a test touched when it goes out of scope.
struct EnvironmentGuard {
  explicit EnvironmentGuard(std::initializer_list<const char*> names);
  ~EnvironmentGuard();
  EnvironmentGuard(const EnvironmentGuard&) = delete;
  EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;

 private:
  struct Saved {
    std::string name;
    std::optional<std::string> value;
  };
  std::vector<Saved> saved_;
};

}  // namespace quillvane::testing
