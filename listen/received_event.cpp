#include "listen/received_event.h"

#include <optional>

#include "base/bytes.h"
#include "event/event_contract.h"
#include "json/json.h"
#include "json/json_text.h"

namespace quillvane {

namespace {

std::string string_of(const JsonValue* value) {
  return value != nullptr && value->is_string() ? std::string(value->text()) : std::string();
}

const JsonValue* member_of(const JsonValue* object, std::string_view key) {
  if (object == nullptr || object->kind() != JsonKind::Object) return nullptr;
  for (size_t i = 0; i < object->size(); ++i) {
    if (object->members[i].key.text() == key) return &object->members[i].value;
  }
  return nullptr;
}

size_t cut_texts_in(const JsonValue& value) {
  switch (value.kind()) {
    case JsonKind::String:
      return may_be_cut_text(value.text()) ? 1 : 0;
    case JsonKind::Array: {
      size_t count = 0;
      for (size_t i = 0; i < value.size(); ++i) count += cut_texts_in(value.items[i]);
      return count;
    }
    case JsonKind::Object: {
      size_t count = 0;
      for (size_t i = 0; i < value.size(); ++i) count += cut_texts_in(value.members[i].value);
      return count;
    }
    default:
      return 0;
  }
}

std::string compact(const JsonValue& value) {
  ByteBuffer out;
  write_json_value(out, value);
  return std::string(out.view());
}

// What the event is about: the tool's command (words joined by spaces) or
// file, else the prompt or message.
std::string subject_of(JsonDocument& document, const JsonValue* input) {
  const JsonValue* command = member_of(input, "command");
  std::string text;
  if (command != nullptr && command->kind() == JsonKind::Array) {
    for (size_t i = 0; i < command->size(); ++i) {
      if (!command->items[i].is_string()) continue;
      if (!text.empty()) text.push_back(' ');
      text.append(command->items[i].text());
    }
  } else {
    text = string_of(command);
  }
  if (text.empty()) text = string_of(member_of(input, "file_path"));
  if (text.empty()) text = string_of(member_of(input, "url"));
  if (text.empty()) text = string_of(document_find(document, PROMPT));
  if (text.empty()) text = string_of(document_find(document, MESSAGE));
  return text;
}

}  // namespace

ReceivedEvent read_received_event(std::string line, std::chrono::steady_clock::time_point arrived) {
  ReceivedEvent event;
  event.arrived = arrived;
  std::optional<JsonDocument> document = parse_json_object(ByteBuffer(line));
  event.line = std::move(line);
  if (!document) return event;
  event.is_object = true;
  event.name = string_of(document_find(*document, HOOK_EVENT_NAME));
  event.agent = string_of(document_find(*document, AGENT_PROVIDER));
  event.session = string_of(document_find(*document, SESSION_ID));
  event.tool = string_of(document_find(*document, TOOL_NAME));
  event.cwd = string_of(document_find(*document, CWD));
  const JsonValue* input = document_find(*document, TOOL_INPUT);
  if (input != nullptr) {
    event.has_tool_input = true;
    event.tool_input = compact(*input);
    if (input->kind() == JsonKind::Object) {
      for (size_t i = 0; i < input->size(); ++i) {
        const JsonMember& member = input->members[i];
        InputField field;
        field.key = std::string(member.key.text());
        field.is_string = member.value.is_string();
        field.text = field.is_string ? std::string(member.value.text()) : compact(member.value);
        field.cut_texts = cut_texts_in(member.value);
        if (i >= SHOWN_FIELDS) {
          event.unshown_bytes += field.key.size() + field.text.size();
          continue;
        }
        if (field.text.size() > SHOWN_VALUE_BYTES) {
          size_t kept = SHOWN_VALUE_BYTES;  // back to a character's start
          while (kept > 0 && (static_cast<unsigned char>(field.text[kept]) & 0xC0) == 0x80) --kept;
          event.unshown_bytes += field.text.size() - kept;
          field.text.resize(kept);
        }
        event.input_fields.push_back(std::move(field));
      }
    } else if (event.tool_input.size() > SHOWN_VALUE_BYTES) {
      event.unshown_bytes += event.tool_input.size();
    }
  }
  for (const JsonMember& member : document->members) event.cut_texts += cut_texts_in(member.value);
  event.subject = subject_of(*document, input);
  event.awaits_decision = awaits_decision(event.name, event.agent);
  return event;
}

}  // namespace quillvane
