#include "shell_words.h"

namespace quillvane::testing {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// The length of a PowerShell single quote at `at` (1 for ', 3 for U+2018..U+201B), else 0.
size_t single_quote_at(std::string_view text, size_t at) {
  if (at >= text.size()) return 0;
  if (text[at] == '\'') return 1;
  if (at + 2 < text.size() && text[at] == '\xE2' && text[at + 1] == '\x80') {
    unsigned char last = static_cast<unsigned char>(text[at + 2]);
    if (last >= 0x98 && last <= 0x9B) return 3;
  }
  return 0;
}

// The typographic double quotes PowerShell also reads as quotes: U+201C..U+201E.
bool double_quote_at(std::string_view text, size_t at) {
  if (text[at] == '"') return true;
  if (at + 2 < text.size() && text[at] == '\xE2' && text[at + 1] == '\x80') {
    unsigned char last = static_cast<unsigned char>(text[at + 2]);
    return last >= 0x9C && last <= 0x9E;
  }
  return false;
}

std::optional<std::string> powershell_bare_word(std::string_view text, size_t& i) {
  std::string word;
  while (i < text.size() && !is_blank(text[i])) {
    if (std::string_view("$`(){};,|&<>@#").find(text[i]) != std::string_view::npos ||
        single_quote_at(text, i) > 0 || double_quote_at(text, i)) {
      return std::nullopt;
    }
    word += text[i++];
  }
  return word;
}

}  // namespace

std::optional<std::vector<std::string>> posix_words(std::string_view command) {
  std::vector<std::string> words;
  size_t i = 0;
  for (;;) {
    while (i < command.size() && is_blank(command[i])) ++i;
    if (i >= command.size()) return words;
    std::string word;
    bool word_start = true;
    while (i < command.size() && !is_blank(command[i])) {
      char c = command[i];
      if (c == '\'') {
        size_t end = command.find('\'', i + 1);
        if (end == std::string_view::npos) return std::nullopt;
        word.append(command.substr(i + 1, end - i - 1));
        i = end + 1;
      } else if (c == '"') {
        for (++i;; ++i) {
          if (i >= command.size()) return std::nullopt;
          char d = command[i];
          if (d == '"') break;
          if (d == '$' || d == '`') return std::nullopt;
          if (d == '\\' && i + 1 < command.size() &&
              std::string_view("$`\"\\\n").find(command[i + 1]) != std::string_view::npos) {
            d = command[++i];
          }
          word += d;
        }
        ++i;
      } else if (c == '\\') {
        if (i + 1 >= command.size()) return std::nullopt;
        word += command[i + 1];
        i += 2;
      } else if (std::string_view("$`;&|<>()*?[").find(c) != std::string_view::npos ||
                 (word_start && (c == '#' || c == '~'))) {
        return std::nullopt;
      } else {
        word += c;
        ++i;
      }
      word_start = false;
    }
    words.push_back(word);
  }
}

std::optional<std::vector<std::string>> powershell_words(std::string_view command) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < command.size() && is_blank(command[i])) ++i;
  if (i < command.size() && command[i] == '&') {
    // The call operator: the program is the next token, here a single-quoted string.
    ++i;
    while (i < command.size() && is_blank(command[i])) ++i;
    size_t quote = single_quote_at(command, i);
    if (quote == 0) return std::nullopt;
    i += quote;
    std::string program;
    for (;;) {
      if (i >= command.size()) return std::nullopt;
      size_t here = single_quote_at(command, i);
      if (here == 0) {
        program += command[i++];
        continue;
      }
      size_t next = single_quote_at(command, i + here);
      if (next == 0) {
        i += here;
        break;
      }
      program.append(command.substr(i, here));  // a doubled quote stands for one
      i += here + next;
    }
    if (i < command.size() && !is_blank(command[i])) return std::nullopt;
    words.push_back(program);
  } else if (i < command.size() &&
             (single_quote_at(command, i) > 0 || double_quote_at(command, i))) {
    return std::nullopt;  // a string expression: PowerShell prints it instead of running it
  }
  for (;;) {
    while (i < command.size() && is_blank(command[i])) ++i;
    if (i >= command.size()) return words;
    std::optional<std::string> word = powershell_bare_word(command, i);
    if (!word) return std::nullopt;
    // A bare first word starting with a digit or - is a number or an operator.
    if (words.empty() && (word->front() == '-' || (word->front() >= '0' && word->front() <= '9')))
      return std::nullopt;
    words.push_back(*word);
  }
}

std::optional<std::vector<std::string>> cmd_words(std::string_view command) {
  std::vector<std::string> words;
  size_t i = 0;
  for (;;) {
    while (i < command.size() && is_blank(command[i])) ++i;
    if (i >= command.size()) return words;
    std::string word;
    while (i < command.size() && !is_blank(command[i])) {
      if (std::string_view("&|<>^%()\"").find(command[i]) != std::string_view::npos)
        return std::nullopt;
      word += command[i++];
    }
    words.push_back(word);
  }
}

}  // namespace quillvane::testing
