#include "setup/settings_edit.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>

#include "json/json_grammar.h"
#include "setup/settings_json.h"

namespace quillvane {

namespace {

std::string located(std::string_view label, std::string_view text, size_t offset,
                    std::string_view what) {
  TextPosition at = position_of(text, offset);
  return std::string(label) + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) +
         ": " + std::string(what);
}

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

void sort_edits(std::vector<TextEdit>& edits) {
  // An insertion sorts before a replacement that starts where it is.
  std::stable_sort(edits.begin(), edits.end(), [](const TextEdit& a, const TextEdit& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
  });
}

// `edits` sorted.
std::string applied(std::string_view original, const std::vector<TextEdit>& edits) {
  std::string out;
  size_t cursor = 0;
  for (const TextEdit& edit : edits) {
    out.append(original.substr(cursor, edit.begin - cursor));
    out += edit.text;
    cursor = edit.end;
  }
  out.append(original.substr(cursor));
  return out;
}

// How the file writes what is added to it: its line end, indentation step
// and the spacing after a member name.
struct Style {
  std::string newline = "\n";
  std::string step = "  ";
  std::string colon = ": ";
  std::string comma = ", ";  // between items written on one line
  bool multiline = true;     // an empty container gets its items on lines of their own
};

Style style_of(std::string_view text, const SpanValue& top) {
  Style style;
  if (text.find("\r\n") != std::string_view::npos) style.newline = "\r\n";
  std::string_view body = text.substr(top.begin, top.end - top.begin);
  style.multiline = body.find('\n') != std::string_view::npos;
  // The first indented line that holds something.
  for (size_t newline = body.find('\n'); newline != std::string_view::npos;
       newline = body.find('\n', newline + 1)) {
    size_t first = newline + 1;
    size_t end = body.find_first_not_of(" \t", first);
    if (end != std::string_view::npos && end > first && body[end] != '\r' && body[end] != '\n') {
      style.step = std::string(body.substr(first, end - first));
      break;
    }
  }
  if (!top.members.empty()) {
    const SpanMember& first = top.members.front();
    std::string_view colon = text.substr(first.key_end, first.value.begin - first.key_end);
    if (colon.find_first_of("\r\n") == std::string_view::npos) style.colon = std::string(colon);
  }
  if (style.colon.find(' ') == std::string::npos) style.comma = ",";
  return style;
}

// The leading whitespace of the line that holds `offset`.
std::string line_indent(std::string_view text, size_t offset) {
  size_t start = text.rfind('\n', offset == 0 ? 0 : offset - 1);
  start = start == std::string_view::npos || offset == 0 ? 0 : start + 1;
  if (start == 0 && text.substr(0, 3) == "\xEF\xBB\xBF") start = 3;
  size_t end = text.find_first_not_of(" \t", start);
  return std::string(text.substr(start, std::min(end, offset) - start));
}

// A container's items, as spans: an array's values or an object's members.
struct Item {
  size_t begin = 0;
  size_t end = 0;
};

std::vector<Item> items_of(const SpanValue& container) {
  std::vector<Item> items;
  if (container.kind == SpanKind::Array) {
    for (const SpanValue& item : container.items) items.push_back({item.begin, item.end});
  } else {
    for (const SpanMember& member : container.members)
      items.push_back({member.key_begin, member.value.end});
  }
  return items;
}

// The whitespace between item `index` and what comes before it.
std::string_view space_before(std::string_view text, const Item& item) {
  size_t start = item.begin;
  while (start > 0 && std::string_view(" \t\r\n").find(text[start - 1]) != std::string_view::npos)
    --start;
  return text.substr(start, item.begin - start);
}

// Where new items of a container go and how they are laid out: like the
// container's own items, else one step in from the line of its bracket.
struct Placement {
  std::string indent;
  bool multiline = true;
};

Placement placement_in(std::string_view text, const SpanValue& container, const Style& style) {
  std::vector<Item> items = items_of(container);
  if (items.empty()) {
    return {line_indent(text, container.begin) + style.step, style.multiline};
  }
  std::string_view space = space_before(text, items.back());
  size_t newline = space.rfind('\n');
  if (newline == std::string_view::npos) return {"", false};
  return {std::string(space.substr(newline + 1)), true};
}

// Edits that add `rendered` items (already laid out for `placement`) at
// the end of `container`, or before item `before`.
void insert_items(std::string_view text, const SpanValue& container, const Style& style,
                  const Placement& placement, const std::vector<std::string>& rendered,
                  std::optional<size_t> before, std::vector<TextEdit>& edits) {
  std::vector<Item> items = items_of(container);
  const std::string separator =
      placement.multiline ? "," + style.newline + placement.indent : style.comma;
  if (items.empty()) {
    std::string inner;
    for (const std::string& item : rendered) {
      inner += (inner.empty() ? "" : separator) + item;
    }
    if (placement.multiline) inner = style.newline + placement.indent + inner;
    // The white space that was between the brackets stays before the
    // closing one, where removing the items leaves it as it was.
    const std::string_view inside =
        text.substr(container.begin + 1, container.end - container.begin - 2);
    if (!inside.empty()) {
      inner += inside;
    } else if (placement.multiline) {
      inner += style.newline + line_indent(text, container.begin);
    }
    edits.push_back({container.begin + 1, container.end - 1, inner});
    return;
  }
  // Items on one line are written with the file's comma.
  auto comma_and = [&](std::string_view space) {
    return space.find('\n') == std::string_view::npos && items.size() < 2
               ? style.comma
               : "," + std::string(space);
  };
  if (before && *before < items.size()) {
    // The new items take the place of item `before`, which follows them.
    const std::string separator_after = comma_and(space_before(text, items[*before]));
    std::string added;
    for (const std::string& item : rendered) added += item + separator_after;
    edits.push_back({items[*before].begin, items[*before].begin, added});
    return;
  }
  const std::string separator_before = comma_and(space_before(text, items.back()));
  std::string added;
  for (const std::string& item : rendered) added += separator_before + item;
  edits.push_back({items.back().end, items.back().end, added});
}

// Edits that remove the items marked in `removed` (not all of them): each run
// goes with the separator after it, or the one before it at the end, so that
// removing what insert_items added gives back the bytes there were.
void remove_items(const SpanValue& container, const std::vector<bool>& removed,
                  std::vector<TextEdit>& edits) {
  std::vector<Item> items = items_of(container);
  for (size_t first = 0; first < items.size();) {
    if (!removed[first]) {
      ++first;
      continue;
    }
    size_t last = first;
    while (last + 1 < items.size() && removed[last + 1]) ++last;
    if (last + 1 < items.size()) {
      edits.push_back({items[first].begin, items[last + 1].begin, ""});
    } else if (first > 0) {
      edits.push_back({items[first - 1].end, items[last].end, ""});
    } else {
      // All of them: the white space before the closing bracket stays.
      edits.push_back({container.begin + 1, items[last].end, ""});
    }
    first = last + 1;
  }
}

bool all_of(const std::vector<bool>& marks) {
  return std::all_of(marks.begin(), marks.end(), [](bool mark) { return mark; });
}

bool any_of(const std::vector<bool>& marks) {
  return std::any_of(marks.begin(), marks.end(), [](bool mark) { return mark; });
}

std::string text_of(std::string_view text, const SpanValue& value) {
  return std::string(text.substr(value.begin, value.end - value.begin));
}

// What install writes for one event.
struct Wanted {
  const HookEvent* event = nullptr;
  std::string command;
  std::vector<std::string> args;  // the exec form's; empty for a command line
};

std::string rendered_args(const std::vector<std::string>& args, const std::string& comma) {
  std::string out = "[";
  for (size_t i = 0; i < args.size(); ++i) out += (i ? comma : "") + json_quoted(args[i]);
  return out + "]";
}

// The relay's handler object for `wanted`, its members one step in from `at`.
std::string rendered_handler(const Wanted& wanted, const Style& style, const Placement& at) {
  const std::string& c = style.colon;
  std::vector<std::string> handler = {"\"type\"" + c + "\"command\"",
                                      "\"command\"" + c + json_quoted(wanted.command)};
  if (!wanted.args.empty())
    handler.push_back("\"args\"" + c + rendered_args(wanted.args, style.comma));
  if (wanted.event->timeout_seconds != 0)
    handler.push_back("\"timeout\"" + c + std::to_string(wanted.event->timeout_seconds));
  std::string out = "{";
  for (size_t i = 0; i < handler.size(); ++i) {
    if (!at.multiline) {
      out += (i ? style.comma : "") + handler[i];
      continue;
    }
    out +=
        style.newline + at.indent + style.step + handler[i] + (i + 1 < handler.size() ? "," : "");
  }
  return out + (at.multiline ? style.newline + at.indent : "") + "}";
}

std::string rendered_group(const Wanted& wanted, const Style& style, const Placement& at) {
  const std::string& c = style.colon;
  if (!at.multiline) {
    std::string out = "{";
    if (wanted.event->tool) out += "\"matcher\"" + c + "\"*\"" + style.comma;
    return out + "\"hooks\"" + c + "[" + rendered_handler(wanted, style, at) + "]}";
  }
  const std::string& nl = style.newline;
  const std::string one = at.indent + style.step, two = one + style.step;
  std::string out = "{" + nl;
  if (wanted.event->tool) out += one + "\"matcher\"" + c + "\"*\"," + nl;
  out += one + "\"hooks\"" + c + "[" + nl + two + rendered_handler(wanted, style, {two, true});
  return out + nl + one + "]" + nl + at.indent + "}";
}

std::string rendered_event(const Wanted& wanted, const Style& style, const Placement& at) {
  std::string out = json_quoted(wanted.event->name) + style.colon + "[";
  if (!at.multiline) return out + rendered_group(wanted, style, at) + "]";
  Placement inner{at.indent + style.step, true};
  return out + style.newline + inner.indent + rendered_group(wanted, style, inner) + style.newline +
         at.indent + "]";
}

std::string rendered_hooks(const std::vector<Wanted>& events, const Style& style,
                           const Placement& at) {
  std::string out = "\"hooks\"" + style.colon + "{";
  Placement inner{at.indent + style.step, at.multiline};
  for (size_t i = 0; i < events.size(); ++i) {
    out += i == 0 ? "" : (at.multiline ? "," : style.comma);
    if (at.multiline) out += style.newline + inner.indent;
    out += rendered_event(events[i], style, inner);
  }
  if (at.multiline) out += style.newline + at.indent;
  return out + "}";
}

// The handlers array of a group: its last "hooks" member, when an array.
const SpanValue* handlers_of(const SpanValue& group) {
  return last_member(group, "hooks", SpanKind::Array);
}

const SpanValue* member_value(const SpanValue& object, std::string_view key) {
  std::vector<const SpanMember*> found = members_named(object, key);
  return found.size() == 1 ? &found.front()->value : nullptr;
}

// The strings of `value` when it is an array of strings only.
std::optional<std::vector<std::string>> string_items(const SpanValue& value) {
  if (value.kind != SpanKind::Array) return std::nullopt;
  std::vector<std::string> out;
  for (const SpanValue& item : value.items) {
    if (item.kind != SpanKind::String) return std::nullopt;
    out.push_back(item.string);
  }
  return out;
}

// True when `handler` runs the relay for `event` and nothing more, in a form
// install writes or wrote: a command line of the relay (no `args`), or for
// Claude Code the exec form, the relay's path with the event as its one
// argument.
bool is_relay_handler(const SpanValue& handler, HookAgent agent, HookPlatform platform,
                      std::string_view event) {
  if (handler.kind != SpanKind::Object) return false;
  // Only a handler of type "command" runs a program.
  const SpanValue* type = member_value(handler, "type");
  if (type == nullptr || type->kind != SpanKind::String || type->string != "command") return false;
  const SpanValue* command = member_value(handler, "command");
  if (command == nullptr || command->kind != SpanKind::String) return false;
  std::vector<const SpanMember*> args = members_named(handler, "args");
  if (args.empty()) return is_exact_relay_command(command->string, agent, platform, event);
  if (!uses_exec_form(agent) || args.size() != 1) return false;
  std::optional<std::vector<std::string>> words = string_items(args.front()->value);
  return words && *words == std::vector<std::string>{std::string(event)} &&
         is_relay_program(command->string);
}

// Marks the handlers of `handlers` that are the relay's.
std::vector<bool> relay_marks(const SpanValue& handlers, HookAgent agent, HookPlatform platform,
                              std::string_view event) {
  std::vector<bool> marks;
  for (const SpanValue& handler : handlers.items)
    marks.push_back(is_relay_handler(handler, agent, platform, event));
  return marks;
}

// True when `group` is exactly what install writes for `wanted`.
bool is_wanted_group(std::string_view text, const SpanValue& group, const Wanted& wanted) {
  const SpanValue* handlers = handlers_of(group);
  if (handlers == nullptr || handlers->items.size() != 1) return false;
  if (group.members.size() != (wanted.event->tool ? 2u : 1u)) return false;
  if (wanted.event->tool) {
    const SpanValue* matcher = member_value(group, "matcher");
    if (matcher == nullptr || matcher->kind != SpanKind::String || matcher->string != "*")
      return false;
  }
  const SpanValue& handler = handlers->items.front();
  const bool timed = wanted.event->timeout_seconds != 0;
  const size_t members = 2u + (timed ? 1u : 0u) + (wanted.args.empty() ? 0u : 1u);
  if (handler.kind != SpanKind::Object || handler.members.size() != members) return false;
  if (!wanted.args.empty()) {
    const SpanValue* args = member_value(handler, "args");
    if (args == nullptr || string_items(*args) != std::optional(wanted.args)) return false;
  }
  const SpanValue* type = member_value(handler, "type");
  const SpanValue* command = member_value(handler, "command");
  if (type == nullptr || type->kind != SpanKind::String || type->string != "command") return false;
  if (command == nullptr || command->kind != SpanKind::String || command->string != wanted.command)
    return false;
  if (!timed) return true;
  const SpanValue* timeout = member_value(handler, "timeout");
  return timeout != nullptr &&
         text_of(text, *timeout) == std::to_string(wanted.event->timeout_seconds);
}

// True when `group` is what uninstall leaves of the relay's group for Codex:
// no handlers, and a matcher "*" only where the relay writes one.
bool is_emptied_group(const SpanValue& group, bool tool) {
  const SpanValue* handlers = handlers_of(group);
  if (handlers == nullptr || !handlers->items.empty()) return false;
  if (group.members.size() != (tool ? 2u : 1u)) return false;
  const SpanValue* matcher = member_value(group, "matcher");
  return !tool ||
         (matcher != nullptr && matcher->kind == SpanKind::String && matcher->string == "*");
}

// Codex keys its trust in a hook by the hook's group index: for each group of
// `array`, whether a group that is not the relay's (wholly, or emptied) comes
// after it, whose index a removal would change.
std::vector<bool> persons_after(const SpanValue& array, HookAgent agent, HookPlatform platform,
                                std::string_view event) {
  std::vector<bool> after(array.items.size(), false);
  bool persons = false;
  for (size_t g = array.items.size(); g-- > 0;) {
    after[g] = persons;
    const SpanValue& group = array.items[g];
    const SpanValue* handlers = handlers_of(group);
    const std::vector<bool> marks =
        handlers == nullptr ? std::vector<bool>{} : relay_marks(*handlers, agent, platform, event);
    const bool relays = any_of(marks) && all_of(marks);
    persons =
        persons || !(relays || is_emptied_group(group, true) || is_emptied_group(group, false));
  }
  return after;
}

// Empties the relay's group `group` in place: its handlers go, and its
// members but "hooks" and a matcher "*".
void empty_group(const SpanValue& group, std::vector<TextEdit>& edits) {
  const SpanValue& handlers = *handlers_of(group);
  remove_items(handlers, std::vector<bool>(handlers.items.size(), true), edits);
  const SpanValue* matcher = member_value(group, "matcher");
  const bool star =
      matcher != nullptr && matcher->kind == SpanKind::String && matcher->string == "*";
  std::vector<bool> others(group.members.size(), false);
  for (size_t m = 0; m < group.members.size(); ++m) {
    const SpanValue& value = group.members[m].value;
    others[m] = &value != &handlers && !(star && &value == matcher);
  }
  if (any_of(others)) remove_items(group, others, edits);
}

// Install for one event whose arrays exist: nothing when the relay's one
// entry is as wanted; else the relay's entries go and the wanted one takes
// the place of the first (a moved install stays where it was), or that of a
// group uninstall emptied, or comes last. For Codex a group of the relay's
// before one of the person's is emptied rather than removed, as uninstall does.
void install_event(std::string_view text, const std::vector<const SpanValue*>& arrays,
                   const Wanted& wanted, HookAgent agent, HookPlatform platform, const Style& style,
                   std::vector<TextEdit>& edits) {
  struct GroupMarks {
    std::vector<bool> handlers;  // the relay's handlers of the group
  };
  std::vector<std::vector<GroupMarks>> marks(arrays.size());
  size_t relay_count = 0;
  std::optional<std::pair<size_t, size_t>> first;  // array, group
  for (size_t a = 0; a < arrays.size(); ++a) {
    for (size_t g = 0; g < arrays[a]->items.size(); ++g) {
      const SpanValue* handlers = handlers_of(arrays[a]->items[g]);
      GroupMarks group;
      if (handlers != nullptr)
        group.handlers = relay_marks(*handlers, agent, platform, wanted.event->name);
      size_t count =
          static_cast<size_t>(std::count(group.handlers.begin(), group.handlers.end(), true));
      if (count > 0 && !first) first = std::make_pair(a, g);
      relay_count += count;
      marks[a].push_back(std::move(group));
    }
  }
  if (relay_count == 1 && is_wanted_group(text, arrays[first->first]->items[first->second], wanted))
    return;
  if (!first) {
    const SpanValue& last = *arrays.back();
    // Codex: a group uninstall emptied, before the person's, takes the relay
    // again, at the index its trust was given for.
    const std::vector<bool> before_persons =
        agent == HookAgent::Codex ? persons_after(last, agent, platform, wanted.event->name)
                                  : std::vector<bool>(last.items.size(), false);
    for (size_t g = 0; g < last.items.size(); ++g) {
      if (!before_persons[g] || !is_emptied_group(last.items[g], wanted.event->tool)) continue;
      const SpanValue& handlers = *handlers_of(last.items[g]);
      const Placement at{line_indent(text, handlers.begin) + style.step,
                         text_of(text, last.items[g]).find('\n') != std::string::npos};
      insert_items(text, handlers, style, at, {rendered_handler(wanted, style, at)}, std::nullopt,
                   edits);
      return;
    }
    Placement at = placement_in(text, last, style);
    insert_items(text, last, style, at, {rendered_group(wanted, style, at)}, std::nullopt, edits);
    return;
  }
  for (size_t a = 0; a < arrays.size(); ++a) {
    const SpanValue& array = *arrays[a];
    std::vector<bool> removed_groups(array.items.size(), false);
    const std::vector<bool> before_persons =
        agent == HookAgent::Codex ? persons_after(array, agent, platform, wanted.event->name)
                                  : std::vector<bool>(array.items.size(), false);
    for (size_t g = 0; g < array.items.size(); ++g) {
      const std::vector<bool>& handler_marks = marks[a][g].handlers;
      if (!any_of(handler_marks)) continue;
      const bool whole = all_of(handler_marks);
      const bool is_first = first->first == a && first->second == g;
      if (is_first) {
        Placement at = placement_in(text, array, style);
        std::vector<Item> items = items_of(array);
        std::string_view space = space_before(text, items[g]);
        at.multiline = space.find('\n') != std::string_view::npos;
        if (at.multiline) at.indent = std::string(space.substr(space.rfind('\n') + 1));
        if (whole) {
          edits.push_back({items[g].begin, items[g].end, rendered_group(wanted, style, at)});
          continue;
        }
        insert_items(text, array, style, at, {rendered_group(wanted, style, at)}, g, edits);
      }
      if (whole && before_persons[g]) {
        empty_group(array.items[g], edits);
      } else if (whole) {
        removed_groups[g] = true;
      } else {
        remove_items(*handlers_of(array.items[g]), handler_marks, edits);
      }
    }
    if (any_of(removed_groups)) remove_items(array, removed_groups, edits);
  }
}

// Uninstall for one event's array: the edits, and whether nothing of the
// array is left (then the caller removes the event). For Codex a group of
// the relay's before one of the person's is emptied rather than removed, so
// that the person's groups keep their indices and with them Codex's trust.
bool uninstall_event(const SpanValue& array, HookAgent agent, HookPlatform platform,
                     std::string_view event, std::string_view label, std::vector<TextEdit>& edits,
                     std::vector<std::string>& notes) {
  std::vector<TextEdit> own;
  std::vector<std::string> emptied;
  std::vector<bool> removed_groups(array.items.size(), false);
  const std::vector<bool> before_persons = agent == HookAgent::Codex
                                               ? persons_after(array, agent, platform, event)
                                               : std::vector<bool>(array.items.size(), false);
  for (size_t g = 0; g < array.items.size(); ++g) {
    const SpanValue* handlers = handlers_of(array.items[g]);
    if (handlers == nullptr) continue;
    std::vector<bool> marks = relay_marks(*handlers, agent, platform, event);
    if (!any_of(marks)) continue;
    if (!all_of(marks)) {
      remove_items(*handlers, marks, own);
    } else if (before_persons[g]) {
      empty_group(array.items[g], own);
      emptied.push_back(std::string(label) + ": " + json_quoted(event) + " group " +
                        std::to_string(g) +
                        " of the relay is left with no hooks, so that your groups after it keep "
                        "their places and Codex's trust");
    } else {
      removed_groups[g] = true;
    }
  }
  if (any_of(removed_groups)) {
    if (all_of(removed_groups)) return true;
    remove_items(array, removed_groups, own);
  }
  edits.insert(edits.end(), own.begin(), own.end());
  notes.insert(notes.end(), emptied.begin(), emptied.end());
  return false;
}

// The shape the agents require: an object at the top, `hooks` an object,
// each event's value an array. Empty when it holds.
std::string shape_error(const SpanValue& top, std::string_view text, std::string_view label) {
  if (top.kind != SpanKind::Object) {
    return located(label, text, top.begin, "the settings are not a JSON object");
  }
  for (const SpanMember* hooks : members_named(top, "hooks")) {
    if (hooks->value.kind != SpanKind::Object) {
      return located(label, text, hooks->value.begin, "\"hooks\" is not an object");
    }
    for (const SpanMember& event : hooks->value.members) {
      if (event.value.kind != SpanKind::Array) {
        return located(label, text, event.value.begin,
                       "\"hooks\" > " + json_quoted(event.key) + " is not an array");
      }
    }
  }
  return "";
}

struct Document {
  SpanValue top;
  std::string error;
};

Document read_settings(std::string_view text, std::string_view label) {
  Document document;
  SpanRead read = read_json_spans(text, SpanTree::Hooks);
  if (!read.error.empty()) {
    document.error = located(label, text, read.error_offset, read.error);
    return document;
  }
  document.top = std::move(read.value);
  document.error = shape_error(document.top, text, label);
  return document;
}

std::vector<Wanted> wanted_events(HookAgent agent, HookPlatform platform,
                                  std::string_view relay_path) {
  std::vector<Wanted> wanted;
  for (const HookEvent& event : hook_events(agent)) {
    HookHandler handler = hook_handler(agent, platform, relay_path, event.name);
    wanted.push_back({&event, std::move(handler.command), std::move(handler.args)});
  }
  return wanted;
}

// For each member of `object`: whether a later one of the same name hides
// it from the agents, which read the last (JSON.parse keeps the last of a
// name), and how many members have its name. Linear: an object may hold
// many members.
struct MemberNames {
  std::vector<bool> hidden;
  std::vector<size_t> times;
};

MemberNames names_of(const SpanValue& object) {
  const size_t count = object.members.size();
  MemberNames names{std::vector<bool>(count, false), std::vector<size_t>(count, 0)};
  std::unordered_map<std::string_view, size_t> times;
  for (const SpanMember& member : object.members) ++times[member.key];
  std::unordered_set<std::string_view> later;
  for (size_t m = count; m-- > 0;) {
    names.hidden[m] = !later.insert(object.members[m].key).second;
    names.times[m] = times[object.members[m].key];
  }
  return names;
}

// The last "hooks" of the top level, or none; with a note line for each
// name given twice, there or in it.
const SpanValue* read_hooks(const SpanValue& top, std::string_view label, std::string_view done,
                            std::vector<std::string>& notes) {
  std::vector<const SpanMember*> hooks_members = members_named(top, "hooks");
  auto note = [&](const std::string& name, size_t times) {
    notes.push_back(std::string(label) + ": " + name + " is given " + std::to_string(times) +
                    " times; the agent reads only the last, the one " + std::string(done));
  };
  if (hooks_members.size() > 1) note("\"hooks\"", hooks_members.size());
  if (hooks_members.empty()) return nullptr;
  const SpanValue& hooks = hooks_members.back()->value;
  const MemberNames names = names_of(hooks);
  for (size_t e = 0; e < hooks.members.size(); ++e) {
    if (!names.hidden[e] && names.times[e] > 1)
      note("\"hooks\" > " + json_quoted(hooks.members[e].key), names.times[e]);
  }
  return &hooks;
}

std::vector<TextEdit> install_edits(std::string_view text, const SpanValue& top, HookAgent agent,
                                    HookPlatform platform, std::string_view relay_path,
                                    const SpanValue* hooks) {
  const Style style = style_of(text, top);
  std::vector<TextEdit> edits;
  const std::vector<Wanted> wanted = wanted_events(agent, platform, relay_path);
  if (hooks == nullptr) {
    Placement at = placement_in(text, top, style);
    insert_items(text, top, style, at, {rendered_hooks(wanted, style, at)}, std::nullopt, edits);
    return edits;
  }
  std::vector<Wanted> missing;
  for (const Wanted& event : wanted) {
    std::vector<const SpanMember*> named = members_named(*hooks, event.event->name);
    if (named.empty()) {
      missing.push_back(event);
    } else {
      install_event(text, {&named.back()->value}, event, agent, platform, style, edits);
    }
  }
  if (!missing.empty()) {
    Placement at = placement_in(text, *hooks, style);
    std::vector<std::string> rendered;
    for (const Wanted& event : missing) rendered.push_back(rendered_event(event, style, at));
    insert_items(text, *hooks, style, at, rendered, std::nullopt, edits);
  }
  return edits;
}

// Containers the removal leaves empty go too: an event's list, then
// `hooks`; but one that hides an earlier one of its name stays, empty, so
// that the hidden one does not come to life.
std::vector<TextEdit> uninstall_edits(const SpanValue& top, HookAgent agent, HookPlatform platform,
                                      const SpanValue* hooks, std::string_view label,
                                      std::vector<std::string>& notes) {
  std::vector<TextEdit> edits;
  if (hooks == nullptr) return edits;
  const MemberNames names = names_of(*hooks);
  std::vector<TextEdit> own;
  std::vector<bool> removed_events(hooks->members.size(), false);
  for (size_t e = 0; e < hooks->members.size(); ++e) {
    if (names.hidden[e]) continue;
    const SpanMember& event = hooks->members[e];
    removed_events[e] = uninstall_event(event.value, agent, platform, event.key, label, own, notes);
    if (removed_events[e] && names.times[e] > 1) {
      removed_events[e] = false;
      own.push_back({event.value.begin + 1, event.value.end - 1, ""});
    }
  }
  if (!removed_events.empty() && all_of(removed_events)) {
    std::vector<const SpanMember*> hooks_members = members_named(top, "hooks");
    if (hooks_members.size() > 1) {
      edits.push_back({hooks->begin + 1, hooks->end - 1, ""});
      return edits;
    }
    std::vector<bool> removed_top(top.members.size(), false);
    for (size_t m = 0; m < top.members.size(); ++m) removed_top[m] = &top.members[m].value == hooks;
    remove_items(top, removed_top, edits);
    return edits;
  }
  if (any_of(removed_events)) remove_items(*hooks, removed_events, own);
  edits.insert(edits.end(), own.begin(), own.end());
  return edits;
}

}  // namespace

