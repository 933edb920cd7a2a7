#pragma once
// One event line as the listener received it, read once: what the summary,
// the remembered rules and the question take from it.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace quillvane {

// One member of tool_input as a question shows it.
struct InputField {
  std::string key;
  std::string text;  // a string's decoded text, else the value as compact JSON
  bool is_string = false;
  size_t cut_texts = 0;  // strings in the value that the relay may have cut
};

// What a question shows of a tool's input at most: each member's text up
// to SHOWN_VALUE_BYTES, and SHOWN_FIELDS members. The relay cuts every text
// far below that; a longer one comes from another client.
inline constexpr size_t SHOWN_VALUE_BYTES = 8 * 1024;
inline constexpr size_t SHOWN_FIELDS = 64;

struct ReceivedEvent {
  std::string line;        // as received, without its LF
  bool is_object = false;  // the line is one JSON object
  std::string name;        // hook_event_name
  std::string agent;       // agent_provider
  std::string session;     // session_id
  std::string tool;        // tool_name
  std::string cwd;
  bool has_tool_input = false;
  std::string tool_input;                // compact JSON with sorted keys, as the relay writes it
  std::vector<InputField> input_fields;  // the members of an object tool_input, in key order
  // Bytes of tool_input that input_fields leave out (past the limits above).
  size_t unshown_bytes = 0;
  // What the event is about, unescaped: the tool's command (words joined by
  // spaces), file path or URL, else the prompt or message; "" when none.
  std::string subject;
  // Strings anywhere in the event that the relay may have cut.
  size_t cut_texts = 0;
  bool awaits_decision = false;                   // a permission request the relay waits on
  std::chrono::steady_clock::time_point arrived;  // when its connection was taken
};

// Reads `line`; a line that is not a JSON object gives an event with only
// `line` and `arrived` set.
ReceivedEvent read_received_event(std::string line, std::chrono::steady_clock::time_point arrived =
                                                        std::chrono::steady_clock::now());

}  // namespace quillvane
