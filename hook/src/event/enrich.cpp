#include "event/enrich.h"

#include <optional>
#include <string>

#include "platform/os.h"

namespace quillvane {
namespace {

// Terminal and session details the application uses to find the agent's window.
struct EnvironmentField {
  std::string_view key;
  const char* variable;
};
constexpr EnvironmentField ENVIRONMENT_FIELDS[] = {
    {"term_program", "TERM_PROGRAM"},        {"wt_session", "WT_SESSION"},
    {"term_session_id", "TERM_SESSION_ID"},  {"vscode_pid", "VSCODE_PID"},
    {"session_pid", "CLAUDE_CODE_SSE_PORT"},
};

void set_text(JsonDocument& document, std::string_view key, std::string_view text) {
  document_set(document, key, arena_string(document.arena, text));
}

bool is_usable_cwd(const JsonValue* cwd) {
  return cwd != nullptr && cwd->is_string() && cwd->size() > 0;
}

}  // namespace

void enrich_event(JsonDocument& document, std::string_view event_name, std::string_view provider) {
  set_text(document, "hook_event_name", event_name);
  set_text(document, "agent_provider", provider);
  // Only the top-level members go; nested members of the same names stay.
  for (std::string_view key : DROPPED_MEMBERS) document_erase(document, key);

  if (!is_usable_cwd(document_find(document, "cwd"))) {
    if (std::optional<std::string> directory = read_current_directory()) {
      set_text(document, "cwd", *directory);
    }
  }
  for (const EnvironmentField& field : ENVIRONMENT_FIELDS) {
    if (document_find(document, field.key) != nullptr) continue;  // the agent's value stays
    std::optional<std::string> value = read_environment_text(field.variable);
    set_text(document, field.key, value ? *value : std::string());
  }
}

}  // namespace quillvane
