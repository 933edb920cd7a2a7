#pragma once
// How each shell an agent runs hooks with splits a command line into words,
// written from the shells' documented rules, to read the hook commands back.
// Each reader gives up (absent) on anything that would make the shell do more
// than run one program with plain arguments: an expansion, an operator, a
// PowerShell expression in place of a program.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillvane::testing {

// sh: '...' literal; "..." literal but for \ before $ ` " \ and newline;
// \ outside quotes takes the next character; unquoted $ ` ; & | < > ( ) * ?
// [ # ~ " end the reading, as do $ and ` inside double quotes.
std::optional<std::vector<std::string>> posix_words(std::string_view command);

// PowerShell in command mode: the first word must be a bare word or the call
// operator & followed by a single-quoted string ('' inside for a quote, and
// the typographic single quotes ‘ ’ ‚ ‛ count as quotes too); a quoted first
// word without & is an expression, not a program call. Bare words must not
// hold $ ` ( ) { } ; , | & < > @ # or quotes.
std::optional<std::vector<std::string>> powershell_words(std::string_view command);

// cmd.exe: words split at spaces; gives up on & | < > ^ % ( ) and quotes.
std::optional<std::vector<std::string>> cmd_words(std::string_view command);

}  // namespace quillvane::testing
