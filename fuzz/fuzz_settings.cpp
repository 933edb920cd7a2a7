// Fuzz target: a settings file -> install -> install again -> uninstall,
// for either agent and either platform's commands (the input's first byte).
//
// Properties: the reader takes the file or refuses it with a position in it,
// and install and uninstall agree on that; what install writes is valid
// JSON that holds the relay's hook for every event of the agent, in the one
// list the agents read (the last of a name given twice); a second install
// changes nothing; uninstall leaves no hook of the relay where the agents
// read; a file without the relay's hooks comes back byte for byte (but for
// the one documented exception: an empty "hooks" or event list the relay's
// entries went into); the edits in order give the new text, and the dry-run
// diff, applied to the file by the patcher below, gives it too.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agents/hook_command.h"
#include "setup/diff.h"
#include "setup/settings_edit.h"
#include "setup/settings_json.h"

using namespace quillvane;

namespace {

[[noreturn]] void fail(const char* what, std::string_view text = {}, std::string_view other = {}) {
  std::fprintf(stderr,
               "\n*** fuzz_settings property violated: %s\n--- text:\n%.*s\n--- other:\n%.*s\n",
               what, static_cast<int>(text.size()), text.data(), static_cast<int>(other.size()),
               other.data());
  __builtin_trap();
}

// The unified diff applied to `before` as patch(1) would; empty when it
// does not apply (a context or removed line that is not in `before`).
bool apply_diff(std::string_view before, std::string_view diff, std::string& out) {
  std::vector<std::string_view> old_lines;
  for (size_t at = 0; at < before.size();) {
    size_t end = before.find('\n', at);
    end = end == std::string_view::npos ? before.size() : end + 1;
    old_lines.push_back(before.substr(at, end - at));
    at = end;
  }
  std::vector<std::string_view> lines;
  for (size_t at = 0; at < diff.size();) {
    size_t end = diff.find('\n', at);
    if (end == std::string_view::npos) return false;  // every line of a diff ends
    lines.push_back(diff.substr(at, end - at));
    at = end + 1;
  }
  if (lines.size() < 2 || lines[0].substr(0, 4) != "--- " || lines[1].substr(0, 4) != "+++ ")
    return false;
  size_t next_old = 0;  // index of the next old line not yet copied
  for (size_t i = 2; i < lines.size();) {
    std::string_view header = lines[i++];
    if (header.substr(0, 4) != "@@ -") return false;
    size_t start = std::strtoul(std::string(header.substr(4)).c_str(), nullptr, 10);
    size_t comma = header.find(',');
    size_t space = header.find(' ', 4);
    size_t count = comma != std::string_view::npos && comma < space
                       ? std::strtoul(std::string(header.substr(comma + 1)).c_str(), nullptr, 10)
                       : 1;
    // A hunk without old lines names the line before its place.
    size_t first = count == 0 ? start : start - 1;
    if (first < next_old || first > old_lines.size()) return false;
    for (; next_old < first; ++next_old) out.append(old_lines[next_old]);
    while (i < lines.size() && lines[i].substr(0, 2) != "@@") {
      std::string_view line = lines[i++];
      if (line.empty()) return false;
      std::string text = std::string(line.substr(1)) + "\n";
      if (i < lines.size() && lines[i] == "\\ No newline at end of file") {
        text.pop_back();
        ++i;
      }
      if (line[0] == '+') {
        out += text;
      } else if (line[0] == ' ' || line[0] == '-') {
        if (next_old >= old_lines.size() || old_lines[next_old] != text) return false;
        if (line[0] == ' ') out += text;
        ++next_old;
      } else {
        return false;
      }
    }
  }
  for (; next_old < old_lines.size(); ++next_old) out.append(old_lines[next_old]);
  return true;
}

// The last member of `object` named `key`.
const SpanValue* last_named(const SpanValue& object, std::string_view key) {
  std::vector<const SpanMember*> found = members_named(object, key);
  return found.empty() ? nullptr : &found.back()->value;
}

// The documented exception to giving back every byte: the relay's entries
// went into an empty "hooks" or event list, which uninstall then removes.
bool has_empty_container_for(const SpanValue& top, HookAgent agent) {
  const SpanValue* hooks = last_named(top, "hooks");
  if (hooks == nullptr) return false;
  if (hooks->members.empty()) return true;
  for (const HookEvent& event : hook_events(agent)) {
    const SpanValue* list = last_named(*hooks, event.name);
    if (list != nullptr && list->items.empty()) return true;
  }
  return false;
}

std::set<std::string> exact_events(std::string_view text, HookAgent agent, HookPlatform platform) {
  std::set<std::string> events;
  for (const FoundHook& hook : find_relay_hooks(text, "f", agent, platform).hooks)
    if (hook.exact) events.insert(hook.event);
  return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const HookAgent agent = (data[0] & 1) != 0 ? HookAgent::Codex : HookAgent::Claude;
  const HookPlatform platform = (data[0] & 2) != 0 ? HookPlatform::Windows : HookPlatform::Posix;
  const std::string relay =
      platform == HookPlatform::Windows ? "C:\\Q V\\quillvane-hook.exe" : "/opt/q v/quillvane-hook";
  const std::string original(reinterpret_cast<const char*>(data + 1), size - 1);

  SettingsEdit installed =
      edit_settings(original, "f", SettingsAction::Install, agent, platform, relay);
  SettingsEdit removed_first =
      edit_settings(original, "f", SettingsAction::Uninstall, agent, platform, relay);
  if (installed.error.empty() != removed_first.error.empty())
    fail("install and uninstall disagree on whether the file reads", installed.error,
         removed_first.error);
  if (!installed.error.empty()) {
    if (installed.error.rfind("f:", 0) != 0) fail("an error that names no place", installed.error);
    return 0;
  }

  // The edits, in order and apart, give the new text.
  std::string rebuilt;
  size_t cursor = 0;
  for (const TextEdit& edit : installed.edits) {
    if (edit.begin < cursor || edit.end < edit.begin || edit.end > original.size())
      fail("edits out of order or outside the file", original);
    rebuilt.append(original, cursor, edit.begin - cursor);
    rebuilt += edit.text;
    cursor = edit.end;
  }
  rebuilt.append(original, cursor, std::string::npos);
  if (rebuilt != installed.text)
    fail("the edits do not give the new text", rebuilt, installed.text);
  std::string patched;
  const std::string diff = unified_diff(original, installed.edits, "a", "b");
  if (installed.changed != !diff.empty()) fail("a diff of no change, or no diff of one", diff);
  if (installed.changed && (!apply_diff(original, diff, patched) || patched != installed.text))
    fail("the diff does not give the new text", diff, patched);

  SpanRead read = read_json_spans(installed.text);
  if (!read.error.empty()) fail("install wrote text that is not JSON", installed.text, read.error);
  std::set<std::string> wanted;
  for (const HookEvent& event : hook_events(agent)) wanted.insert(std::string(event.name));
  if (exact_events(installed.text, agent, platform) != wanted)
    fail("the agent does not read the relay's hook for every event", installed.text);

  SettingsEdit again =
      edit_settings(installed.text, "f", SettingsAction::Install, agent, platform, relay);
  if (!again.error.empty() || again.changed)
    fail("a second install changed", installed.text, again.text);

  SettingsEdit removed =
      edit_settings(installed.text, "f", SettingsAction::Uninstall, agent, platform, relay);
  if (!removed.error.empty()) fail("uninstall refuses what install wrote", removed.error);
  if (!exact_events(removed.text, agent, platform).empty())
    fail("the relay's hooks are left where the agent reads", removed.text);
  if (!removed.text.empty() && !read_json_spans(removed.text).error.empty())
    fail("uninstall wrote text that is not JSON", removed.text);

  // A file without the relay's hooks comes back as it was.
  const bool blank = original.find_first_not_of(" \t\r\n") == std::string::npos;
  SpanRead before = read_json_spans(original);
  if (!blank && find_relay_hooks(original, "f", agent, platform).hooks.empty() &&
      !has_empty_container_for(before.value, agent) && removed.text != original)
    fail("install then uninstall did not give back the file", original, removed.text);
  return 0;
}
