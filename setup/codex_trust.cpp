#include "setup/codex_trust.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "agents/hook_command.h"
#include "base/utf8.h"
#include "platform/os.h"
#include "setup/settings_edit.h"
#include "setup/settings_json.h"
#include "setup/system.h"

// Failures as values, as everywhere here; only the parser is needed.
#define TOML_EXCEPTIONS 0
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>

namespace quillvane {

namespace {

constexpr std::array<uint32_t, 64> SHA256_K = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

uint32_t rotr(uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}

void sha256_block(std::array<uint32_t, 8>& h, const unsigned char* block) {
  std::array<uint32_t, 64> w{};
  for (int i = 0; i < 16; ++i) {
    w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 |
           uint32_t(block[4 * i + 2]) << 8 | uint32_t(block[4 * i + 3]);
  }
  for (int i = 16; i < 64; ++i) {
    uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
  for (int i = 0; i < 64; ++i) {
    uint32_t t1 =
        k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + SHA256_K[i] + w[i];
    uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    k = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += k;
}

// Codex keeps a matcher only for the events that use one.
bool event_takes_matcher(std::string_view event) {
  return event == "PreToolUse" || event == "PermissionRequest" || event == "PostToolUse" ||
         event == "SessionStart";
}

// The parser's words may quote the text, line ends and all: kept to one line.
std::string one_line(std::string_view text) {
  std::string out;
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      out += c;
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      out += escape;
    }
  }
  return out;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

}  // namespace

std::string sha256_hex(std::string_view data) {
  std::array<uint32_t, 8> h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  size_t whole = data.size() / 64 * 64;
  for (size_t at = 0; at < whole; at += 64) {
    sha256_block(h, reinterpret_cast<const unsigned char*>(data.data()) + at);
  }
  // The tail, the 0x80 byte, zeros, and the length in bits (big endian).
  std::array<unsigned char, 128> tail{};
  size_t rest = data.size() % 64;
  for (size_t i = 0; i < rest; ++i) tail[i] = static_cast<unsigned char>(data[whole + i]);
  tail[rest] = 0x80;
  size_t blocks = rest + 9 <= 64 ? 1 : 2;
  uint64_t bits = uint64_t(data.size()) * 8;
  for (int i = 0; i < 8; ++i)
    tail[blocks * 64 - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
  for (size_t b = 0; b < blocks; ++b) sha256_block(h, tail.data() + 64 * b);
  std::string out;
  char digits[9];
  for (uint32_t word : h) {
    std::snprintf(digits, sizeof digits, "%08x", word);
    out += digits;
  }
  return out;
}

std::string codex_event_label(std::string_view event) {
  std::string out;
  for (size_t i = 0; i < event.size(); ++i) {
    char c = event[i];
    if (c >= 'A' && c <= 'Z') {
      if (i > 0) out += '_';
      out += char(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

std::string codex_hook_key(std::string_view hooks_path, std::string_view event, size_t group,
                           size_t handler) {
  return std::string(hooks_path) + ":" + codex_event_label(event) + ":" + std::to_string(group) +
         ":" + std::to_string(handler);
}

std::string codex_hook_hash(const CodexHook& hook) {
  // Codex normalises the handler (its timeout as it applies it), drops absent
  // fields, and hashes the JSON with its keys in byte order.
  const long long timeout = codex_hook_timeout(hook.event, hook.timeout);
  // Codex's serializer escapes strings as write_json_string does: quotes,
  // backslashes and control characters, the short forms where JSON has them.
  std::string json = "{\"event_name\":" + json_quoted(codex_event_label(hook.event));
  json += ",\"hooks\":[{\"async\":";
  json += hook.async ? "true" : "false";
  json += ",\"command\":" + json_quoted(hook.command);
  if (hook.message) {
    json += ",\"statusMessage\":" + json_quoted(*hook.message);
  }
  json += ",\"timeout\":" + std::to_string(timeout) + ",\"type\":\"command\"}]";
  if (hook.matcher && event_takes_matcher(hook.event)) {
    json += ",\"matcher\":" + json_quoted(*hook.matcher);
  }
  json += "}";
  return "sha256:" + sha256_hex(json);
}

long long codex_hook_timeout(std::string_view event, std::optional<double> timeout) {
  // Codex stops waiting for these soon: it is ending the session or the turn.
  const bool ending = event == "SessionEnd" || event == "Interrupt";
  if (!timeout) return ending ? 1 : 600;
  // (Above any cap, and NaN: the cap, or the largest whole number.)
  const double cap = ending ? 3 : 9.0e18;
  if (!(*timeout < cap)) return static_cast<long long>(cap);
  return *timeout < 1 ? 1 : static_cast<long long>(*timeout);
}

CodexConfig read_codex_config(std::string_view config_toml) {
  CodexConfig config;
  toml::parse_result parsed = toml::parse(config_toml);
  if (!parsed) {
    const toml::parse_error& error = parsed.error();
    config.error = "line " + std::to_string(error.source().begin.line) + ", column " +
                   std::to_string(error.source().begin.column) + ": " +
                   one_line(error.description());
    return config;
  }
  const toml::table& top = parsed.table();
  // Codex refuses to load the file when a value it reads here has another
  // type (or a trust level it does not know): the first such one, by place.
  auto refused = [&config](const toml::node& node, const char* wanted) {
    if (!config.error.empty()) return;
    config.error = "line " + std::to_string(node.source().begin.line) + ", column " +
                   std::to_string(node.source().begin.column) + ": " + wanted;
  };
  // `table[key]` when it is a table; absent (and refused when it is another value) else.
  auto table_at = [&refused](const toml::table& table, std::string_view key,
                             const char* wanted) -> const toml::table* {
    const toml::node* node = table.get(key);
    if (node != nullptr && !node->is_table()) refused(*node, wanted);
    return node != nullptr ? node->as_table() : nullptr;
  };
  const toml::table* hooks = table_at(top, "hooks", "hooks is not a table");
  if (const toml::table* state =
          hooks != nullptr ? table_at(*hooks, "state", "hooks.state is not a table") : nullptr) {
    for (const auto& [key, value] : *state) {
      const toml::table* entry = value.as_table();
      if (entry == nullptr) {
        refused(value, "a hooks.state entry is not a table");
        continue;
      }
      CodexTrustEntry found;
      found.key = std::string(key.str());
      if (const toml::node* hash = entry->get("trusted_hash")) {
        if (std::optional<std::string_view> text = hash->value<std::string_view>())
          found.trusted_hash = std::string(*text);
        else
          refused(*hash, "trusted_hash is not a string");
      }
      if (const toml::node* enabled = entry->get("enabled")) {
        if (const toml::value<bool>* on = enabled->as_boolean())
          found.enabled = on->get();
        else
          refused(*enabled, "enabled is not true or false");
      }
      config.entries.push_back(std::move(found));
    }
  }
  // The feature's current name, and the older one Codex still reads.
  if (const toml::table* features = table_at(top, "features", "features is not a table")) {
    bool decided = false;  // the first name given decides
    for (const char* name : {"hooks", "codex_hooks"}) {
      const toml::node* node = features->get(name);
      if (node == nullptr) continue;
      const toml::value<bool>* on = node->as_boolean();
      if (on == nullptr) {
        refused(*node, "a feature switch is not true or false");
      } else if (!decided && !on->get()) {
        config.hooks_off = std::string("[features] ") + name + " = false";
      }
      decided = true;
    }
  }
  if (const toml::table* projects = table_at(top, "projects", "projects is not a table")) {
    for (const auto& [folder, value] : *projects) {
      const toml::table* project = value.as_table();
      if (project == nullptr) {
        refused(value, "a projects entry is not a table");
        continue;
      }
      const toml::node* level = project->get("trust_level");
      if (level == nullptr) continue;
      std::optional<std::string_view> text = level->value<std::string_view>();
      if (text != std::optional<std::string_view>("trusted") &&
          text != std::optional<std::string_view>("untrusted")) {
        refused(*level, "trust_level is neither \"trusted\" nor \"untrusted\"");
      } else if (*text == "trusted") {
        config.trusted_projects.emplace_back(folder.str());
      }
    }
  }
  // Nothing of a file Codex refuses counts.
  if (!config.error.empty()) config = CodexConfig{config.error, true, {}, "", {}};
  return config;
}

namespace {

// One of the relay's hooks in a hooks.json, as Codex keys and hashes it.
struct RelayCodexHook {
  std::string event;
  std::string key;
  CodexHook hook;
  std::string bad_timeout;  // a timeout that is not a whole number, as written; else empty
};

// The relay's hooks of a hooks.json (told by the rules of Codex's shell on
// `platform`); absent when the file has no readable "hooks" object.
std::optional<std::vector<RelayCodexHook>> relay_codex_hooks(std::string_view hooks_text,
                                                             std::string_view hooks_path,
                                                             HookPlatform platform) {
  const SpanRead read = read_json_spans(hooks_text);
  const SpanValue& document = read.value;
  if (!read.error.empty() || document.kind != SpanKind::Object) return std::nullopt;
  // Codex reads the last of a name written twice.
  const SpanValue* hooks = last_member(document, "hooks", SpanKind::Object);
  if (hooks == nullptr) return std::nullopt;
  const HookShell shell = hook_shell(HookAgent::Codex, platform);
  std::vector<RelayCodexHook> out;
  for (const SpanMember& event : hooks->members) {
    const SpanValue& groups = event.value;
    if (groups.kind != SpanKind::Array) continue;
    for (size_t i = 0; i < groups.items.size(); ++i) {
      const SpanValue& group = groups.items[i];
      if (group.kind != SpanKind::Object) continue;
      const SpanValue* handlers = last_member(group, "hooks", SpanKind::Array);
      if (handlers == nullptr) continue;
      for (size_t j = 0; j < handlers->items.size(); ++j) {
        const SpanValue& handler = handlers->items[j];
        if (handler.kind != SpanKind::Object) continue;
        const SpanValue* type = last_member(handler, "type", SpanKind::String);
        const SpanValue* command = last_member(handler, "command", SpanKind::String);
        if (type == nullptr || type->string != "command" || command == nullptr) continue;
        std::optional<std::string> program = command_program(command->string, shell);
        if (!program || !is_relay_program(*program)) continue;
        RelayCodexHook found;
        found.event = event.key;
        found.key = codex_hook_key(hooks_path, event.key, i, j);
        found.hook.event = event.key;
        found.hook.command = command->string;
        if (const SpanValue* matcher = last_member(group, "matcher", SpanKind::String))
          found.hook.matcher = matcher->string;
        if (const SpanValue* timeout = last_member(handler, "timeout", SpanKind::Number)) {
          const std::string text(hooks_text.substr(timeout->begin, timeout->end - timeout->begin));
          // Codex reads a timeout as a whole number of seconds, and drops the
          // whole file when one is not.
          if (text.find_first_not_of("0123456789") != std::string::npos) {
            found.bad_timeout = text;
          } else {
            found.hook.timeout = std::strtod(text.c_str(), nullptr);
          }
        }
        if (const SpanValue* message = last_member(handler, "statusMessage", SpanKind::String))
          found.hook.message = message->string;
        if (last_member(handler, "async", SpanKind::True) != nullptr) found.hook.async = true;
        out.push_back(std::move(found));
      }
    }
  }
  return out;
}

// The lines both views end with: which hooks Codex skips, and why.
void add_trust_lines(std::vector<CodexTrustFinding>& findings, const std::string& hooks_file,
                     const std::string& config_file, const std::vector<std::string>& disabled,
                     const std::vector<std::string>& untrusted,
                     const std::vector<std::string>& changed) {
  if (!disabled.empty()) {
    findings.push_back({false, hooks_file + ": " + joined(disabled) +
                                   ": turned off in Codex's /hooks (enabled = false in " +
                                   config_file + "); turn them on there"});
  }
  if (!untrusted.empty()) {
    findings.push_back({false, hooks_file + ": " + joined(untrusted) + ": " +
                                   std::string(CODEX_NOT_TRUSTED) + " (no trust entry in " +
                                   config_file + ")"});
  }
  if (!changed.empty()) {
    findings.push_back({false, hooks_file + ": " + joined(changed) + ": " +
                                   std::string(CODEX_NOT_TRUSTED) + " (" + config_file +
                                   " trusts another command for them)"});
  }
}

}  // namespace

std::vector<CodexTrustFinding> check_codex_trust(std::string_view hooks_text,
                                                 std::string_view hooks_path,
                                                 std::string_view config_text,
                                                 std::string_view config_path,
                                                 HookPlatform platform, std::string_view project) {
  std::vector<CodexTrustFinding> findings;
  const std::string hooks_file(hooks_path), config_file(config_path);
  const std::optional<std::vector<RelayCodexHook>> relay =
      relay_codex_hooks(hooks_text, hooks_path, platform);
  if (!relay) {
    findings.push_back({false, hooks_file + ": cannot tell whether Codex trusts the hooks"});
    return findings;
  }
  const CodexConfig config = read_codex_config(config_text);
  if (!config.error.empty()) {
    // Codex will not start with such a file, so nothing it says counts.
    findings.push_back({false, config_file +
                                   (config.wrong_value ? ": Codex refuses it: "
                                                       : ": not valid TOML, Codex refuses it: ") +
                                   config.error});
    return findings;
  }
  if (relay->empty()) return findings;
  std::map<std::string, const CodexTrustEntry*> state;  // key -> its table
  for (const CodexTrustEntry& entry : config.entries) state[entry.key] = &entry;
  std::vector<std::string> untrusted, changed, disabled, unreadable;
  for (const RelayCodexHook& hook : *relay) {
    if (!hook.bad_timeout.empty()) {
      unreadable.push_back(hook.event + " (" + hook.bad_timeout + ")");
      continue;
    }
    auto found = state.find(hook.key);
    const CodexTrustEntry* entry = found == state.end() ? nullptr : found->second;
    if (entry != nullptr && entry->enabled == std::optional<bool>(false)) {
      disabled.push_back(hook.event);
    } else if (entry == nullptr || !entry->trusted_hash) {
      untrusted.push_back(hook.event);
    } else if (*entry->trusted_hash != codex_hook_hash(hook.hook)) {
      changed.push_back(hook.event);
    }
  }
  if (!config.hooks_off.empty()) {
    findings.push_back({false, config_file + ": " + config.hooks_off +
                                   " turns off every hook, the relay's too; remove it (or make "
                                   "it true)"});
  }
  if (!project.empty() && std::find(config.trusted_projects.begin(), config.trusted_projects.end(),
                                    project) == config.trusted_projects.end()) {
    findings.push_back({false, hooks_file + ": Codex loads no hooks of " + std::string(project) +
                                   " until you trust the project (no [projects.\"" +
                                   std::string(project) + "\"] trust_level = \"trusted\" in " +
                                   config_file + ")"});
  }
  if (!unreadable.empty()) {
    findings.push_back({false, hooks_file + ": " + joined(unreadable) +
                                   ": a timeout that is not a whole number of seconds; Codex "
                                   "ignores the whole file"});
  }
  add_trust_lines(findings, hooks_file, config_file, disabled, untrusted, changed);
  if (findings.empty()) {
    findings.push_back({true, config_file + ": the relay's " + std::to_string(relay->size()) +
                                  " hooks are trusted (computed as Codex does)"});
  }
  return findings;
}

std::optional<std::vector<CodexReportedHook>> codex_reported_hooks(std::string_view answer) {
  const SpanRead read = read_json_spans(answer);
  if (!read.error.empty() || read.value.kind != SpanKind::Object) return std::nullopt;
  const SpanValue* result = last_member(read.value, "result", SpanKind::Object);
  const SpanValue* data =
      result != nullptr ? last_member(*result, "data", SpanKind::Array) : nullptr;
  if (data == nullptr) return std::nullopt;
  std::vector<CodexReportedHook> out;
  for (const SpanValue& entry : data->items) {
    const SpanValue* hooks = last_member(entry, "hooks", SpanKind::Array);
    if (hooks == nullptr) continue;
    for (const SpanValue& hook : hooks->items) {
      const SpanValue* key = last_member(hook, "key", SpanKind::String);
      const SpanValue* trust = last_member(hook, "trustStatus", SpanKind::String);
      if (key == nullptr || trust == nullptr) continue;
      CodexReportedHook reported;
      reported.key = key->string;
      reported.trust_status = trust->string;
      reported.enabled = last_member(hook, "enabled", SpanKind::False) == nullptr;
      if (const SpanValue* hash = last_member(hook, "currentHash", SpanKind::String))
        reported.current_hash = hash->string;
      out.push_back(std::move(reported));
    }
  }
  return out;
}

std::vector<CodexTrustFinding> check_codex_reported(std::string_view hooks_text,
                                                    std::string_view hooks_path,
                                                    std::string_view config_path,
                                                    const std::vector<CodexReportedHook>& reported,
                                                    std::string_view codex, HookPlatform platform) {
  std::vector<CodexTrustFinding> findings;
  const std::string hooks_file(hooks_path), config_file(config_path);
  const std::optional<std::vector<RelayCodexHook>> relay =
      relay_codex_hooks(hooks_text, hooks_path, platform);
  if (!relay) {
    findings.push_back({false, hooks_file + ": cannot tell whether Codex trusts the hooks"});
    return findings;
  }
  if (relay->empty()) return findings;
  std::map<std::string, const CodexReportedHook*> listed;
  for (const CodexReportedHook& hook : reported) listed[hook.key] = &hook;
  std::vector<std::string> missing, untrusted, changed, disabled;
  for (const RelayCodexHook& hook : *relay) {
    auto found = listed.find(hook.key);
    if (found == listed.end()) {
      missing.push_back(hook.event);
    } else if (!found->second->enabled) {
      disabled.push_back(hook.event);
    } else if (found->second->trust_status == "modified") {
      changed.push_back(hook.event);
    } else if (found->second->trust_status != "trusted" &&
               found->second->trust_status != "managed") {
      untrusted.push_back(hook.event);
    }
  }
  const std::string said = " (" + std::string(codex) + " says so: app-server, hooks/list)";
  if (!missing.empty()) {
    findings.push_back({false, hooks_file + ": " + joined(missing) +
                                   ": Codex does not list them among its hooks; it does not run "
                                   "them" +
                                   said});
  }
  add_trust_lines(findings, hooks_file, config_file, disabled, untrusted, changed);
  if (findings.empty()) {
    findings.push_back({true, config_file + ": the relay's " + std::to_string(relay->size()) +
                                  " hooks are trusted and on" + said});
  }
  return findings;
}

namespace {

// A handler of the person's (not exactly one install writes) and its place.
struct PlacedHook {
  std::string event;
  size_t group = 0, handler = 0;
  std::string text;  // the handler's bytes, with the group's matcher
};

std::optional<std::vector<PlacedHook>> persons_hooks(std::string_view text, HookPlatform platform) {
  const SpanRead read = read_json_spans(text);
  if (!read.error.empty() || read.value.kind != SpanKind::Object) return std::nullopt;
  std::vector<const SpanMember*> named = members_named(read.value, "hooks");
  std::vector<PlacedHook> out;
  if (named.empty()) return out;
  if (named.back()->value.kind != SpanKind::Object) return std::nullopt;
  for (const SpanMember& event : named.back()->value.members) {
    if (event.value.kind != SpanKind::Array) continue;
    for (size_t g = 0; g < event.value.items.size(); ++g) {
      const SpanValue& group = event.value.items[g];
      if (group.kind != SpanKind::Object) continue;
      std::vector<const SpanMember*> handlers = members_named(group, "hooks");
      std::vector<const SpanMember*> matcher = members_named(group, "matcher");
      const std::string matcher_text =
          matcher.empty()
              ? ""
              : std::string(text.substr(matcher.back()->value.begin,
                                        matcher.back()->value.end - matcher.back()->value.begin));
      if (handlers.empty() || handlers.back()->value.kind != SpanKind::Array) continue;
      const std::vector<SpanValue>& items = handlers.back()->value.items;
      for (size_t h = 0; h < items.size(); ++h) {
        const SpanValue& handler = items[h];
        std::vector<const SpanMember*> command = handler.kind == SpanKind::Object
                                                     ? members_named(handler, "command")
                                                     : std::vector<const SpanMember*>{};
        if (!command.empty() && command.back()->value.kind == SpanKind::String &&
            is_exact_relay_command(command.back()->value.string, HookAgent::Codex, platform,
                                   event.key))
          continue;
        out.push_back({event.key, g, h,
                       matcher_text + "\n" +
                           std::string(text.substr(handler.begin, handler.end - handler.begin))});
      }
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> codex_moved_hooks(std::string_view before, std::string_view after,
                                           HookPlatform platform) {
  std::optional<std::vector<PlacedHook>> old_hooks = persons_hooks(before, platform);
  std::optional<std::vector<PlacedHook>> new_hooks = persons_hooks(after, platform);
  std::vector<std::string> moved;
  if (!old_hooks || !new_hooks || old_hooks->size() != new_hooks->size()) return moved;
  for (size_t i = 0; i < old_hooks->size(); ++i) {
    const PlacedHook& was = (*old_hooks)[i];
    const PlacedHook& now = (*new_hooks)[i];
    // The edit keeps the person's hooks in their order; anything else: no claim.
    if (was.event != now.event || was.text != now.text) return {};
    if (was.group == now.group && was.handler == now.handler) continue;
    moved.push_back(was.event + " hook " + std::to_string(was.group) + ":" +
                    std::to_string(was.handler) + " is now " + std::to_string(now.group) + ":" +
                    std::to_string(now.handler));
  }
  return moved;
}

std::optional<std::string> codex_config_path() {
  std::optional<std::string> base = read_environment_text("CODEX_HOME");
  if (!base || base->empty()) {
    std::optional<std::string> home = home_directory();
    if (!home) return std::nullopt;
    base = *home;
    if (base->back() != '/' && base->back() != PATH_SEPARATOR) *base += PATH_SEPARATOR;
    *base += ".codex";
  }
  if (base->back() != '/' && base->back() != PATH_SEPARATOR) *base += PATH_SEPARATOR;
  return *base + "config.toml";
}

std::vector<CodexTrustFinding> codex_trust_findings(std::string_view hooks_text,
                                                    std::string_view hooks_path,
                                                    const std::optional<std::string>& project,
                                                    bool ask_codex) {
  std::optional<std::string> config = codex_config_path();
  if (!config)
    return {{false, "cannot tell where Codex keeps config.toml (set HOME or CODEX_HOME)"}};
  FileText file = read_regular_file(*config);
  if (!file.error.empty()) return {{false, "cannot read " + *config + ": " + file.error}};
  const std::string key_path = codex_key_path(std::string(hooks_path));
  const std::string project_key = project ? codex_key_path(*project) : "";
  std::vector<CodexTrustFinding> computed = check_codex_trust(
      hooks_text, key_path, file.text, *config, NATIVE_HOOK_PLATFORM, project_key);
  if (!ask_codex) return computed;
  // Codex's own view first; where there is none, what was computed, and why.
  const std::string folder =
      project ? project_key : key_path.substr(0, key_path.find_last_of("/\\"));
  CodexView view = codex_own_view(folder);
  std::optional<std::vector<CodexReportedHook>> reported =
      view.answer ? codex_reported_hooks(*view.answer) : std::nullopt;
  if (!reported) {
    if (!view.codex.empty() && view.why_not.empty()) view.why_not = "its answer could not be read";
    if (!computed.empty()) computed.push_back({true, "computed, not asked: " + view.why_not, true});
    return computed;
  }
  const std::string codex = view.codex + " " + view.version;
  std::vector<CodexTrustFinding> findings =
      check_codex_reported(hooks_text, key_path, *config, *reported, codex, NATIVE_HOOK_PLATFORM);
  if (findings.empty()) return findings;
  // Hooks Codex does not list at all: the computed lines say why (a feature
  // switch, an untrusted project, a file it could not read).
  bool unlisted = std::any_of(findings.begin(), findings.end(), [](const CodexTrustFinding& f) {
    return f.text.find("does not list them") != std::string::npos;
  });
  if (unlisted) {
    for (const CodexTrustFinding& finding : computed)
      if (!finding.ok) findings.push_back(finding);
  }
  findings.push_back({true, "asked Codex itself: " + codex + " (app-server, hooks/list)", true});
  return findings;
}

}  // namespace quillvane
