// The user SID of a process or access token as text (S-1-5-21-...): the
// relay's check of the pipe's server and the listener's check of its client.
//
// The relay names its pipe after the user's SID on every run. advapi32's
// token calls would make every run load advapi32.dll and the DLLs it imports,
// which under wine adds about a tenth to the relay's whole start. ntdll, which
// every process has mapped already, offers the same three operations
// (NtOpenProcessToken, NtQueryInformationToken, RtlConvertSidToUnicodeString).
// The SDK has no import library for them, so they are looked up at run time;
// should one be missing, advapi32 is loaded then and its calls are used.

#include "pipe/sid_win32.h"

#include <windows.h>
// After windows.h, which they need.
#include <sddl.h>
#include <winternl.h>

#include <vector>

#include "platform/owned_win32.h"
#include "platform/unicode_win32.h"

namespace quillvane {

namespace {

// A SID's text is at most "S-255-0x" + 12 hex digits + 15 sub-authorities of
// at most 11 characters ("-4294967295"): 185 characters and the final zero.
constexpr USHORT SID_TEXT_CHARS = 192;

using NtOpenProcessTokenCall = NTSTATUS(NTAPI*)(HANDLE, ACCESS_MASK, PHANDLE);
using NtQueryInformationTokenCall = NTSTATUS(NTAPI*)(HANDLE, TOKEN_INFORMATION_CLASS, PVOID, ULONG,
                                                     PULONG);
using RtlConvertSidToUnicodeStringCall = NTSTATUS(NTAPI*)(PUNICODE_STRING, PSID, BOOLEAN);

using OpenProcessTokenCall = BOOL(WINAPI*)(HANDLE, DWORD, PHANDLE);
using GetTokenInformationCall = BOOL(WINAPI*)(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD,
                                              PDWORD);
using ConvertSidToStringSidWCall = BOOL(WINAPI*)(PSID, LPWSTR*);

// One DLL's three entry points: open a process's token, read the token's
// user, write a SID as text.
template <typename Open, typename Query, typename Convert>
struct EntryPoints {
  Open open_process_token = nullptr;
  Query query_token = nullptr;
  Convert convert_sid = nullptr;
  bool found() const {
    return open_process_token != nullptr && query_token != nullptr && convert_sid != nullptr;
  }
};
using NtdllCalls = EntryPoints<NtOpenProcessTokenCall, NtQueryInformationTokenCall,
                               RtlConvertSidToUnicodeStringCall>;
using Advapi32Calls =
    EntryPoints<OpenProcessTokenCall, GetTokenInformationCall, ConvertSidToStringSidWCall>;

template <typename Call>
void look_up(HMODULE module, const char* name, Call& call) {
  FARPROC address = module == nullptr ? nullptr : GetProcAddress(module, name);
  // Through the generic function type, which converts to any other without a warning.
  call = reinterpret_cast<Call>(reinterpret_cast<void (*)()>(address));
}

// The three entry points of `module` by their names, in the order above.
template <typename Calls>
Calls look_up_all(HMODULE module, const char* open, const char* query, const char* convert) {
  Calls found;
  look_up(module, open, found.open_process_token);
  look_up(module, query, found.query_token);
  look_up(module, convert, found.convert_sid);
  return found;
}

// Looked up once; a function-local static is initialised safely by whichever
// thread gets there first.
const NtdllCalls& ntdll_calls() {
  static const NtdllCalls calls =
      look_up_all<NtdllCalls>(GetModuleHandleW(L"ntdll.dll"), "NtOpenProcessToken",
                              "NtQueryInformationToken", "RtlConvertSidToUnicodeString");
  return calls;
}

// advapi32 stays loaded for the rest of the process once it was needed.
const Advapi32Calls& advapi32_calls() {
  static const Advapi32Calls calls = look_up_all<Advapi32Calls>(
      LoadLibraryExW(L"advapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), "OpenProcessToken",
      "GetTokenInformation", "ConvertSidToStringSidW");
  return calls;
}

SidCalls usable(SidCalls calls) {
  return calls == SidCalls::Ntdll && !ntdll_calls().found() ? SidCalls::Advapi32 : calls;
}

bool nt_success(NTSTATUS status) {
  return status >= 0;
}

// The handle is taken over only on success: a failed call leaves nothing to close.
bool open_token(HANDLE process, SidCalls calls, OwnedHandle& token) {
  HANDLE opened = nullptr;
  bool ok;
  if (calls == SidCalls::Ntdll) {
    ok = nt_success(ntdll_calls().open_process_token(process, TOKEN_QUERY, &opened));
  } else {
    const Advapi32Calls& advapi32 = advapi32_calls();
    ok = advapi32.found() && advapi32.open_process_token(process, TOKEN_QUERY, &opened);
  }
  if (ok) token.handle = opened;
  return ok && is_open(opened);
}

// Fills `buffer` with the token's TOKEN_USER block, growing it once when the
// first size is too small (a SID is at most 68 bytes, so it rarely is).
bool query_token_user(HANDLE token, SidCalls calls, std::vector<unsigned char>& buffer) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto capacity = static_cast<DWORD>(buffer.size());
    DWORD needed = 0;
    bool filled;
    if (calls == SidCalls::Ntdll) {
      ULONG returned = 0;
      filled = nt_success(
          ntdll_calls().query_token(token, TokenUser, buffer.data(), capacity, &returned));
      needed = returned;
    } else {
      const Advapi32Calls& advapi32 = advapi32_calls();
      if (!advapi32.found()) return false;
      filled = advapi32.query_token(token, TokenUser, buffer.data(), capacity, &needed);
    }
    if (filled) return true;
    if (needed <= capacity) return false;
    buffer.resize(needed);
  }
  return false;
}

// What IsValidSid checks. Not every implementation of the conversions does
// (wine's ntdll one does not), so it is checked here for both.
bool is_well_formed(PSID sid) {
  const auto* parts = static_cast<const SID*>(sid);
  return parts->Revision == SID_REVISION && parts->SubAuthorityCount <= SID_MAX_SUB_AUTHORITIES;
}

}  // namespace

std::optional<std::string> sid_text(PSID sid, SidCalls calls) {
  if (sid == nullptr || !is_well_formed(sid)) return std::nullopt;
  if (usable(calls) == SidCalls::Ntdll) {
    wchar_t chars[SID_TEXT_CHARS];
    UNICODE_STRING text{0, sizeof chars, chars};
    if (!nt_success(ntdll_calls().convert_sid(&text, sid, FALSE))) return std::nullopt;
    return utf8_from_utf16(std::wstring_view(chars, text.Length / sizeof(wchar_t)));
  }
  const Advapi32Calls& advapi32 = advapi32_calls();
  LocalMemory text;
  wchar_t* chars = nullptr;
  if (!advapi32.found() || !advapi32.convert_sid(sid, &chars)) return std::nullopt;
  text.memory = chars;
  return utf8_from_utf16(chars);
}

std::optional<std::string> token_user_sid(HANDLE token, SidCalls calls) {
  calls = usable(calls);
  std::vector<unsigned char> user(sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE);
  if (!query_token_user(token, calls, user)) return std::nullopt;
  return sid_text(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid, calls);
}

std::optional<std::string> process_user_sid(HANDLE process, SidCalls calls) {
  calls = usable(calls);
  OwnedHandle token;
  if (!open_token(process, calls, token)) return std::nullopt;
  return token_user_sid(token.handle, calls);
}

}  // namespace quillvane
