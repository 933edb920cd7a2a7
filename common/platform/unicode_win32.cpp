/*
 * Converts between UTF-16 and UTF-8 one code point at a time. Both UTF-16 readers share a single
 * loop and differ only in whether an unpaired surrogate stops it or is replaced. The other
 * direction first makes sure the text is valid UTF-8, repairing it if needed, so its decoding loop
 * needs no error path.
 */
#include "platform/unicode_win32.h"

#include <cstdint>

#include "base/utf8.h"

namespace quillvane {
namespace {

constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

bool is_high_surrogate(char32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(char32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Converts to UTF-8; an unpaired surrogate becomes U+FFFD, or ends the
// conversion with false when `strict`.
bool convert_utf16(std::wstring_view text, bool strict, std::string& out) {
  out.clear();
  out.reserve(text.size() + text.size() / 2);
  char encoded[4];
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t unit = static_cast<char16_t>(text[i]);
    char32_t code_point = unit;
    if (is_high_surrogate(unit) && i + 1 < text.size() &&
        is_low_surrogate(static_cast<char16_t>(text[i + 1]))) {
      char32_t low = static_cast<char16_t>(text[++i]);
      // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      code_point = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      // `out` keeps the part converted so far, so a caller must discard it on false.
      if (strict) return false;
      code_point = REPLACEMENT_CHARACTER;
    }
    out.append(encoded, encode_utf8(code_point, encoded));
  }
  return true;
}

void append_utf16(char32_t code_point, std::wstring& out) {
  if (code_point < 0x10000) {
    out.push_back(static_cast<wchar_t>(code_point));
    return;
  }
  // Reverses the pairing above: 0x1F600 leaves 0xF600, whose top bits 0x3D and low bits 0x200 give
  // D83D DE00.
  code_point -= 0x10000;
  out.push_back(static_cast<wchar_t>(0xD800 + (code_point >> 10)));
  out.push_back(static_cast<wchar_t>(0xDC00 + (code_point & 0x3FF)));
}

// `text` must be valid UTF-8.
std::wstring utf16_from_valid_utf8(std::string_view text) {
  std::wstring out;
  // Enough for any valid input: a sequence of one to three bytes becomes one unit, and four bytes
  // become two.
  out.reserve(text.size());
  while (!text.empty()) {
    size_t length = utf8_sequence_length(text);
    append_utf16(decode_utf8_sequence(text.substr(0, length)), out);
    text.remove_prefix(length);
  }
  return out;
}

}  // namespace

std::optional<std::string> utf8_from_utf16(std::wstring_view text) {
  std::string out;
  if (!convert_utf16(text, true, out)) return std::nullopt;
  return out;
}

std::string utf8_from_utf16_lossy(std::wstring_view text) {
  std::string out;
  convert_utf16(text, false, out);
  return out;
}

std::wstring utf16_from_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return utf16_from_valid_utf8(text);
  // utf8_lossy marks each maximal invalid subpart once, the way Windows does.
  return utf16_from_valid_utf8(utf8_lossy(text));
}

}  // namespace quillvane
