#include "base/utf8.h"

#include <cstdint>

namespace quillvane {
namespace {

// Allowed range of the second byte after each lead byte; later bytes are always 80..BF.
struct LeadRule {
  uint8_t length;
  uint8_t second_low;
  uint8_t second_high;
};

LeadRule lead_rule(uint8_t lead) {
  if (lead < 0x80) return {1, 0, 0};
  if (lead < 0xC2) return {0, 0, 0};
  if (lead < 0xE0) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};  // no surrogates
  if (lead < 0xF0) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead < 0xF4) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};  // at most U+10FFFF
  return {0, 0, 0};
}

// Number of bytes at the start of `bytes` that belong to a well-formed
// sequence or to the longest prefix of one (at least 1 for non-empty input).
// `complete` tells which.
size_t scan_sequence(std::string_view bytes, bool& complete) {
  auto lead = static_cast<uint8_t>(bytes[0]);
  LeadRule rule = lead_rule(lead);
  complete = false;
  if (rule.length == 0) return 1;
  if (rule.length == 1) {
    complete = true;
    return 1;
  }
  size_t n = 1;
  for (; n < rule.length && n < bytes.size(); ++n) {
    auto b = static_cast<uint8_t>(bytes[n]);
    uint8_t low = n == 1 ? rule.second_low : 0x80;
    uint8_t high = n == 1 ? rule.second_high : 0xBF;
    if (b < low || b > high) return n;
  }
  complete = n == rule.length;
  return n;
}

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

}  // namespace

char32_t decode_utf8_sequence(std::string_view seq) {
  auto b0 = static_cast<uint8_t>(seq[0]);
  if (seq.size() == 1) return b0;
  char32_t cp = b0 & (0x7F >> seq.size());
  for (size_t i = 1; i < seq.size(); ++i) cp = (cp << 6) | (static_cast<uint8_t>(seq[i]) & 0x3F);
  return cp;
}

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<uint8_t>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t n = utf8_sequence_length(bytes.substr(i));
    if (n == 0) return false;
    i += n;
  }
  return true;
}

size_t encode_utf8(char32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

std::string utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    bool complete = false;
    size_t n = scan_sequence(bytes.substr(i), complete);
    if (complete) {
      out.append(bytes.data() + i, n);
    } else {
      out.append(REPLACEMENT);
    }
    i += n;
  }
  return out;
}

std::string_view trim_unicode_space(std::string_view text) {
  while (!text.empty()) {
    size_t n = utf8_sequence_length(text);
    if (n == 0 || !is_white_space(decode_utf8_sequence(text.substr(0, n)))) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    size_t start = text.size() - 1;
    while (start > 0 && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    std::string_view last = text.substr(start);
    if (utf8_sequence_length(last) != last.size() || !is_white_space(decode_utf8_sequence(last)))
      break;
    text.remove_suffix(last.size());
  }
  return text;
}

}  // namespace quillvane
