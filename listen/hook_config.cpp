// --print-config: the agents' hook configuration for the relay installed next
// to the listener, ready to paste. The same text as `quillvane-setup print`.

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "agents/hook_command.h"
#include "base/utf8.h"
#include "listen/hook_config.h"
#include "listen/listen.h"
#include "platform/os.h"

namespace quillvane {

namespace {

bool is_file(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(std::filesystem::u8path(path), error);
}

}  // namespace

std::optional<std::string> relay_path_beside_listener() {
  std::optional<std::string> directory = executable_directory();
  if (!directory) return std::nullopt;
  return *directory + std::string(RELAY_FILE_NAME);
}

std::string hook_config(std::string_view relay_path, ConfigAgent agent, bool windows) {
  return hook_config_text(agent == ConfigAgent::Codex ? HookAgent::Codex : HookAgent::Claude,
                          windows ? HookPlatform::Windows : HookPlatform::Posix, relay_path);
}

int print_hook_config(ConfigAgent agent) {
  std::optional<std::string> relay = relay_path_beside_listener();
  if (!relay) {
    print_notice("cannot find the path of this program");
    return EXIT_SERVE_FAILED;
  }
  if (!is_valid_utf8(*relay)) {
    print_notice("the path of this program is not UTF-8 text: " + utf8_lossy(*relay));
    return EXIT_SERVE_FAILED;
  }
  if (!is_file(*relay)) print_notice("warning: the relay is not at " + *relay + " yet");
  std::string config = hook_config(*relay, agent, NATIVE_HOOK_PLATFORM == HookPlatform::Windows);
  std::fwrite(config.data(), 1, config.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : EXIT_SERVE_FAILED;
}

}  // namespace quillvane
