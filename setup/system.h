#pragma once
// What quillvane-setup needs from the operating system, one implementation
// per platform (system_posix.cpp, system_win32.cpp) with what both share in
// system.cpp. Paths are UTF-8.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/hook_command.h"

namespace quillvane {

#ifdef _WIN32
inline constexpr char PATH_SEPARATOR = '\\';
#else
inline constexpr char PATH_SEPARATOR = '/';
#endif

// The user's home folder (Linux: HOME, else the password database; Windows:
// USERPROFILE); absent when none is known.
std::optional<std::string> home_directory();

// Which file a path named when it was read (Linux: device and inode;
// Windows: volume serial number and file index), to notice a file replaced
// since, or to tell that two paths name one file.
struct FileIdentity {
  unsigned long long volume = 0;
  unsigned long long index = 0;
  bool operator==(const FileIdentity& other) const {
    return volume == other.volume && index == other.index;
  }
};

// The most quillvane-setup reads of a settings file, or of a program a
// settings file names: far more than any real one, little enough to hold
// in memory a few times over.
inline constexpr size_t SETTINGS_FILE_LIMIT = size_t{64} << 20;

struct FileText {
  bool exists = false;
  std::string text;
  // Why an existing file was not read, a phrase that follows "cannot read
  // <path>: " ("it is a named pipe (FIFO), not a regular file"); empty when read.
  std::string error;
  FileIdentity identity;
  unsigned mode = 0;             // Linux: the permission bits (0 elsewhere)
  unsigned long long links = 1;  // its number of names (hard links)
};

// Reads a file only when it is a regular file, after links are followed: a
// folder, device, named pipe or socket is never read (opened non-blocking,
// so that not even a FIFO can hold the program), and no more than `limit`
// bytes are. With `local_only` (for files that a settings file names),
// Windows also refuses network paths (\\host\share, a network drive) before
// anything is opened, so that no connection carries the user's credentials.
// Device paths (\\.\, \\?\, CON, COM1, NUL...) are refused on Windows always.
FileText read_regular_file(const std::string& path, size_t limit = SETTINGS_FILE_LIMIT,
                           bool local_only = false);

// The identity of a regular file, as read_regular_file would open it;
// absent when there is none there (or not a regular, local one).
std::optional<FileIdentity> regular_file_identity(const std::string& path);

// Why `path`, in a folder of another user's (root editing a user's file),
// may not be that user's at all, a phrase naming it, or empty: a link the
// user made to a file not theirs, or a second name (hard link) they made of
// one. Linux; empty on Windows.
std::string foreign_file_reason(const std::string& path);

// Why `path` must not be written, in one line naming it, or empty: a file
// the user made read-only, a symbolic link to nothing, anything that is
// not a regular file once links are followed, or a file foreign_file_reason
// names.
std::string protected_file_error(const std::string& path);

// Where `path` is once every link on the way is followed (folders and the
// file; a part that does not exist yet is kept as written).
std::string resolved_path(const std::string& path);

// True when the file at `path` is no longer what `expected` was read as
// (other content, another file, created or removed); false without `expected`.
bool changed_since(const std::string& path, const FileText* expected);

// Removes the file `path` names (not what a link there leads to); false when it cannot.
bool remove_file(const std::string& path);

struct ReplaceOptions {
  // The mode of a new file (Linux); absent: the default for new files.
  // An existing file keeps its own.
  std::optional<unsigned> mode;
  // What the file was when the new content was made from it: when it is not
  // that any more (other content, another file, created or removed), nothing
  // is written.
  const FileText* expected = nullptr;
  // A new file made to be like this existing one: its owner, group, mode,
  // ACL and extended attributes (Linux), its security and attributes
  // (Windows). Used for the backup.
  std::optional<std::string> like;
  // The file must not exist yet: an existing one (or a link) is left as it
  // is and the result says `existed`.
  bool create_only = false;
};

struct ReplaceResult {
  std::string error;               // one line naming the file; empty on success
  bool changed_meanwhile = false;  // `expected` no longer holds; nothing written
  bool existed = false;            // `create_only` and the file was there; nothing written
};

// Replaces the content of `path` safely: written to a temporary file in the
// same folder, flushed, then renamed over it. The file stays the user's: its
// owner, group, mode, ACL and extended attributes (Linux), or its security
// descriptor and attributes (Windows) go with the new content, and when one
// of them cannot be kept nothing is written. A file of several names (hard
// links) is written in place instead, so that every name keeps seeing it.
// A symbolic link is written through to its target. Missing folders are
// created. Anything but a regular file is refused.
ReplaceResult replace_file(const std::string& path, std::string_view text,
                           const ReplaceOptions& options = {});

// What a child process did.
struct ChildRun {
  bool started = false;
  bool finished = false;  // false: killed at the time limit
  int status = -1;
  std::string out;
};

// Runs `command` the way an agent runs a hook command on this platform
// (Linux: `/bin/sh -c command`; Windows: the program and arguments the
// command names, started directly), with `input` on its standard input.
ChildRun run_hook_command(const std::string& command, HookShell shell, std::string_view input,
                          std::chrono::milliseconds limit);

// Runs the program at the path `argv[0]` with the arguments `argv` (Windows:
// a command line the C runtime splits into exactly these), no shell, with
// `input` on its standard input.
ChildRun run_program(const std::vector<std::string>& argv, std::string_view input,
                     std::chrono::milliseconds limit);

}  // namespace quillvane
