#pragma once
// The user identity of a Windows process or access token, as the text form
// of its user SID (S-1-5-21-...). Shared by the relay's peer check and the
// listener.

#include <windows.h>

#include <optional>
#include <string>

namespace quillvane {

// Which system calls read the SID: ntdll's (the default; no DLL to load) or
// advapi32's. Ntdll falls back to advapi32 when ntdll lacks one of its calls.
enum class SidCalls { Ntdll, Advapi32 };

// The SID of the user owning `process`'s access token, as UTF-8 text; absent
// when the token or the SID cannot be read.
std::optional<std::string> process_user_sid(HANDLE process, SidCalls calls = SidCalls::Ntdll);

// The SID of the user an access token belongs to, as UTF-8 text; absent when
// it cannot be read.
std::optional<std::string> token_user_sid(HANDLE token, SidCalls calls = SidCalls::Ntdll);

// A SID as text ("S-1-5-21-..."; an identifier authority of 2^32 and more in
// hexadecimal); absent for a null or malformed SID.
std::optional<std::string> sid_text(PSID sid, SidCalls calls = SidCalls::Ntdll);

}  // namespace quillvane
