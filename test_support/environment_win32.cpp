#include <windows.h>

#include "platform/unicode_win32.h"
#include "test_support/environment.h"

namespace quillvane::testing {
namespace {

std::optional<std::string> current_value(const std::string& name) {
  std::wstring wide_name = utf16_from_utf8(name);
  DWORD needed = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (needed == 0) return std::nullopt;
  std::wstring value(needed, L'\0');
  DWORD written = GetEnvironmentVariableW(wide_name.c_str(), value.data(), needed);
  value.resize(written);
  return utf8_from_utf16_lossy(value);
}

}  // namespace

void set_environment(const std::string& name, const std::optional<std::string>& value) {
  std::wstring wide_name = utf16_from_utf8(name);
  if (value) {
    SetEnvironmentVariableW(wide_name.c_str(), utf16_from_utf8(*value).c_str());
  } else {
    SetEnvironmentVariableW(wide_name.c_str(), nullptr);
  }
}

void set_environment_not_unicode(const std::string& name) {
  const wchar_t lone_surrogate[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
  SetEnvironmentVariableW(utf16_from_utf8(name).c_str(), lone_surrogate);
}

EnvironmentGuard::EnvironmentGuard(std::initializer_list<const char*> names) {
  for (const char* name : names) saved_.push_back({name, current_value(name)});
}

EnvironmentGuard::~EnvironmentGuard() {
  for (const Saved& s : saved_) set_environment(s.name, s.value);
}

}  // namespace quillvane::testing
