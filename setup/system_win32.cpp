// quillvane-setup's operating-system layer on Windows.

#include <windows.h>

#include <filesystem>
#include <system_error>

#include "platform/command_line_win32.h"
#include "platform/os.h"
#include "platform/owned_win32.h"
#include "platform/unicode_win32.h"
#include "setup/child_process_win32.h"
#include "setup/system.h"

namespace quillvane {

namespace fs = std::filesystem;

namespace {

std::string error_text(DWORD error) {
  wchar_t* text = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  LocalMemory owned;
  owned.memory = text;
  std::wstring message =
      length > 0 ? std::wstring(text, length) : L"error " + std::to_wstring(error);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L'.' || message.back() == L' '))
    message.pop_back();
  return utf8_from_utf16_lossy(message);
}

// The words after a hook command's program: plain words separated by spaces.
std::vector<std::string> words_after_program(std::string_view command) {
  size_t i = command.find_first_not_of(" \t");
  if (i != std::string_view::npos && command.substr(i, 2) == "& ") i += 2;
  i = command.find_first_not_of(" \t", i == std::string_view::npos ? command.size() : i);
  char quote = 0;
  for (; i < command.size(); ++i) {
    char c = command[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ' ' || c == '\t') {
      break;
    }
  }
  std::vector<std::string> words;
  while (i < command.size()) {
    size_t start = command.find_first_not_of(" \t", i);
    if (start == std::string_view::npos) break;
    size_t end = command.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = command.size();
    words.emplace_back(command.substr(start, end - start));
    i = end;
  }
  return words;
}

}  // namespace

std::optional<std::string> home_directory() {
  std::optional<std::string> home = read_environment_text("USERPROFILE");
  if (home && !home->empty()) return home;
  return std::nullopt;
}

namespace {

bool is_separator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

// The name of the DOS device a path's part stands for (CON, COM1, NUL,
// "con .txt"...), wherever in a path: Windows opens the device, not a file.
std::optional<std::string> device_name(const std::wstring& part) {
  std::wstring base = part.substr(0, part.find_first_of(L".:"));
  while (!base.empty() && base.back() == L' ') base.pop_back();
  std::string upper;
  for (wchar_t c : base) {
    if (c > 0x7F) {
      // COM¹, COM², COM³ are devices too.
      if ((c == 0xB9 || c == 0xB2 || c == 0xB3) && upper.size() == 3) {
        upper += "0";
        continue;
      }
      return std::nullopt;
    }
    upper += static_cast<char>(c >= L'a' && c <= L'z' ? c - 32 : c);
  }
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" || upper == "CONIN$" ||
      upper == "CONOUT$")
    return upper;
  if (upper.size() == 4 && (upper.rfind("COM", 0) == 0 || upper.rfind("LPT", 0) == 0) &&
      upper[3] >= '0' && upper[3] <= '9')
    return upper;
  return std::nullopt;
}

// Why a path is never opened, as a phrase after "cannot read <path>: ", or
// empty: a device path, a DOS device name, or with `local_only` a path on
// another computer.
std::string refused_path(const std::string& path, bool local_only) {
  std::wstring wide = utf16_from_utf8(path);
  auto is_letter = [](wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); };
  if (wide.size() >= 2 && is_separator(wide[0]) && is_separator(wide[1])) {
    if (wide.size() >= 3 && (wide[2] == L'.' || wide[2] == L'?') &&
        (wide.size() == 3 || is_separator(wide[3]))) {
      // \\?\C:\... is a local path, written so that no length limit applies;
      // \\?\UNC\host\... is on another computer; anything else is a device.
      const std::wstring rest = wide.substr(std::min<size_t>(4, wide.size()));
      const bool drive = wide[2] == L'?' && rest.size() >= 3 && is_letter(rest[0]) &&
                         rest[1] == L':' && is_separator(rest[2]);
      const bool network = wide[2] == L'?' && rest.size() >= 4 &&
                           (rest.compare(0, 3, L"UNC") == 0 || rest.compare(0, 3, L"unc") == 0) &&
                           is_separator(rest[3]);
      if (network && local_only) return "it is on another computer (a network path); not opened";
      if (!drive && !network) return "it is a device path, not a regular file";
      wide = drive ? rest : L"\\\\" + rest.substr(4);
    } else if (local_only) {
      return "it is on another computer (a network path); not opened";
    }
  }
  for (size_t at = 0; at <= wide.size();) {
    size_t end = wide.find_first_of(L"\\/", at);
    if (end == std::wstring::npos) end = wide.size();
    if (std::optional<std::string> device = device_name(wide.substr(at, end - at)))
      return "it names the device " + *device + ", not a regular file";
    at = end + 1;
  }
  if (local_only) {
    wchar_t full[MAX_PATH * 4];
    DWORD length = GetFullPathNameW(wide.c_str(), MAX_PATH * 4, full, nullptr);
    if (length == 0 || length >= MAX_PATH * 4) return "";
    std::wstring absolute(full, length);
    if (absolute.size() >= 2 && is_separator(absolute[0]) && is_separator(absolute[1]))
      return "it is on another computer (a network path); not opened";
    if (absolute.size() >= 3 && absolute[1] == L':') {
      std::wstring root = absolute.substr(0, 2) + L"\\";
      if (GetDriveTypeW(root.c_str()) == DRIVE_REMOTE)
        return "it is on a network drive; not opened";
    }
  }
  return "";
}

