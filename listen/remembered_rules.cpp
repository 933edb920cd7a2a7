#include "listen/remembered_rules.h"

#include "json/json.h"
#include "listen/terminal_text.h"

namespace quillvane {

namespace {

constexpr std::string_view SHELL_TOOL = "Bash";

std::string_view string_of(const JsonValue* value) {
  return value != nullptr && value->is_string() ? value->text() : std::string_view();
}

const JsonValue* member_of(const JsonValue* object, std::string_view key) {
  if (object == nullptr || object->kind() != JsonKind::Object) return nullptr;
  for (size_t i = 0; i < object->size(); ++i) {
    if (object->members[i].key.text() == key) return &object->members[i].value;
  }
  return nullptr;
}

bool same_rule(const RememberedRule& a, const RememberedRule& b) {
  return a.session == b.session && a.tool == b.tool && a.has_command == b.has_command &&
         a.command == b.command;
}

}  // namespace

std::optional<RememberedRule> rule_for_request(std::string_view line) {
  std::optional<EventDocument> document = parse_event_document(ByteBuffer(line));
  if (!document) return std::nullopt;
  RememberedRule rule;
  rule.session = std::string(string_of(document_find(*document, "session_id")));
  rule.tool = std::string(string_of(document_find(*document, "tool_name")));
  if (rule.session.empty() || rule.tool.empty()) return std::nullopt;
  if (rule.tool == SHELL_TOOL) {
    const JsonValue* command = member_of(document_find(*document, "tool_input"), "command");
    if (command == nullptr || !command->is_string()) return std::nullopt;
    rule.has_command = true;
    rule.command = std::string(command->text());
  }
  return rule;
}

bool remember_rule(RememberedRules& remembered, const RememberedRule& rule) {
  for (const RememberedRule& known : remembered.rules) {
    if (same_rule(known, rule)) return false;
  }
  remembered.rules.push_back(rule);
  return true;
}

const RememberedRule* rule_covering(const RememberedRules& remembered, std::string_view line) {
  if (remembered.rules.empty()) return nullptr;
  std::optional<RememberedRule> request = rule_for_request(line);
  if (!request) return nullptr;
  for (const RememberedRule& known : remembered.rules) {
    if (same_rule(known, *request)) return &known;
  }
  return nullptr;
}

std::string rule_text(const RememberedRule& rule) {
  std::string text = terminal_text(rule.tool);
  if (rule.has_command) text += " `" + terminal_text(rule.command) + "`";
  return text + " in session " + terminal_text(rule.session);
}

}  // namespace quillvane
