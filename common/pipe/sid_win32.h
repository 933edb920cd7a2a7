#pragma once
// The user identity of a Windows process or access token, as the text form
// of its user SID (S-1-5-21-...). Shared by the relay's peer check and the
// listener.

#include <windows.h>

#include <optional>
#include <string>

namespace quillvane {

// The SID of the user owning `process`'s access token, as UTF-8 text; absent
// when the token or the SID cannot be read.
std::optional<std::string> process_user_sid(HANDLE process);

// The SID of the user an access token belongs to, as UTF-8 text; absent when
// it cannot be read.
std::optional<std::string> token_user_sid(HANDLE token);

}  // namespace quillvane