FileIdentity identity_of(const BY_HANDLE_FILE_INFORMATION& information) {
  return {information.dwVolumeSerialNumber,
          (static_cast<unsigned long long>(information.nFileIndexHigh) << 32) |
              information.nFileIndexLow};
}

// A handle of the regular file `path` names, or the reason in `file`.
OwnedHandle open_regular(const std::string& path, DWORD access, bool local_only,
                         BY_HANDLE_FILE_INFORMATION& information, FileText& file) {
  std::string refused = refused_path(path, local_only);
  if (!refused.empty()) {
    file.exists = true;
    file.error = refused;
    return OwnedHandle();
  }
  const std::wstring wide = utf16_from_utf8(path);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      file.exists = true;
      file.error = error_text(error);
    }
    return OwnedHandle();
  }
  file.exists = true;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    file.error = "it is a folder, not a regular file";
    return OwnedHandle();
  }
  OwnedHandle handle(CreateFileW(wide.c_str(), access,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!is_open(handle.handle)) {
    file.error = error_text(GetLastError());
    return handle;
  }
  if (GetFileType(handle.handle) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(handle.handle, &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    file.error = "it is not a regular file";
    handle.reset();
  }
  return handle;
}

}  // namespace

FileText read_regular_file(const std::string& path, size_t limit, bool local_only) {
  FileText file;
  BY_HANDLE_FILE_INFORMATION information{};
  OwnedHandle handle = open_regular(path, GENERIC_READ, local_only, information, file);
  if (!is_open(handle.handle)) return file;
  file.identity = identity_of(information);
  file.links = information.nNumberOfLinks;
  const unsigned long long size =
      (static_cast<unsigned long long>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
  const std::string too_large = "it is larger than " + std::to_string(limit >> 20) + " MiB";
  if (size > limit) {
    file.error = too_large;
    return file;
  }
  file.text.reserve(static_cast<size_t>(size));
  char buffer[65536];
  for (;;) {
    DWORD count = 0;
    if (!ReadFile(handle.handle, buffer, sizeof buffer, &count, nullptr)) {
      file.error = error_text(GetLastError());
      return file;
    }
    if (count == 0) return file;
    if (file.text.size() + count > limit) {
      file.text.clear();
      file.error = too_large;
      return file;
    }
    file.text.append(buffer, count);
  }
}

std::optional<FileIdentity> regular_file_identity(const std::string& path) {
  FileText file;
  BY_HANDLE_FILE_INFORMATION information{};
  OwnedHandle handle = open_regular(path, 0, true, information, file);
  if (!is_open(handle.handle)) return std::nullopt;
  return identity_of(information);
}

std::string foreign_file_reason(const std::string& /*path*/) {
  // Files here carry access rules, not a user's link to what is not theirs.
  return "";
}

std::string protected_file_error(const std::string& path) {
  std::string refused = refused_path(path, false);
  if (!refused.empty()) return path + ": " + refused + "; nothing written";
  std::error_code error;
  fs::path file = fs::u8path(path);
  if (fs::is_symlink(file, error) && !fs::exists(file, error)) {
    return path + " is a symbolic link to " + fs::read_symlink(file, error).u8string() +
           ", which does not exist; nothing written";
  }
  DWORD attributes = GetFileAttributesW(utf16_from_utf8(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return path + " is a folder, not a regular file; nothing written";
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
    return path + " is read-only; nothing written";
  return "";
}

std::string resolved_path(const std::string& path) {
  // std::filesystem does not resolve the long form \\?\C:\... (it fails, or
  // makes Z:\?\C:\... of it): the local path after the prefix is resolved.
  if (path.size() >= 7 && is_separator(path[0]) && is_separator(path[1]) && path[2] == '?' &&
      is_separator(path[3]) && path[5] == ':' && is_separator(path[6]))
    return resolved_path(path.substr(4));
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(fs::u8path(path), error);
  return error ? path : resolved.u8string();
}

bool remove_file(const std::string& path) {
  return DeleteFileW(utf16_from_utf8(path).c_str()) != 0;
}

namespace {

// A file of several names is written where it is: the whole content, then
// cut to its length.
ReplaceResult write_in_place(const std::string& target, std::string_view text,
                             const ReplaceOptions& options) {
  ReplaceResult result;
  FileText opened;
  BY_HANDLE_FILE_INFORMATION information{};
  OwnedHandle file = open_regular(target, GENERIC_WRITE, false, information, opened);
  if (!is_open(file.handle)) {
    result.error = "cannot write " + target + ": " + opened.error;
    return result;
  }
  if (options.expected != nullptr && (!(identity_of(information) == options.expected->identity) ||
                                      changed_since(target, options.expected))) {
    result.changed_meanwhile = true;
    return result;
  }
  if (!write_all(file.handle, text) || !SetEndOfFile(file.handle) ||
      !FlushFileBuffers(file.handle)) {
    result.error = "cannot write " + target + " in place: " + error_text(GetLastError()) +
                   " (its previous content is in the backup)";
  }
  return result;
}

// Gives the new file `to` the access rules (DACL) and the attributes of the
// existing `from`; a phrase saying what could not be given, or empty.
std::string copy_security(const std::wstring& from, const std::wstring& to) {
  DWORD needed = 0;
  const SECURITY_INFORMATION wanted = DACL_SECURITY_INFORMATION;
  GetFileSecurityW(from.c_str(), wanted, nullptr, 0, &needed);
  std::vector<unsigned char> descriptor(needed);
  if (needed == 0 || !GetFileSecurityW(from.c_str(), wanted, descriptor.data(), needed, &needed))
    return "cannot read its access rules (" + error_text(GetLastError()) + ")";
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor.data(), &control, &revision);
  // A file whose rules do not come from its folder keeps them so.
  const SECURITY_INFORMATION set =
      DACL_SECURITY_INFORMATION |
      ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                          : UNPROTECTED_DACL_SECURITY_INFORMATION);
  if (!SetFileSecurityW(to.c_str(), set, descriptor.data()))
    return "cannot give it the access rules (" + error_text(GetLastError()) + ")";
  DWORD attributes = GetFileAttributesW(from.c_str());
  const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                     FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & kept) != 0 &&
      !SetFileAttributesW(to.c_str(), attributes & kept))
    return "cannot give it the attributes (" + error_text(GetLastError()) + ")";
  return "";
}

}  // namespace

