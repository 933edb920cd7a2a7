// quillvane-setup check: one line per finding, "ok" or "FAIL", from the relay
// through the endpoint to each agent's settings.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>

#include "event/waits.h"
#include "pipe/pipe.h"
#include "setup/check.h"
#include "setup/codex_trust.h"
#include "setup/settings_edit.h"
#include "setup/setup.h"
#include "setup/system.h"
#include "version/version_mark.h"

namespace quillvane {

namespace {

constexpr std::chrono::milliseconds RELAY_RUN_LIMIT{15000};
constexpr int CLAUDE_DEFAULT_TIMEOUT_SECONDS = 600;

struct Report {
  bool failed = false;
  void ok(const std::string& text) { line("ok    ", text); }
  void note(const std::string& text) { line("note  ", text); }
  void fail(const std::string& text) {
    failed = true;
    line("FAIL  ", text);
  }
  void line(const char* mark, const std::string& text) {
    std::fputs(mark, stdout);
    std::fputs(shown_line(text).c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
};

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

// Seconds as a settings file gives them, whatever their size.
std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", seconds);
  return text;
}

std::string clipped(const std::string& text, size_t limit) {
  return text.size() <= limit ? text : text.substr(0, limit) + "...";
}

// Why a command that runs the relay is not the relay's own entry: it starts
// as install writes it and goes on (chained, redirected), or it has other
// arguments or another form than install writes for this agent.
std::string not_ours_reason(HookAgent agent, const FoundHook& hook) {
  const HookShell shell = hook_shell(agent, NATIVE_HOOK_PLATFORM);
  if (std::optional<std::string> program = command_program(hook.command, shell)) {
    for (const std::string& form :
         hook_command_forms(agent, NATIVE_HOOK_PLATFORM, *program, hook.event)) {
      if (hook.command.size() > form.size() && hook.command.compare(0, form.size(), form) == 0)
        return "runs the relay and more: left as it is";
    }
  }
  return "runs the relay, but not as install writes it for " + std::string(agent_title(agent)) +
         ": left as it is";
}

std::string setup_command(HookAgent agent, const std::optional<std::string>& project) {
  return std::string("quillvane-setup install ") +
         (agent == HookAgent::Codex ? "codex" : "claude") +
         (project ? " --project " + *project : "");
}

void check_relay(Report& report, const std::optional<std::string>& relay) {
  if (!relay) {
    report.fail("relay: cannot find the path of this program");
    return;
  }
  if (!read_regular_file(*relay).exists) {
    report.fail("relay: no quillvane-hook at " + *relay);
    return;
  }
  std::optional<std::string> version = relay_file_version(*relay);
  if (!version) {
    report.fail("relay: " + *relay + " is not a QuillVane relay (it carries no version mark)");
    return;
  }
  if (*version != RELAY_VERSION) {
    report.fail("relay: " + *relay + " is version " + *version + ", this program " + RELAY_VERSION);
    return;
  }
  // Run as an agent would, with no event: it must end at once, quietly, with status 0.
  const std::string command =
      hook_command(HookAgent::Claude, NATIVE_HOOK_PLATFORM, *relay, "Notification");
  ChildRun run = run_hook_command(command, hook_shell(HookAgent::Claude, NATIVE_HOOK_PLATFORM), "",
                                  RELAY_RUN_LIMIT);
  if (!run.started) {
    report.fail("relay: " + *relay + " (version " + *version + ") does not start");
  } else if (!run.finished) {
    report.fail("relay: " + *relay + " did not end within " +
                std::to_string(RELAY_RUN_LIMIT.count() / 1000) + " s");
  } else if (run.status != 0 || !run.out.empty()) {
    report.fail("relay: " + *relay + " ended with status " + std::to_string(run.status) +
                (run.out.empty() ? "" : " and printed: " + clipped(run.out, 80)));
  } else {
    report.ok("relay: " + *relay + ", version " + *version + ", runs");
  }
}

// What was found for one agent.
struct AgentState {
  bool set_up = false;                 // its file has hooks of the relay
  std::string absence;                 // when it has none: the line that says so
  std::string send_command;            // the command --send runs, exactly one install writes
  std::vector<std::string> send_args;  // its exec form's arguments
  bool send_exec = false;              // started with no shell
  std::string send_event;              // the event of that command
};

// The events --send prefers, in order: ones that ask the person nothing.
int send_preference(const std::string& event) {
  if (event == "Notification") return 0;
  if (event == "Stop") return 1;
  if (event == "SessionStart") return 2;
  if (event == "PermissionRequest" || event == "PreToolUse") return 4;
  return 3;
}

// "disableAllHooks": true turns off every hook Claude Code would run from the
// file; in the user's settings it also turns off the hooks of every project.
void check_claude_switches(Report& report, const FoundHooks& found, const std::string& path,
                           const std::optional<std::string>& project) {
  if (found.all_hooks_disabled) {
    report.fail("Claude Code: " + path +
                ": \"disableAllHooks\": true turns off every hook, the relay's too; remove it");
  }
  if (!project) return;
  SettingsLocation user = settings_location(HookAgent::Claude, std::nullopt, false);
  if (!user.error.empty()) return;
  FileText file = read_regular_file(user.path);
  if (!file.error.empty() || !file.exists) return;
  FoundHooks user_hooks =
      find_relay_hooks(file.text, user.path, HookAgent::Claude, NATIVE_HOOK_PLATFORM);
  if (user_hooks.all_hooks_disabled) {
    report.fail("Claude Code: " + user.path +
                ": \"disableAllHooks\": true in your own settings turns off the hooks of every "
                "project too; remove it");
  }
}

AgentState check_agent(Report& report, HookAgent agent, const SetupOptions& options) {
  AgentState state;
  const std::string title(agent_title(agent));
  const std::optional<std::string>& project = options.project;
  SettingsLocation location =
      settings_location(agent, project, options.shared && agent == HookAgent::Claude);
  if (!location.error.empty()) {
    report.fail(title + ": " + location.error);
    return state;
  }
  const std::optional<std::string> path = location.path;
  report.ok(title + ": reads " + *path + " (" + location.origin + ")");
  // As install does: a project's file that leads out of the project is not read.
  if (project && !is_inside(resolved_path(*project), resolved_path(*path))) {
    report.fail(title + ": " + *path + " leads out of the project, to " + resolved_path(*path) +
                "; not read");
    return state;
  }
  FileText file = read_regular_file(*path);
  if (!file.error.empty()) {
    report.fail(title + ": cannot read " + *path + ": " + file.error);
    return state;
  }
  if (project && file.exists && file.links > 1) {
    report.fail(title + ": " + *path + " " + project_links_reason(file.links) +
                "; not read as the project's");
    return state;
  }
  FoundHooks found = find_relay_hooks(file.text, *path, agent, NATIVE_HOOK_PLATFORM);
  if (!found.error.empty()) {
    report.fail(title + ": " + found.error);
    return state;
  }
  for (const std::string& note : found.notes) report.note(title + ": " + note);
  if (agent == HookAgent::Claude) check_claude_switches(report, found, *path, project);
  if (found.hooks.empty()) {
    state.absence = title + ": no hooks of the relay in " + *path + " (set up with " +
                    setup_command(agent, project) + ")";
    return state;
  }
  state.set_up = std::any_of(found.hooks.begin(), found.hooks.end(),
                             [](const FoundHook& hook) { return hook.exact; });
  if (!state.set_up) {
    state.absence = title + ": no hooks of the relay alone in " + *path + " (set up with " +
                    setup_command(agent, project) + ")";
  }

  const HookShell shell = hook_shell(agent, NATIVE_HOOK_PLATFORM);
  std::map<std::string, std::vector<std::string>> problems;  // what is wrong -> the events
  std::set<std::string> events, programs;
  std::map<std::string, std::string> versions;  // program -> version; empty: no such file
  std::optional<double> permission_timeout;
  bool permission_hook = false;
  for (const FoundHook& hook : found.hooks) {
    if (!hook.exact && hook.type != "command") {
      // Only a handler of type "command" runs a program: this one runs nothing.
      const std::string kind =
          hook.type.empty() ? "without a \"type\"" : "of type " + json_quoted(hook.type);
      report.fail(title + ": " + *path + ": " + hook.event + ": a handler " + kind +
                  " names the relay, but only type \"command\" runs a program; " + title +
                  " never starts it");
      continue;
    }
    if (!hook.exact) {
      // The person's own command that also runs the relay: theirs, never run here.
      report.note(title + ": " + *path + ": " + hook.event + ": " +
                  json_quoted(clipped(hook.command, 200)) + " " + not_ours_reason(agent, hook));
      continue;
    }
    events.insert(hook.event);
    if (state.send_command.empty() ||
        send_preference(hook.event) < send_preference(state.send_event)) {
      state.send_command = hook.command;
      state.send_args = hook.args;
      state.send_exec = hook.exec;
      state.send_event = hook.event;
    }
    if (hook.event == "PermissionRequest") {
      permission_hook = true;
      permission_timeout = hook.timeout;
    }
    if (hook.shell == std::optional<std::string>("powershell") && !hook.exec) {
      // The command line is written for sh (Git Bash on Windows), not for PowerShell.
      problems
          ["\"shell\": \"powershell\" runs a command written for Git Bash (or sh); remove "
           "it, or run " +
           setup_command(agent, project)]
              .push_back(hook.event);
      continue;
    }
    std::optional<std::string> program =
        hook.exec ? std::optional<std::string>(hook.command) : command_program(hook.command, shell);
    if (const std::string_view placeholder = claude_placeholder(program.value_or(""));
        agent == HookAgent::Claude && hook.exec && !placeholder.empty()) {
      problems["Claude Code puts a value in for " + std::string(placeholder) +
               " in the relay's path (or refuses the hook), so it never starts the relay; "
               "install QuillVane in a folder without it"]
          .push_back(hook.event);
      continue;
    }
    if ((!hook.exec && !runs_a_program(hook.command, shell)) || !program ||
        !is_relay_program(*program)) {
      problems[shell == HookShell::PowerShell
                   ? "PowerShell does not run the relay from the command (a quoted path there is "
                     "a string, not a program call)"
                   : "sh does not run the relay from the command"]
          .push_back(hook.event);
      continue;
    }
    programs.insert(*program);
    // Each program is read once: the same one usually runs every event.
    auto known = versions.find(*program);
    if (known == versions.end()) {
      std::optional<std::string> found_version = relay_file_version(*program);
      if (!found_version) {
        // Only a regular local file is read: never a pipe, a device or another computer.
        FileText named = read_regular_file(*program, SETTINGS_FILE_LIMIT, true);
        found_version = !named.exists         ? ""
                        : named.error.empty() ? "unknown"
                                              : "not read: " + named.error;
      }
      known = versions.emplace(*program, *found_version).first;
    }
    if (known->second.empty()) {
      problems[*program + " does not exist"].push_back(hook.event);
      continue;
    }
    const std::optional<std::string> version = known->second;
    if (version->rfind("not read: ", 0) == 0) {
      problems[*program + ": " + *version].push_back(hook.event);
    } else if (version != std::optional<std::string>(RELAY_VERSION)) {
      problems[*program + " is version " + version.value_or("unknown") + ", not " + RELAY_VERSION]
          .push_back(hook.event);
    }
    bool says_codex =
        hook.command.size() >= 6 && hook.command.substr(hook.command.size() - 6) == " codex";
    if (agent == HookAgent::Codex && !says_codex) {
      problems
          ["the command does not end with \"codex\", so the relay takes the events for "
           "Claude Code's"]
              .push_back(hook.event);
    }
  }
  if (!problems.empty()) state.send_command.clear();
  if (!state.set_up) return state;
  for (const auto& [problem, problem_events] : problems) {
    report.fail(title + ": " + *path + ": " + joined(problem_events) + ": " + problem);
  }
  std::vector<std::string> missing;
  for (const HookEvent& event : hook_events(agent)) {
    if (events.count(std::string(event.name)) == 0) missing.emplace_back(event.name);
  }
  if (!missing.empty()) {
    report.fail(title + ": " + *path + ": no hook for " + joined(missing) + " (" +
                setup_command(agent, project) + " adds them)");
  }
  std::string timeout_note;
  if (agent == HookAgent::Claude && permission_hook) {
    // The relay waits DECISION_WAIT for a permission answer; the agent must wait longer.
    const auto decision_wait = static_cast<double>(DECISION_WAIT.count());
    if (permission_timeout && *permission_timeout <= decision_wait) {
      report.fail(title + ": " + *path + ": the PermissionRequest timeout is " +
                  seconds_text(*permission_timeout) + " s, but the relay waits up to " +
                  std::to_string(DECISION_WAIT.count()) + " s for an answer; make it " +
                  std::to_string(PERMISSION_TIMEOUT_SECONDS));
    } else {
      timeout_note = "; PermissionRequest timeout " +
                     seconds_text(permission_timeout.value_or(CLAUDE_DEFAULT_TIMEOUT_SECONDS)) +
                     " s" + (permission_timeout ? "" : " (the default)");
    }
  }
  if (problems.empty() && missing.empty()) {
    std::vector<std::string> names(programs.begin(), programs.end());
    report.ok(title + ": " + *path + ": " + std::to_string(events.size()) + " events run " +
              joined(names) + timeout_note);
  }
  if (agent == HookAgent::Codex) {
    for (const CodexTrustFinding& finding : codex_trust_findings(file.text, *path, project)) {
      if (finding.note) {
        report.note(title + ": " + finding.text);
      } else if (finding.ok) {
        report.ok(title + ": " + finding.text);
      } else {
        report.fail(title + ": " + finding.text);
      }
    }
  }
  return state;
}

std::string sample_event(const std::string& event, const std::string& marker) {
  return "{\"hook_event_name\":" + json_quoted(event) + ",\"session_id\":\"" + marker +
         "\",\"message\":\"quillvane-setup check: a test event\",\"notification_type\":"
         "\"check\"}";
}

// Runs the hook as the agent would: the exec form directly, a command line
// through every shell the agent may use; one line for each.
void send_sample(Report& report, const std::string& endpoint, const AgentState& state,
                 HookAgent agent, const std::string& marker) {
  const std::string title(agent_title(agent));
  const std::string& command = state.send_command;
  const std::string& event = state.send_event;
  std::vector<std::string> absent;
  const std::vector<HookRunner> runners =
      state.send_exec ? std::vector<HookRunner>{{"no shell", command}} : hook_runners(agent);
  std::string shown = command;
  for (const std::string& arg : state.send_args) shown += " " + json_quoted(arg);
  for (const HookRunner& runner : runners) {
    const std::string subject = "send (" + title + ", " + runner.name + "): ";
    if (!runner.path) {
      report.note(subject + "shell not present on this machine; nothing run");
      absent.push_back(runner.name);
      continue;
    }
    ChildRun run;
    ServedLine got = serve_while(endpoint, [&] {
      if (state.send_exec) {
        std::vector<std::string> argv = {command};
        argv.insert(argv.end(), state.send_args.begin(), state.send_args.end());
        run = run_program(argv, sample_event(event, marker), RELAY_RUN_LIMIT);
      } else {
        run = run_through(runner, command, sample_event(event, marker), RELAY_RUN_LIMIT);
      }
    });
    const std::string output =
        run.out.empty() ? "" : ", output: " + json_quoted(clipped(run.out, 200));
    if (!got.served) {
      report.fail(subject + got.error);
    } else if (!run.started) {
      report.fail(subject + "could not start " + *runner.path);
    } else if (!got.line) {
      report.fail(subject + "failed: a " + event + " event run through " + shown +
                  " did not arrive at " + endpoint +
                  (run.finished ? " (status " + std::to_string(run.status) + output + ")"
                                : " (it did not end" + output + ")"));
    } else if (!got.same_user) {
      report.fail(subject + "the line came from a process of another user");
    } else {
      const std::string provider = agent == HookAgent::Codex ? "codex" : "claude";
      bool matches =
          got.line->find("\"session_id\":\"" + marker + "\"") != std::string::npos &&
          got.line->find("\"hook_event_name\":" + json_quoted(event)) != std::string::npos &&
          got.line->find("\"agent_provider\":\"" + provider + "\"") != std::string::npos;
      if (matches) {
        report.ok(subject + "a " + event + " event run through " + shown + " arrived at " +
                  endpoint);
      } else {
        report.fail(subject + "a line arrived, but not the " + event +
                    " event sent: " + json_quoted(clipped(*got.line, 120)));
      }
    }
  }
  // Nothing run is nothing proven.
  if (absent.size() == runners.size()) {
    std::string fix;
    if (agent == HookAgent::Claude && NATIVE_HOOK_PLATFORM == HookPlatform::Windows) {
      fix =
          "; run quillvane-setup install claude to write the form Claude Code starts with no "
          "shell";
    }
    report.fail("send (" + title + "): none of the shells it runs hooks with is here (" +
                joined(absent) + "), so no event was sent" + fix);
  }
}

// `state` sending its event through the hook an install writes for `relay`.
AgentState with_installed_hook(AgentState state, HookAgent agent, const std::string& relay) {
  const HookHandler handler = hook_handler(agent, NATIVE_HOOK_PLATFORM, relay, state.send_event);
  state.send_command = handler.command;
  state.send_args = handler.args;
  state.send_exec = !handler.args.empty();
  return state;
}

// The command --send runs for an agent: the one of its settings when its
// program is the relay beside this program (the same file), else the
// installed relay's own. A program a settings file names is never run: a
// project's file could name any.
AgentState sendable(Report& report, HookAgent agent, const AgentState& state,
                    const std::optional<std::string>& relay) {
  // The exec form names the program itself; a command line, by its shell's rules.
  std::optional<std::string> program =
      state.send_exec
          ? std::optional<std::string>(state.send_command)
          : command_program(state.send_command, hook_shell(agent, NATIVE_HOOK_PLATFORM));
  std::optional<FileIdentity> ours = relay ? regular_file_identity(*relay) : std::nullopt;
  std::optional<FileIdentity> named = program ? regular_file_identity(*program) : std::nullopt;
  if (ours && named && *ours == *named) return state;
  report.note("send (" + std::string(agent_title(agent)) + "): " + program.value_or("the program") +
              " of its settings is not the relay beside quillvane-setup" +
              (relay ? " (" + *relay + ")" : "") + ", so it is not run; the installed relay is");
  AgentState installed = with_installed_hook(state, agent, relay.value_or(""));
  if (!relay) installed.send_command.clear();
  return installed;
}

}  // namespace

int run_check(const SetupOptions& options) {
  Report report;
  std::optional<std::string> relay = installed_relay_path();
  check_relay(report, relay);

  EndpointInfo endpoint = describe_endpoint();
  if (!endpoint.problem.empty()) {
    report.fail("endpoint: " + endpoint.path + ": " + endpoint.problem);
  } else {
    report.ok("endpoint: " + endpoint.path +
              (endpoint.detail.empty() ? "" : " (" + endpoint.detail + ")"));
  }
  bool served = false;
  if (std::optional<AppPipe> pipe = open_app_pipe(endpoint.path)) {
    served = true;
    if (verify_pipe_server(*pipe)) {
      report.ok("application: " + endpoint.path + " is served by a process of this user");
    } else {
      report.fail("application: " + endpoint.path +
                  " is served by a process of another user; the relay sends nothing to it");
    }
  }
  // An application serving another runtime folder waits for events that
  // never come: relays of agents started like this terminal look elsewhere.
  std::string elsewhere;
  if (!served) {
    for (const OtherEndpoint& other : other_endpoints()) {
      std::optional<AppPipe> pipe = open_app_pipe(other.path);
      if (!pipe || !verify_pipe_server(*pipe)) continue;
      report.fail("endpoint: an application serves " + other.path + " (" + other.origin +
                  "), but relays started by your agents use " + endpoint.path + " because " +
                  endpoint.reason +
                  " (in this terminal's environment); start both from the "
                  "same session, or set XDG_RUNTIME_DIR alike");
      if (elsewhere.empty()) elsewhere = other.path;
    }
  }
  if (!served && elsewhere.empty() && !options.send) {
    report.fail("application: nothing serves " + endpoint.path +
                "; start the QuillVane application (or quillvane-listen)");
  }

  AgentState claude = check_agent(report, HookAgent::Claude, options);
  AgentState codex = check_agent(report, HookAgent::Codex, options);
  // One agent set up is enough; only when neither runs the relay is that a failure.
  for (const AgentState* state : {&claude, &codex}) {
    if (state->absence.empty()) continue;
    if (claude.set_up || codex.set_up) {
      report.ok(state->absence);
    } else {
      report.fail(state->absence);
    }
  }

  if (options.send) {
    if (served) {
      report.ok("send: " + endpoint.path +
                " is served by a running application, so nothing was sent (quit it to test the "
                "whole path)");
    } else if (!elsewhere.empty()) {
      // Serving our own endpoint would prove a path no running application listens on.
      report.note("send: nothing sent while an application serves " + elsewhere + " and not " +
                  endpoint.path);
    } else {
      const std::string marker =
          "quillvane-setup-check-" +
          std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
      bool sent = false;
      for (auto [agent, state] :
           {std::pair{HookAgent::Claude, claude}, std::pair{HookAgent::Codex, codex}}) {
        if (!state.set_up || state.send_command.empty()) continue;
        send_sample(report, endpoint.path, sendable(report, agent, state, relay), agent, marker);
        sent = true;
      }
      if (!sent && relay) {
        AgentState plain;
        plain.send_event = "Notification";
        send_sample(report, endpoint.path, with_installed_hook(plain, HookAgent::Claude, *relay),
                    HookAgent::Claude, marker);
      }
    }
  }
  return report.failed ? EXIT_SETUP_FAILED : 0;
}

}  // namespace quillvane
