#include "listen/listen.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "event/waits.h"
#include "listen/asking.h"
#include "listen/output.h"
#include "listen/pretty_json.h"
#include "listen/received_event.h"
#include "listen/summary.h"
#include "listen/terminal_text.h"
#include "pipe/pipe.h"
#include "platform/os.h"

namespace quillvane {

namespace {

// Events taken whose connection is still being served (reply not yet sent).
std::mutex flight_lock;
std::condition_variable flight_changed;
size_t events_in_flight = 0;

// Tests only: runs right after an event is printed, before it is answered.
void (*event_printed_hook)() = nullptr;

// Taken events, and tickets given to requests asked on the terminal; both
// counted under the output's lock, in the order the events are printed.
size_t events_taken = 0;
size_t tickets_given = 0;

// Bytes of event lines being received, over all connections at once.
std::atomic<size_t> line_bytes_held{0};

void print_lines(std::string text) {
  listener_output().print_error(std::move(text));
}

}  // namespace

std::string question_text(std::string_view line, std::chrono::seconds left, size_t columns) {
  return question_text(read_received_event(std::string(line)), left, columns).text;
}

namespace {

std::string event_text(const ReceivedEvent& event, const ListenOptions& options) {
  const std::string& line = event.line;
  switch (options.form) {
    case EventForm::Pretty: {
      if (!event.is_object) return options.terminal ? terminal_text(line) : line;
      std::string text = pretty_json(line);
      return options.terminal ? terminal_lines(text) : text;
    }
    case EventForm::Summary: {
      size_t columns = terminal_columns();
      return event_summary(event, local_clock_text(), options.colour,
                           columns == 0 ? DEFAULT_TERMINAL_COLUMNS : columns);
    }
    case EventForm::Raw:
      break;
  }
  if (!options.terminal) return line;
  // A JSON line's own escapes already tell a backslash from what it escapes.
  return event.is_object ? terminal_json_text(line) : terminal_text(line);
}

}  // namespace

std::string event_text(std::string_view line, const ListenOptions& options) {
  return event_text(read_received_event(std::string(line)), options);
}

namespace {

// Summary lines on a terminal, in colour when asked or, by default, unless
// NO_COLOR is set (to anything but "") or the terminal is "dumb"; else the
// lines as received.
void choose_event_form(ListenOptions& options) {
  StandardOutput output = prepare_standard_output();
  std::optional<std::string> no_colour = read_environment_text("NO_COLOR");
  bool colour_off = (no_colour && !no_colour->empty()) || read_environment_text("TERM") == "dumb";
  options.terminal = output.terminal;
  if (options.ask) {
    listener_output().set_question_terminal(output.output_on_question_terminal,
                                            output.error_on_question_terminal);
  }
  if (options.pretty) {
    options.form = EventForm::Pretty;
  } else if (options.json || !output.terminal) {
    options.form = EventForm::Raw;
  } else {
    options.form = EventForm::Summary;
  }
  switch (options.colour_choice) {
    case ColourChoice::Always:
      options.colour = true;
      break;
    case ColourChoice::Never:
      options.colour = false;
      break;
    case ColourChoice::Auto:
      options.colour = output.colour && !colour_off;
      break;
  }
}

// How an event that was not printed is named on standard error: its name,
// tool and size (escaped: standard error may be a terminal).
std::string event_label(const ReceivedEvent& event) {
  std::string label =
      event.name.empty() ? "an event" : "the " + terminal_text(event.name) + " event";
  if (!event.tool.empty()) label += " for " + terminal_text(event.tool);
  return label + " of " + std::to_string(event.line.size()) + " bytes";
}

// Prints the event unless the limit has been reached; returns false when it
// was not taken. `number` is its text's number on standard output, 0 when
// it was not printed (then it has been named on standard error).
// A taken event counts towards the limit and is in flight in one step:
// otherwise the client of the last event could finish in between, and the
// listener would end while this event's reply was still to be sent.
// A request to be asked on the terminal gets its `ticket` in the same step.
bool print_event(const ReceivedEvent& event, const ListenOptions& options, bool& last, bool asks,
                 size_t& ticket, size_t& number) {
  bool past_limit = false;
  auto take = [&] {
    if (options.event_limit != 0 && events_taken >= options.event_limit) {
      past_limit = true;
      return false;
    }
    ++events_taken;
    last = options.event_limit != 0 && events_taken == options.event_limit;
    if (asks) ticket = tickets_given++;
    std::lock_guard<std::mutex> flight(flight_lock);
    ++events_in_flight;
    return true;
  };
  bool taken = listener_output().print_event(
      event_text(event, options) + "\n", take, [&] { return event_label(event); }, number);
  if (past_limit) {
    // Past the limit: not printed, but named, so that nothing goes unseen.
    print_notice("not printed: " + event_label(event) + ": after the last event of --once/--count");
  }
  return taken;
}

}  // namespace

bool awaits_answer(std::string_view line) {
  return read_received_event(std::string(line)).awaits_decision;
}

RequestLink::RequestLink() : deadline(std::chrono::steady_clock::now() + DECISION_WAIT) {}

EventAction take_event(std::string_view line, const ListenOptions& options,
                       const RequestLink& link) {
  EventAction action;
  ReceivedEvent event = read_received_event(std::string(line), link.deadline - DECISION_WAIT);
  bool asks = options.ask && event.awaits_decision;
  // A request an earlier "always" covers does not wait behind open questions.
  std::string allowed = asks ? asking().answered_by_rule(event) : "";
  size_t ticket = 0;
  size_t number = 0;
  action.printed =
      print_event(event, options, action.last, asks && allowed.empty(), ticket, number);
  if (action.printed && event_printed_hook != nullptr) event_printed_hook();
  if (!action.printed || !event.awaits_decision) return action;
  // Answered only once its text is out: a listener nobody reads answers
  // nothing. The question still takes its turn (it answers nothing while
  // stopping), so that the requests after it are not held up.
  bool written = number == 0 || listener_output().wait_until_written(number);
  Answer answer = options.answer;
  if (asks && !allowed.empty()) {
    listener_output().print_question_lines(std::move(allowed));
    answer = Answer::Always;
  } else if (asks) {
    answer = asking().ask(event, link, ticket);
  }
  if (answer != Answer::None && written && !listener_output().gone()) {
    action.reply = std::string(answer_word(answer)) + "\n";
  }
  return action;
}

void event_done(const EventAction& action) {
  if (!action.printed) return;
  std::lock_guard<std::mutex> flight(flight_lock);
  --events_in_flight;
  flight_changed.notify_all();
}

void set_event_printed_hook(void (*hook)()) {
  event_printed_hook = hook;
}

size_t events_unanswered() {
  std::lock_guard<std::mutex> flight(flight_lock);
  return events_in_flight;
}

void wait_for_replies(std::chrono::milliseconds longest) {
  std::unique_lock<std::mutex> flight(flight_lock);
  flight_changed.wait_for(flight, longest, [] { return events_in_flight == 0; });
}

void stop_listening() {
  listener_output().stop();
}

bool reserve_line_bytes(size_t count) {
  size_t held = line_bytes_held.load();
  do {
    if (held + count > LINE_BYTES_BUDGET) return false;
  } while (!line_bytes_held.compare_exchange_weak(held, held + count));
  return true;
}

void release_line_bytes(size_t count) {
  line_bytes_held -= count;
}

std::chrono::steady_clock::time_point line_deadline(std::chrono::steady_clock::time_point accepted,
                                                    size_t received) {
  return accepted + LINE_DEADLINE + std::chrono::seconds(received / LINE_BYTES_PER_EXTRA_SECOND);
}

void name_late_line(size_t received) {
  if (received == 0) return;
  print_notice("not printed: an event line (" + std::to_string(received) +
               " bytes received) that did not end in time");
}

void name_dropped_line(size_t bytes) {
  if (bytes > LINE_BYTES_BUDGET) {
    print_notice("not printed: an event line of more than " + mebibytes(LINE_BYTES_BUDGET) +
                 ": larger than one line may be");
  } else {
    print_notice("not printed: an event line (" + mebibytes(bytes) +
                 " received): the lines being received at once would take more than " +
                 mebibytes(LINE_BYTES_BUDGET));
  }
}

void print_notice(std::string_view text) {
  std::string line(LISTEN_NAME);
  line += ": ";
  line += text;
  line += "\n";
  print_lines(std::move(line));
}

void end_listener(int status) {
  std::string forgotten = asking().forget_rules();
  if (!forgotten.empty()) print_lines(std::move(forgotten));
  listener_output().drain();
  restore_terminal_input();
  restore_standard_output();
  exit_process(status);
}

std::string ready_file_text(std::string_view endpoint) {
  return std::string(endpoint) + "\n" + std::to_string(current_process_id()) + "\n";
}

int run_listener(const std::vector<std::string>& arguments) {
  CommandLine command = parse_command_line(arguments);
  if (!command.error.empty()) {
    print_notice(command.error + " (try --help)");
    return EXIT_BAD_OPTIONS;
  }
  if (command.help) {
    std::fputs(LISTEN_USAGE, stdout);
    return 0;
  }
  if (command.version) {
    std::printf("%s %s\n", LISTEN_NAME.data(), LISTEN_VERSION);
    return 0;
  }
  if (command.print_config != ConfigAgent::None) return print_hook_config(command.print_config);
  // The question is drawn where its keys come from, or not at all: never
  // into a file while keys are read from somewhere else.
  if (command.options.ask && !open_question_terminal()) {
    print_notice("--ask needs a terminal to ask on, and this process has none (" +
                 std::string(QUESTION_TERMINAL_NAME) + " cannot be opened)");
    return EXIT_BAD_OPTIONS;
  }
  choose_event_form(command.options);
  int status = serve_endpoint(command.options);
  end_listener(status);
}

}  // namespace quillvane
