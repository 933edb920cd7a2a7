// Fuzz target: arbitrary config.toml text -> what check says of Codex's trust
// in the relay's hooks.
//
// Codex refuses a config.toml that is not valid TOML (or gives a value of
// another type where trust is read), so check must then say
// FAIL, one line naming line and column, and nothing else; text that is not
// valid UTF-8 (checked by the reference, apart from the parser) is never valid
// TOML. For valid text each of the relay's hooks is reported exactly once: as
// trusted (one ok line, and then every hook has a trust table whose hash is
// the one computed), or among the lines that fail. Memory is bounded by the
// run's -rss_limit_mb.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "agents/hook_command.h"
#include "reference.h"
#include "setup/codex_trust.h"

using namespace quillvane;

namespace {

const std::string RELAY = "/opt/Quill Vane's/quillvane-hook";
const std::string HOOKS_PATH = "/home/a/.codex/hooks.json";
const std::string CONFIG_PATH = "/home/a/.codex/config.toml";

[[noreturn]] void fail(const char* what, std::string_view input, const std::string& said) {
  std::fprintf(stderr, "\n*** fuzz_codex_trust property violated: %s\n", what);
  std::fprintf(stderr, "input (%zu bytes): %.*s\ncheck said: %s\n", input.size(),
               static_cast<int>(input.size() < 400 ? input.size() : 400), input.data(),
               said.c_str());
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view toml(reinterpret_cast<const char*>(data), size);
  static const std::string hooks = hook_config_text(HookAgent::Codex, HookPlatform::Posix, RELAY);
  const CodexConfig config = read_codex_config(toml);
  const std::vector<CodexTrustFinding> findings =
      check_codex_trust(hooks, HOOKS_PATH, toml, CONFIG_PATH, HookPlatform::Posix);
  std::string said;
  size_t ok_lines = 0;
  for (const CodexTrustFinding& finding : findings) {
    said += (finding.ok ? "ok: " : "FAIL: ") + finding.text + "\n";
    if (finding.ok) ++ok_lines;
    if (finding.text.find('\n') != std::string::npos) fail("a finding of two lines", toml, said);
  }
  if (!reference::is_valid_utf8(toml) && config.error.empty())
    fail("text that is not UTF-8 read as TOML", toml, said);
  if (!config.error.empty()) {
    if (config.error.rfind("line ", 0) != 0 || config.error.find(", column ") == std::string::npos)
      fail("a TOML error without line and column", toml, said);
    if (findings.size() != 1 || findings[0].ok ||
        findings[0].text.find(config.wrong_value ? "Codex refuses it" : "not valid TOML") ==
            std::string::npos)
      fail("invalid TOML not a single FAIL", toml, said);
    return 0;
  }
  if (findings.empty()) fail("nothing said of the relay's hooks", toml, said);
  if (ok_lines > 0) {
    if (findings.size() != 1) fail("ok beside a failure", toml, said);
    // Every hook trusted: each has its table with the computed hash, and is on.
    for (const HookEvent& event : hook_events(HookAgent::Codex)) {
      CodexHook hook;
      hook.event = std::string(event.name);
      if (event.tool) hook.matcher = "*";
      hook.command = hook_command(HookAgent::Codex, HookPlatform::Posix, RELAY, event.name);
      if (event.timeout_seconds) hook.timeout = event.timeout_seconds;
      const std::string key = codex_hook_key(HOOKS_PATH, event.name, 0, 0);
      bool trusted = false;
      for (const CodexTrustEntry& entry : config.entries) {
        if (entry.key == key)
          trusted = entry.trusted_hash == codex_hook_hash(hook) && entry.enabled != false;
      }
      if (!trusted) fail("ok for a hook without its trust", toml, said);
    }
    if (!config.hooks_off.empty()) fail("ok while hooks are off", toml, said);
  }
  return 0;
}
