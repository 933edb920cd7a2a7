// quillvane-setup's operating-system layer on POSIX systems; the calls only
// Linux has are in extended_attributes_linux.cpp and child_process_linux.cpp.

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/os.h"
#include "platform/owned_posix.h"
#include "setup/child_process_posix.h"
#include "setup/extended_attributes.h"
#include "setup/system.h"

namespace quillvane {

namespace fs = std::filesystem;

namespace {

std::string error_text(int error) {
  return std::strerror(error);
}

mode_t new_file_mode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

std::optional<std::string> home_directory() {
  std::optional<std::string> home = read_environment_text("HOME");
  if (home && !home->empty() && home->front() == '/') return home;
  const passwd* entry = ::getpwuid(::geteuid());
  if (entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/')
    return std::string(entry->pw_dir);
  return std::nullopt;
}

namespace {

// What a file that is not a regular one is, for the error lines.
std::string kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe (FIFO)";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a file";
}

std::string not_regular(mode_t mode) {
  return "it is " + kind_of(mode) + ", not a regular file";
}

FileIdentity identity_of(const struct stat& status) {
  return {static_cast<unsigned long long>(status.st_dev),
          static_cast<unsigned long long>(status.st_ino)};
}

std::string size_text(size_t bytes) {
  return bytes % (size_t{1} << 20) == 0 ? std::to_string(bytes >> 20) + " MiB"
                                        : std::to_string(bytes) + " bytes";
}

// A descriptor of the regular file `path` names, opened so that nothing
// else can block or be touched: checked before the open (a device is never
// opened) and after it (the name may have changed in between).
OwnedFd open_regular(const std::string& path, int flags, struct stat& status, FileText& file) {
  if (::stat(path.c_str(), &status) != 0) {
    if (errno != ENOENT) {
      file.exists = true;
      file.error = error_text(errno);
    }
    return OwnedFd();
  }
  file.exists = true;
  if (!S_ISREG(status.st_mode)) {
    file.error = not_regular(status.st_mode);
    return OwnedFd();
  }
  OwnedFd fd(::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.fd < 0) {
    file.exists = errno != ENOENT;
    if (file.exists) file.error = error_text(errno);
    return fd;
  }
  if (::fstat(fd.fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    file.error = not_regular(status.st_mode);
    fd.reset();
  }
  return fd;
}

}  // namespace

FileText read_regular_file(const std::string& path, size_t limit, bool /*local_only*/) {
  FileText file;
  struct stat status {};
  OwnedFd fd = open_regular(path, O_RDONLY, status, file);
  if (fd.fd < 0) return file;
  file.identity = identity_of(status);
  file.mode = status.st_mode & 07777;
  file.links = status.st_nlink;
  if (static_cast<unsigned long long>(status.st_size) > limit) {
    file.error = "it is larger than " + size_text(limit);
    return file;
  }
  file.text.reserve(static_cast<size_t>(status.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t count = ::read(fd.fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      file.error = error_text(errno);
      return file;
    }
    if (count == 0) return file;
    if (file.text.size() + static_cast<size_t>(count) > limit) {
      file.text.clear();
      file.error = "it is larger than " + size_text(limit);
      return file;
    }
    file.text.append(buffer, static_cast<size_t>(count));
  }
}

std::optional<FileIdentity> regular_file_identity(const std::string& path) {
  FileText file;
  struct stat status {};
  OwnedFd fd = open_regular(path, O_RDONLY, status, file);
  if (fd.fd < 0) return std::nullopt;
  return identity_of(status);
}

std::string foreign_file_reason(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return "";
  // A link another user made, to what is not theirs (root editing a user's
  // file, say), is not followed: it could lead to any file of ours. Links
  // of root's (a home folder that is a link) and our own are followed.
  fs::path part;
  for (const fs::path& name : fs::path(path)) {
    part /= name;
    struct stat hop {};
    struct stat leads_to {};
    if (::lstat(part.c_str(), &hop) != 0 || !S_ISLNK(hop.st_mode) || hop.st_uid == ::geteuid() ||
        hop.st_uid == 0 || ::stat(part.c_str(), &leads_to) != 0 || leads_to.st_uid == hop.st_uid)
      continue;
    return part.string() + " is a link of user " + std::to_string(hop.st_uid) + " to " +
           resolved_path(part.string()) + ", which is not theirs (user " +
           std::to_string(leads_to.st_uid) + ")";
  }
  // Root writes a file of several names in place: one that is not its
  // folder owner's may be another name of any file (a user's hard link).
  struct stat folder {};
  const fs::path real = fs::path(resolved_path(path));
  if (status.st_nlink > 1 && ::geteuid() == 0 && ::stat(real.parent_path().c_str(), &folder) == 0 &&
      folder.st_uid != status.st_uid) {
    return path + " has " + std::to_string(status.st_nlink) + " names and is a file of user " +
           std::to_string(status.st_uid) + " in a folder of user " + std::to_string(folder.st_uid);
  }
  return "";
}

std::string protected_file_error(const std::string& path) {
  struct stat link {};
  if (::lstat(path.c_str(), &link) != 0) return "";
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    if (S_ISLNK(link.st_mode) && errno == ENOENT) {
      std::error_code error;
      return path + " is a symbolic link to " + fs::read_symlink(path, error).string() +
             ", which does not exist; nothing written";
    }
    return "";
  }
  if (!S_ISREG(status.st_mode))
    return path + " is " + kind_of(status.st_mode) + ", not a regular file; nothing written";
  const std::string foreign = foreign_file_reason(path);
  if (!foreign.empty()) return foreign + "; nothing written";
  // The owner's write bit is what the user set (root could write regardless).
  bool owner = status.st_uid == ::geteuid() || ::geteuid() == 0;
  bool writable = owner ? (status.st_mode & S_IWUSR) != 0 : ::access(path.c_str(), W_OK) == 0;
  return writable ? "" : path + " is read-only; nothing written";
}

std::string resolved_path(const std::string& path) {
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(path, error);
  return error ? path : resolved.string();
}

bool remove_file(const std::string& path) {
  return ::unlink(path.c_str()) == 0;
}

namespace {

// Gives the file `to` the owner, group, mode, ACL and extended attributes of
// `from` (`from_status` its status), or says in a phrase what could not be given.
std::string copy_metadata(int from, const struct stat& from_status, int to, mode_t mode_mask) {
  struct stat now {};
  if (::fstat(to, &now) != 0) return error_text(errno);
  if ((now.st_uid != from_status.st_uid || now.st_gid != from_status.st_gid) &&
      ::fchown(to, from_status.st_uid, from_status.st_gid) != 0) {
    return "cannot give it the owner and group " + std::to_string(from_status.st_uid) + ":" +
           std::to_string(from_status.st_gid) + " (" + error_text(errno) + ")";
  }
  const mode_t mode = from_status.st_mode & mode_mask;
  if (::fchmod(to, mode) != 0) return "cannot set its mode (" + error_text(errno) + ")";
  std::string attributes = copy_extended_attributes(from, to);
  if (!attributes.empty()) return attributes;
  // The ACL sets the group bits; what comes out must be what the original has.
  if (::fstat(to, &now) != 0 || now.st_uid != from_status.st_uid ||
      now.st_gid != from_status.st_gid || (now.st_mode & 07777) != mode)
    return "its owner or mode did not hold";
  return "";
}

// Creates the missing folders of `folder`. Root making them in another
// user's folder gives each the owner of the folder it is made in, as that
// user would have made it.
std::string create_folders(const fs::path& folder) {
  std::error_code error;
  if (folder.empty() || fs::is_directory(folder, error)) return "";
  std::string made = create_folders(folder.parent_path());
  if (!made.empty()) return made;
  if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
    return "cannot create " + folder.string() + ": " + error_text(errno);
  struct stat parent {};
  const fs::path above = folder.has_parent_path() ? folder.parent_path() : fs::path(".");
  // lchown: a link put in the new folder's place meanwhile is not followed.
  if (::geteuid() == 0 && ::stat(above.c_str(), &parent) == 0 &&
      ::lchown(folder.c_str(), parent.st_uid, parent.st_gid) != 0)
    return "cannot give " + folder.string() + " the owner of its folder: " + error_text(errno);
  struct stat created {};
  if (::lstat(folder.c_str(), &created) != 0 || !S_ISDIR(created.st_mode))
    return "cannot create " + folder.string() + ": something else was put there meanwhile";
  return "";
}

// A file of several names is written where it is: the whole content from
// its start, then cut to that length, each write checked.
ReplaceResult write_in_place(const std::string& target, std::string_view text,
                             const ReplaceOptions& options) {
  ReplaceResult result;
  FileText opened;
  struct stat status {};
  OwnedFd fd = open_regular(target, O_WRONLY, status, opened);
  if (fd.fd < 0) {
    result.error = "cannot write " + target + ": " + opened.error;
    return result;
  }
  if (options.expected != nullptr && (!(identity_of(status) == options.expected->identity) ||
                                      changed_since(target, options.expected))) {
    result.changed_meanwhile = true;
    return result;
  }
  std::string_view rest = text;
  off_t offset = 0;
  while (!rest.empty()) {
    ssize_t written = ::pwrite(fd.fd, rest.data(), rest.size(), offset);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      result.error = "cannot write " + target + " in place: " + error_text(errno) +
                     " (its previous content is in the backup)";
      return result;
    }
    rest.remove_prefix(static_cast<size_t>(written));
    offset += written;
  }
  if (::ftruncate(fd.fd, offset) != 0 || ::fsync(fd.fd) != 0 || ::fstat(fd.fd, &status) != 0 ||
      status.st_size != offset) {
    result.error = "cannot write " + target + " in place: " + error_text(errno) +
                   " (its previous content is in the backup)";
  }
  return result;
}

// Ctrl-C, a closed terminal and a plain kill wait while it lives and take
// effect when it ends: a temporary file is never left behind, and a file
// written in place never stops half way.
struct InterruptsHeld {
  sigset_t previous;
  InterruptsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&held, signal);
    ::sigprocmask(SIG_BLOCK, &held, &previous);
  }
  ~InterruptsHeld() { ::sigprocmask(SIG_SETMASK, &previous, nullptr); }
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;
};

}  // namespace

