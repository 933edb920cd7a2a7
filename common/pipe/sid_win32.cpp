// The user SID of a process or access token as text (S-1-5-21-...): the
// relay's check of the pipe's server and the listener's check of its client.

#include "pipe/sid_win32.h"

#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <vector>

#include "platform/owned_win32.h"
#include "platform/unicode_win32.h"

namespace quillvane {

namespace {

// The token's TOKEN_USER block: one call for the size, one to fill it.
std::optional<std::vector<unsigned char>> token_user(HANDLE token) {
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return std::nullopt;
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return std::nullopt;
  return buffer;
}

std::optional<std::string> sid_text(PSID sid) {
  LocalMemory text;
  wchar_t* chars = nullptr;
  if (!ConvertSidToStringSidW(sid, &chars)) return std::nullopt;
  text.memory = chars;
  return utf8_from_utf16(chars);
}

}  // namespace

std::optional<std::string> token_user_sid(HANDLE token) {
  std::optional<std::vector<unsigned char>> user = token_user(token);
  if (!user) return std::nullopt;
  return sid_text(reinterpret_cast<const TOKEN_USER*>(user->data())->User.Sid);
}

std::optional<std::string> process_user_sid(HANDLE process) {
  OwnedHandle token;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token.handle)) return std::nullopt;
  return token_user_sid(token.handle);
}

}  // namespace quillvane
