#pragma once
// Whether Codex trusts the relay's hooks. Codex runs a hook of a hooks.json
// only once a person reviewed it in /hooks, which records in the user's
// config.toml, per hook:
//
//   [hooks.state."<hooks.json path>:<event label>:<group>:<handler>"]
//   trusted_hash = "sha256:<hex>"
//   enabled = false          (a hook turned off in /hooks)
//
// the path being the real one (links resolved), the event label the event's
// name in snake case (pre_tool_use), the two numbers the hook's place in the
// event's list of groups and in its group. A hook whose hash differs from the
// recorded one counts as changed and does not run either. (Checked against
// Codex 0.177.4's own answer to `codex app-server` hooks/list: keys, hashes,
// timeouts and enabled state.)

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/hook_command.h"

namespace quillvane {

// The hex SHA-256 of `data` (FIPS 180-4), lower case.
std::string sha256_hex(std::string_view data);

// PreToolUse -> pre_tool_use.
std::string codex_event_label(std::string_view event);

std::string codex_hook_key(std::string_view hooks_path, std::string_view event, size_t group,
                           size_t handler);

// One command hook as Codex hashes it.
struct CodexHook {
  std::string event;
  std::optional<std::string> matcher;
  std::string command;
  std::optional<double> timeout;       // seconds as written; see codex_hook_timeout
  std::optional<std::string> message;  // statusMessage
  bool async = false;
};

// The timeout Codex gives a hook, in whole seconds: 600 when unset, at least
// 1; SessionEnd and Interrupt (which run while Codex stops) 1 when unset and
// at most 3.
long long codex_hook_timeout(std::string_view event, std::optional<double> timeout);

// "sha256:<hex>" of the hook's identity: the event label, the matcher (for
// the events that take one) and the handler with its timeout, as compact
// JSON with the keys sorted at every depth.
std::string codex_hook_hash(const CodexHook& hook);

// What a config.toml says about hooks, read as TOML 1.0 (as Codex reads it).
struct CodexTrustEntry {
  std::string key;
  std::optional<std::string> trusted_hash;
  std::optional<bool> enabled;
};
struct CodexConfig {
  // "line L, column C: what" when the text is not valid TOML (Codex then
  // refuses the whole file); empty when it is.
  std::string error;
  // The error is valid TOML with a value Codex will not take (another type
  // where it reads trust, the feature switch or projects): it refuses that too.
  bool wrong_value = false;
  std::vector<CodexTrustEntry> entries;  // the tables of hooks.state
  // The setting that turns every hook off ("[features] hooks = false"), or empty.
  std::string hooks_off;
  // The folders of [projects."<folder>"] with trust_level = "trusted".
  std::vector<std::string> trusted_projects;
};
CodexConfig read_codex_config(std::string_view config_toml);

// What check says of the relay's hooks in one hooks.json.
struct CodexTrustFinding {
  bool ok = false;
  std::string text;   // one line, without the "Codex: " title
  bool note = false;  // says how it was found: neither ok nor a failure
};
// `hooks_text` is the hooks.json at `hooks_path` (the path Codex uses in its
// keys: absolute, links resolved), `config_text` the config.toml at
// `config_path` (empty when it does not exist); the relay's hooks are told by
// the rules of Codex's shell on `platform`. `project` is the project folder
// (as Codex names it) when the hooks are a project's, else empty.
std::vector<CodexTrustFinding> check_codex_trust(
    std::string_view hooks_text, std::string_view hooks_path, std::string_view config_text,
    std::string_view config_path, HookPlatform platform, std::string_view project = {});

// One hook as Codex itself reports it (`codex app-server`, hooks/list).
struct CodexReportedHook {
  std::string key;
  std::string trust_status;  // "trusted", "untrusted", "modified" or "managed"
  bool enabled = true;
  std::string current_hash;
};

// The hooks of a hooks/list answer (one JSON-RPC line); absent when the line
// is not such an answer.
std::optional<std::vector<CodexReportedHook>> codex_reported_hooks(std::string_view answer);

// What check says from Codex's own view of the relay's hooks in one
// hooks.json: trusted and on, or which ones it skips and why. `codex` names
// the program that answered, with its version.
std::vector<CodexTrustFinding> check_codex_reported(std::string_view hooks_text,
                                                    std::string_view hooks_path,
                                                    std::string_view config_path,
                                                    const std::vector<CodexReportedHook>& reported,
                                                    std::string_view codex, HookPlatform platform);

// Codex's own answer to hooks/list for the working folder `folder`, from the
// `codex` on PATH when its version is one this program was checked with.
struct CodexView {
  std::string codex;                  // its path; empty when there is none
  std::string version;                // "0.177.4"
  std::optional<std::string> answer;  // the answer's JSON-RPC line
  std::string why_not;                // when there is no answer: why, in a few words
};
CodexView codex_own_view(const std::string& folder);

// The person's hooks of a Codex hooks.json that an edit from `before` to
// `after` moved to another place (event, group, handler): Codex keys trust
// by that place, so each one moved needs trust again. One line each, naming
// the event and both places. Empty when none moved (or the files cannot be
// compared).
std::vector<std::string> codex_moved_hooks(std::string_view before, std::string_view after,
                                           HookPlatform platform);

// Where Codex keeps config.toml: CODEX_HOME when set, else ~/.codex.
std::optional<std::string> codex_config_path();

// The path Codex uses for `path` in its keys: links resolved (Linux); the
// path as given where it cannot be resolved, and on Windows.
std::string codex_key_path(const std::string& path);

// What check says of Codex's trust: Codex's own view (codex_own_view) where
// it answers, else check_codex_trust with the user's config.toml, read from
// codex_config_path(), and a line saying it was computed and why; a finding
// that fails when config.toml cannot be read. `project` as given to --project.
// Without `ask_codex`, only computed (install says this much after writing).
std::vector<CodexTrustFinding> codex_trust_findings(std::string_view hooks_text,
                                                    std::string_view hooks_path,
                                                    const std::optional<std::string>& project,
                                                    bool ask_codex = true);

// The words `install codex` and `check` end with while Codex does not run the hooks yet.
inline constexpr std::string_view CODEX_NOT_TRUSTED =
    "installed but not yet trusted: open /hooks in Codex and trust them";

}  // namespace quillvane
