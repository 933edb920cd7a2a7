#include "test_support/hook_runs.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "json/json.h"

namespace quillvane::testing {
namespace {

constexpr std::chrono::seconds LISTENER_LIFETIME{240};
constexpr std::chrono::seconds LISTENER_START{60};

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream file(std::filesystem::u8path(path), std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

}  // namespace

ProcessSpec relay_run(const TestEndpoint& endpoint, std::string input,
                      std::vector<std::string> arguments) {
  ProcessSpec child;
  child.program = built_executable("quillvane-hook");
  child.arguments = std::move(arguments);
  child.input = std::move(input);
  child.environment = endpoint.environment;
  child.timeout = std::chrono::seconds(150);  // beyond the relay's own 110 s limit
  return child;
}

void use_short_decision_wait(ProcessSpec& relay) {
  relay.program = built_executable("quillvane-hook-test");
  relay.environment.emplace_back(
      DECISION_WAIT_VARIABLE,
      std::to_string(std::chrono::milliseconds(SHORT_DECISION_WAIT).count()));
}

ProcessSpec listener_run(const TestEndpoint& endpoint, std::vector<std::string> arguments) {
  ProcessSpec child;
  child.program = built_executable("quillvane-listen");
  child.arguments = std::move(arguments);
  child.environment = endpoint.environment;
  child.timeout = LISTENER_LIFETIME;
  return child;
}

ScratchDirectory::ScratchDirectory() {
  std::random_device random;
  for (;;) {
    auto candidate = std::filesystem::temp_directory_path() /
                     ("quillvane-scratch-" + std::to_string(random()) + std::to_string(random()));
    if (std::filesystem::create_directory(candidate)) {
      path = candidate.u8string();
      return;
    }
  }
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::u8path(path), ignored);
}

std::string ScratchDirectory::file(const std::string& name) const {
  return (std::filesystem::u8path(path) / name).u8string();
}

std::optional<std::string> wait_for_file(const std::string& path,
                                         std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (std::optional<std::string> content = read_file(path)) return content;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::optional<RunningListener> start_listener(const TestEndpoint& endpoint,
                                              std::vector<std::string> arguments,
                                              const ScratchDirectory& scratch,
                                              ProcessResult* failed, std::string input) {
  std::string ready_file = scratch.file("listener-ready");
  std::filesystem::remove(std::filesystem::u8path(ready_file));
  arguments.insert(arguments.end(), {"--ready-file", ready_file});
  ProcessSpec child = listener_run(endpoint, std::move(arguments));
  child.input = std::move(input);
  RunningListener listener;
  listener.result = std::async(std::launch::async, run_process, child);
  auto deadline = std::chrono::steady_clock::now() + LISTENER_START;
  // Ready, or ended without getting ready (for example refused the endpoint).
  while (listener.result.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    if (std::optional<std::string> ready = read_file(ready_file)) {
      std::istringstream lines(*ready);
      std::getline(lines, listener.endpoint);
      lines >> listener.process_id;
      return listener;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  ProcessResult result = listener.result.get();
  if (failed != nullptr) *failed = result;
  return std::nullopt;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

std::string string_member(const std::string& line, std::string_view key) {
  std::optional<JsonDocument> document = parse_json_object(ByteBuffer(line));
  if (!document) return "(not a JSON object)";
  const JsonValue* value = document_find(*document, key);
  return value != nullptr && value->is_string() ? std::string(value->text()) : "(missing)";
}

}  // namespace quillvane::testing
