#pragma once
// Editing an agent's settings file (Claude Code's settings.json, Codex's
// hooks.json): the relay's hook entries are added, replaced or removed as
// text edits at the exact bytes of those entries, so every other byte of the
// file (numbers, escapes, duplicate names, a byte order mark, the layout)
// stays as it was.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/hook_command.h"
#include "setup/diff.h"

namespace quillvane {

enum class SettingsAction { Install, Uninstall };

struct SettingsEdit {
  std::string text;  // the new content (when `error` is empty)
  bool changed = false;
  std::string error;            // "<file>:<line>:<column>: <what>", one line; empty when fine
  std::vector<TextEdit> edits;  // what makes `text` of the original, in order
  // One line each: a name given twice, of which only the last was read and edited.
  std::vector<std::string> notes;
};

// `original` is the file's content, empty for a file that does not exist.
// `label` names the file in errors.
SettingsEdit edit_settings(std::string_view original, std::string_view label, SettingsAction action,
                           HookAgent agent, HookPlatform platform, std::string_view relay_path);

// One hook handler of a settings file that runs this project's relay, for `check`.
struct FoundHook {
  std::string event;
  std::string command;
  bool exec = false;                 // it has `args`: Claude Code starts `command` with no shell
  std::vector<std::string> args;     // the exec form's arguments
  std::string type;                  // its "type" ("command" runs it)
  std::optional<std::string> shell;  // Claude Code's "shell" member, when it has one
  std::optional<double> timeout;
  // True when the command is exactly one install writes (for some relay
  // path); false when it runs the relay and more, or in another form: such
  // an entry is the user's, and install and uninstall leave it.
  bool exact = false;
};

// The command hooks of a settings file whose program is the relay (wherever
// it is); an error as in SettingsEdit.
struct FoundHooks {
  std::vector<FoundHook> hooks;
  bool all_hooks_disabled = false;  // Claude Code: "disableAllHooks": true
  std::string error;
  std::vector<std::string> notes;  // as in SettingsEdit
};
FoundHooks find_relay_hooks(std::string_view text, std::string_view label, HookAgent agent,
                            HookPlatform platform);

// True when `command` is exactly a command install writes for `event`, for
// the relay at whatever path the command names.
bool is_exact_relay_command(std::string_view command, HookAgent agent, HookPlatform platform,
                            std::string_view event);

// The line and column (from 1) of the byte at `offset` of `text`; columns
// count characters, and a byte order mark is not one.
struct TextPosition {
  size_t line = 1;
  size_t column = 1;
};
TextPosition position_of(std::string_view text, size_t offset);

}  // namespace quillvane