ReplaceResult replace_file(const std::string& path, std::string_view text,
                           const ReplaceOptions& options) {
  const InterruptsHeld held;
  ReplaceResult result;
  std::error_code error;
  std::string target = path;
  struct stat link {};
  const bool named = ::lstat(path.c_str(), &link) == 0;
  if (options.create_only && named) {
    result.existed = true;
    return result;
  }
  // A link (a dotfiles checkout, say) stays a link: its target gets the content.
  if (named && S_ISLNK(link.st_mode)) {
    fs::path resolved = fs::weakly_canonical(path, error);
    if (error) {
      result.error = "cannot follow the link " + path + ": " + error.message();
      return result;
    }
    target = resolved.string();
  }
  fs::path folder = fs::path(target).parent_path();
  result.error = create_folders(folder);
  if (!result.error.empty()) return result;

  struct stat status {};
  const bool exists = ::stat(target.c_str(), &status) == 0;
  if (exists && !S_ISREG(status.st_mode)) {
    result.error =
        target + " is " + kind_of(status.st_mode) + ", not a regular file; nothing written";
    return result;
  }
  if (exists && status.st_nlink > 1) return write_in_place(target, text, options);

  // Whose the new file is to be: the file's own, the one it is made like,
  // or (new) the defaults, with root's new file given the folder's owner.
  OwnedFd source;
  struct stat source_status {};
  mode_t mode_mask = 07777;
  FileText opened;
  if (exists) {
    source = open_regular(target, O_RDONLY, source_status, opened);
  } else if (options.like) {
    source = open_regular(*options.like, O_RDONLY, source_status, opened);
    mode_mask = 0777;
  }
  if ((exists || options.like) && source.fd < 0) {
    result.error = "cannot read the permissions of " + (exists ? target : *options.like) + ": " +
                   opened.error + "; nothing written";
    return result;
  }
  std::string temporary = (folder.empty() ? std::string() : folder.string() + "/") + "." +
                          fs::path(target).filename().string() + ".XXXXXX";
  OwnedFd fd(::mkstemp(temporary.data()));
  if (fd.fd < 0) {
    result.error = "cannot create a temporary file beside " + target + ": " + error_text(errno);
    return result;
  }
  auto fail = [&](std::string text) {
    ::unlink(temporary.c_str());
    result.error = std::move(text);
    return result;
  };
  std::string kept;
  if (source.fd >= 0) {
    kept = copy_metadata(source.fd, source_status, fd.fd, mode_mask);
  } else {
    mode_t mode = options.mode ? static_cast<mode_t>(*options.mode) : new_file_mode();
    struct stat parent {};
    if (::fchmod(fd.fd, mode) != 0) kept = "cannot set its mode (" + error_text(errno) + ")";
    if (kept.empty() && ::geteuid() == 0 &&
        ::stat(folder.empty() ? "." : folder.c_str(), &parent) == 0 &&
        ::fchown(fd.fd, parent.st_uid, parent.st_gid) != 0)
      kept = "cannot give it the owner of its folder (" + error_text(errno) + ")";
  }
  if (!kept.empty()) {
    return fail("cannot keep the owner and permissions of " +
                (exists || !options.like ? target : *options.like) + ": " + kept +
                "; nothing written");
  }
  if (!write_all(fd.fd, text) || ::fsync(fd.fd) != 0)
    return fail("cannot write " + target + ": " + error_text(errno));
  fd.reset();
  // Another program may have saved the file since it was read.
  if (changed_since(path, options.expected)) {
    ::unlink(temporary.c_str());
    result.changed_meanwhile = true;
    return result;
  }
  if (options.create_only) {
    // Never over a file (or a link) that appeared meanwhile.
    if (::link(temporary.c_str(), target.c_str()) != 0) {
      int failure = errno;
      ::unlink(temporary.c_str());
      if (failure == EEXIST) {
        result.existed = true;
        return result;
      }
      result.error = "cannot write " + target + ": " + error_text(failure);
      return result;
    }
    ::unlink(temporary.c_str());
    return result;
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0)
    return fail("cannot write " + target + ": " + error_text(errno));
  return result;
}

ChildRun run_hook_command(const std::string& command, HookShell /*shell*/, std::string_view input,
                          std::chrono::milliseconds limit) {
  return run_program({"/bin/sh", "-c", command}, input, limit);
}

ChildRun run_program(const std::vector<std::string>& argv, std::string_view input,
                     std::chrono::milliseconds limit) {
  ChildRun run;
  std::optional<SpawnedChild> spawned = spawn_with_pipes(argv, {});
  if (!spawned) return run;
  run.started = true;
  const pid_t child = spawned->pid;
  write_all(spawned->input.fd, input);
  spawned->input.reset();

  const auto deadline = std::chrono::steady_clock::now() + limit;
  read_child_output(spawned->output.fd, deadline, [&](std::string_view piece) {
    run.out.append(piece);
    return true;
  });
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) {
      run.finished = true;
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return run;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return run;
    }
    ::usleep(10000);
  }
}

}  // namespace quillvane