bool is_exact_relay_command(std::string_view command, HookAgent agent, HookPlatform platform,
                            std::string_view event) {
  // Either shell's reading: the program is what each form starts with.
  for (HookShell shell : {HookShell::Posix, HookShell::PowerShell}) {
    std::optional<std::string> program = command_program(command, shell);
    if (!program || !is_relay_program(*program)) continue;
    for (const std::string& form : hook_command_forms(agent, platform, *program, event)) {
      if (form == command) return true;
    }
  }
  return false;
}

TextPosition position_of(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  const size_t mark = text.substr(0, 3) == "\xEF\xBB\xBF" ? std::min<size_t>(3, offset) : 0;
  json_grammar::TextPosition at = json_grammar::text_position(text.substr(mark), offset - mark);
  return {at.line, at.column};
}

SettingsEdit edit_settings(std::string_view original, std::string_view label, SettingsAction action,
                           HookAgent agent, HookPlatform platform, std::string_view relay_path) {
  SettingsEdit edit;
  if (is_blank(original)) {
    if (action == SettingsAction::Uninstall) {
      edit.text = std::string(original);
      return edit;
    }
    // A new file, laid out as one with two spaces.
    const Style style;
    std::string text = "{" + style.newline + style.step +
                       rendered_hooks(wanted_events(agent, platform, relay_path), style,
                                      Placement{style.step, true}) +
                       style.newline + "}" + style.newline;
    edit.edits.push_back({0, original.size(), text});
    edit.text = text;
    edit.changed = true;
    return edit;
  }
  Document document = read_settings(original, label);
  if (!document.error.empty()) {
    edit.error = document.error;
    return edit;
  }
  const SpanValue* hooks = read_hooks(document.top, label, "edited", edit.notes);
  edit.edits = action == SettingsAction::Install
                   ? install_edits(original, document.top, agent, platform, relay_path, hooks)
                   : uninstall_edits(document.top, agent, platform, hooks, label, edit.notes);
  sort_edits(edit.edits);
  edit.text = applied(original, edit.edits);
  edit.changed = edit.text != original;
  return edit;
}