ReplaceResult replace_file(const std::string& path, std::string_view text,
                           const ReplaceOptions& options) {
  ReplaceResult result;
  std::error_code error;
  fs::path target = fs::u8path(path);
  std::string refused = refused_path(path, false);
  if (!refused.empty()) {
    result.error = "cannot write " + path + ": " + refused;
    return result;
  }
  const bool named = GetFileAttributesW(target.wstring().c_str()) != INVALID_FILE_ATTRIBUTES ||
                     fs::is_symlink(target, error);
  if (options.create_only && named) {
    result.existed = true;
    return result;
  }
  // A link stays a link: its target gets the content.
  if (fs::is_symlink(target, error)) {
    fs::path resolved = fs::weakly_canonical(target, error);
    if (error) {
      result.error = "cannot follow the link " + path + ": " + error.message();
      return result;
    }
    target = resolved;
  }
  fs::path folder = target.parent_path();
  if (!folder.empty()) fs::create_directories(folder, error);
  if (error) {
    result.error = "cannot create " + folder.u8string() + ": " + error.message();
    return result;
  }

  std::wstring final_path = target.wstring();
  FileText existing;
  BY_HANDLE_FILE_INFORMATION information{};
  bool exists = false;
  {
    OwnedHandle handle = open_regular(target.u8string(), 0, false, information, existing);
    exists = existing.exists;
    if (exists && !is_open(handle.handle)) {
      result.error = target.u8string() + ": " + existing.error + "; nothing written";
      return result;
    }
  }
  if (exists && information.nNumberOfLinks > 1)
    return write_in_place(target.u8string(), text, options);

  // A new name each time: never a file (or a link) that is there already.
  std::wstring temporary;
  {
    OwnedHandle file;
    for (unsigned attempt = 0; attempt < 100 && !is_open(file.handle); ++attempt) {
      temporary = final_path + L".quillvane-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                  std::to_wstring(GetTickCount64() + attempt);
      file = OwnedHandle(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!is_open(file.handle) && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (!is_open(file.handle)) {
      result.error = "cannot create a temporary file beside " + target.u8string() + ": " +
                     error_text(GetLastError());
      return result;
    }
    if (!write_all(file.handle, text) || !FlushFileBuffers(file.handle)) {
      DWORD failure = GetLastError();
      file.reset();
      DeleteFileW(temporary.c_str());
      result.error = "cannot write " + target.u8string() + ": " + error_text(failure);
      return result;
    }
  }
  // ReplaceFileW carries the replaced file's security and attributes over
  // on Windows, but not everywhere (wine): they are given to the new file first.
  if (exists || options.like) {
    const std::string from = exists ? target.u8string() : *options.like;
    std::string kept = copy_security(utf16_from_utf8(from), temporary);
    if (!kept.empty()) {
      DeleteFileW(temporary.c_str());
      result.error = "cannot keep the permissions of " + from + ": " + kept + "; nothing written";
      return result;
    }
  }
  // Another program may have saved the file since it was read.
  if (changed_since(path, options.expected)) {
    DeleteFileW(temporary.c_str());
    result.changed_meanwhile = true;
    return result;
  }
  // ReplaceFileW gives the new content the replaced file's security
  // descriptor and attributes; a new file is moved into place, never over one.
  BOOL moved = exists ? ReplaceFileW(final_path.c_str(), temporary.c_str(), nullptr,
                                     REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
                      : MoveFileExW(temporary.c_str(), final_path.c_str(), MOVEFILE_WRITE_THROUGH);
  if (!moved) {
    DWORD failure = GetLastError();
    DeleteFileW(temporary.c_str());
    if (options.create_only && (failure == ERROR_ALREADY_EXISTS || failure == ERROR_FILE_EXISTS)) {
      result.existed = true;
      return result;
    }
    result.error = "cannot replace " + target.u8string() + ": " + error_text(failure);
  }
  return result;
}

ChildRun run_hook_command(const std::string& command, HookShell shell, std::string_view input,
                          std::chrono::milliseconds limit) {
  std::optional<std::string> program = command_program(command, shell);
  if (!program) return {};
  std::wstring line;
  append_quoted_argument(line, utf16_from_utf8(*program));
  for (const std::string& word : words_after_program(command)) {
    line.push_back(L' ');
    append_quoted_argument(line, utf16_from_utf8(word));
  }
  return run_child_process(utf16_from_utf8(*program), std::move(line), input, limit);
}

ChildRun run_program(const std::vector<std::string>& argv, std::string_view input,
                     std::chrono::milliseconds limit) {
  if (argv.empty()) return {};
  std::wstring line;
  for (const std::string& word : argv) {
    if (!line.empty()) line.push_back(L' ');
    append_quoted_argument(line, utf16_from_utf8(word));
  }
  return run_child_process(utf16_from_utf8(argv.front()), std::move(line), input, limit);
}

}  // namespace quillvane