FoundHooks find_relay_hooks(std::string_view text, std::string_view label, HookAgent agent,
                            HookPlatform platform) {
  FoundHooks found;
  if (is_blank(text)) return found;
  Document document = read_settings(text, label);
  found.error = document.error;
  if (!found.error.empty()) return found;
  // Claude Code reads the last of a name given twice, as JSON.parse does.
  std::vector<const SpanMember*> disable = members_named(document.top, "disableAllHooks");
  found.all_hooks_disabled = !disable.empty() && disable.back()->value.kind == SpanKind::True;
  const SpanValue* hooks = read_hooks(document.top, label, "checked", found.notes);
  if (hooks == nullptr) return found;
  const std::vector<bool> hidden = names_of(*hooks).hidden;
  for (size_t e = 0; e < hooks->members.size(); ++e) {
    if (hidden[e]) continue;
    const SpanMember& event = hooks->members[e];
    for (const SpanValue& group : event.value.items) {
      const SpanValue* handlers = handlers_of(group);
      if (handlers == nullptr) continue;
      for (const SpanValue& handler : handlers->items) {
        const SpanValue* command =
            handler.kind == SpanKind::Object ? member_value(handler, "command") : nullptr;
        if (command == nullptr || command->kind != SpanKind::String) continue;
        // With `args`, Claude Code starts `command` itself, as a program.
        const SpanValue* args = member_value(handler, "args");
        bool relay = args != nullptr && is_relay_program(command->string);
        for (HookShell shell : {HookShell::Posix, HookShell::PowerShell}) {
          if (args != nullptr) break;
          std::optional<std::string> program = command_program(command->string, shell);
          relay = relay || (program && is_relay_program(*program));
        }
        if (!relay) continue;
        FoundHook hook;
        hook.event = event.key;
        hook.command = command->string;
        if (args != nullptr) hook.args = string_items(*args).value_or(std::vector<std::string>{});
        hook.exec = args != nullptr;
        hook.exact = is_relay_handler(handler, agent, platform, event.key);
        // The agent reads the last "type" given, as JSON.parse does.
        const std::vector<const SpanMember*> types = members_named(handler, "type");
        const SpanValue* type = types.empty() ? nullptr : &types.back()->value;
        hook.type = type != nullptr && type->kind == SpanKind::String ? type->string : "";
        const SpanValue* shell = member_value(handler, "shell");
        if (shell != nullptr && shell->kind == SpanKind::String) hook.shell = shell->string;
        const SpanValue* timeout = member_value(handler, "timeout");
        if (timeout != nullptr && timeout->kind == SpanKind::Number)
          hook.timeout = std::strtod(text_of(text, *timeout).c_str(), nullptr);
        found.hooks.push_back(std::move(hook));
      }
    }
  }
  return found;
}

}  // namespace quillvane
