// POSIX (Linux) side of the platform layer.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>  // renameat2
#include <fstream>
#include <sstream>

#include "platform/platform.h"
#include "platform/posix/profile_syntax.h"
#include "platform/posix/wildcard_match.h"

#ifndef KOB_TIC_CONFIG_DIR
#error "KOB_TIC_CONFIG_DIR names the directory of KOB_tic.ini"
#endif

const char kDefaultInboundPath[] = "/mail/Inbound/";
const char kDefaultFileEchoPath[] = "/mail/Fileecho/";
const char kPathSeparator[] = "/";

namespace {

// Attribute words for what lstat sees, in the Windows bits: a regular file
// carries the archive bit, a directory the directory bit, anything else a bit
// outside the ticket mask.
constexpr uint32_t kRegularFileAttributes = 0x20;
constexpr uint32_t kDirectoryAttributes = 0x10;
constexpr uint32_t kOtherKindAttributes = 0x40;

// Another process has the ticket open for writing: reported as the Windows
// sharing violation.
constexpr int kSharingConflict = -1;

// The kernel or the file system does not know RENAME_NOREPLACE.
bool NoReplaceFlagRefused(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// The file system has no hard links.
bool HardLinksRefused(int error) {
  return error == EPERM || error == ENOSYS || error == EOPNOTSUPP;
}

// The directory part of `path` with its trailing "/", or "" for none.
std::string DirectoryPart(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Renames within one file system without ever replacing what is at `to`.
// Sets errno on failure (EXDEV for another file system).
bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (!NoReplaceFlagRefused(errno)) return false;
  // No such flag here: a hard link never replaces either.
  if (link(from.c_str(), to.c_str()) == 0) {
    if (unlink(from.c_str()) == 0) return true;
    const int error = errno;
    unlink(to.c_str());
    errno = error;
    return false;
  }
  if (!HardLinksRefused(errno)) return false;
  // No hard links either: look first, then rename.
  struct stat st;
  if (lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  if (errno != ENOENT) return false;
  return rename(from.c_str(), to.c_str()) == 0;
}

bool CopyAllBytes(int in, int out) {
  static char buffer[256 * 1024];
  for (;;) {
    const ssize_t got = read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = write(out, buffer + done, got - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      done += put;
    }
  }
}

bool SyncDirectory(const std::string& directory) {
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  return close(fd) == 0 && synced;
}

// A read lease on `fd` is refused while anyone has the file open for
// writing. Returns 0 when the lease is held, else the refusal's errno.
int TakeReadLease(int fd) {
  return fcntl(fd, F_SETLEASE, F_RDLCK) == 0 ? 0 : errno;
}

// The lease could not be taken for want of permission: the file belongs to
// someone else, and the program lacks CAP_LEASE.
bool LeaseNotPermitted(int refusal) {
  return refusal == EACCES || refusal == EPERM;
}

bool SameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The name a copy across file systems has while it is written where the file
// system gives no unnamed file, and for the moment before it replaces an
// older copy. No data file can have it (its name holds a backslash) and no
// area directory (its name holds a dot).
constexpr char kPartialName[] = ".KOB_tic\\partial";

// The run that writes the partial file holds a lock on it, so that a partial
// file nobody holds was left by a run that died.
bool HoldsPartialFile(int fd, const std::string& partial) {
  struct stat open_file, named;
  return flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &open_file) == 0 &&
         lstat(partial.c_str(), &named) == 0 && SameInode(open_file, named);
}

// Removes the partial file a dead run left; false when there is one that a
// live run holds.
bool RemoveDeadPartialFile(const std::string& partial) {
  const int fd =
      open(partial.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  const bool dead = HoldsPartialFile(fd, partial);
  if (dead) unlink(partial.c_str());
  close(fd);
  return dead;
}

// Gives the unnamed file `fd` the partial name.
bool LinkAsPartialFile(int fd, const std::string& partial) {
  const std::string unnamed = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (linkat(AT_FDCWD, unnamed.c_str(), AT_FDCWD, partial.c_str(),
               AT_SYMLINK_FOLLOW) == 0) {
      return true;
    }
    if (errno != EEXIST || !RemoveDeadPartialFile(partial)) return false;
  }
  return false;
}

// Creates the partial file where the file system gives no unnamed file.
int CreatePartialFile(const std::string& partial) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd =
        open(partial.c_str(),
             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      if (HoldsPartialFile(fd, partial)) return fd;
      close(fd);  // a run that took it for dead removed it: not ours now
      return -1;
    }
    if (errno != EEXIST || !RemoveDeadPartialFile(partial)) return -1;
  }
  return -1;
}

// A move onto another file system: the copy is written and synced under no
// name (or the partial name) in the destination directory, gets its final
// name in one step (replacing only when asked), and only then is the source
// unlinked. Any failure leaves the source as it was and no copy behind. A
// source still open for writing is not copied: its writer's later bytes
// would be lost.
MoveResult CopyAcrossFileSystems(const std::string& from, const std::string& to,
                                 bool replace) {
  struct stat source, standing;
  if (!replace && lstat(to.c_str(), &standing) == 0)
    return MoveResult::kDestinationTaken;
  const int in =
      open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return MoveResult::kFailed;
  const int refusal = TakeReadLease(in);
  if (fstat(in, &source) != 0 || !S_ISREG(source.st_mode) ||
      refusal == EAGAIN || LeaseNotPermitted(refusal)) {
    close(in);
    return MoveResult::kFailed;
  }

  std::string directory = DirectoryPart(to);
  if (directory.empty()) directory = "./";
  const std::string partial = directory + kPartialName;
  bool unnamed = true;
  int out = open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (out < 0) {
    unnamed = false;
    out = CreatePartialFile(partial);
  }
  if (out < 0) {
    close(in);
    return MoveResult::kFailed;
  }

  const timespec times[2] = {source.st_atim, source.st_mtim};
  bool ok = CopyAllBytes(in, out);
  if (ok) {
    // The owner is kept where we may; the permission bits always.
    [[maybe_unused]] const int owner_kept =
        fchown(out, source.st_uid, source.st_gid);
    ok = fchmod(out, source.st_mode & 0777) == 0 && futimens(out, times) == 0 &&
         fsync(out) == 0;
  }
  // A writer that opened the source meanwhile broke the lease.
  if (ok && refusal == 0) ok = fcntl(in, F_GETLEASE) == F_RDLCK;

  MoveResult result = MoveResult::kFailed;
  bool named = false;
  if (ok && unnamed && !replace) {
    const std::string path = "/proc/self/fd/" + std::to_string(out);
    named = linkat(AT_FDCWD, path.c_str(), AT_FDCWD, to.c_str(),
                   AT_SYMLINK_FOLLOW) == 0;
    if (!named && errno == EEXIST) result = MoveResult::kDestinationTaken;
  } else if (ok) {
    // Replacing needs a name to rename from; the lock keeps other runs
    // from taking it for a dead run's.
    const bool partial_named = !unnamed || (flock(out, LOCK_EX) == 0 &&
                                            LinkAsPartialFile(out, partial));
    if (partial_named && replace) {
      named = rename(partial.c_str(), to.c_str()) == 0;
    } else if (partial_named) {
      named = RenameNoReplace(partial, to);
      if (!named && errno == EEXIST) result = MoveResult::kDestinationTaken;
    }
    if (partial_named && !named) unlink(partial.c_str());
  } else if (!unnamed) {
    unlink(partial.c_str());
  }
  ok = close(out) == 0 && named;
  if (!ok) {
    if (named) unlink(to.c_str());
    close(in);
    return result;
  }

  if (!SyncDirectory(directory) ||
      (refusal == 0 && fcntl(in, F_GETLEASE) != F_RDLCK) ||
      unlink(from.c_str()) != 0) {
    unlink(to.c_str());
    close(in);
    return MoveResult::kFailed;
  }
  close(in);
  return MoveResult::kMoved;
}

}  // namespace

void PrepareProcess() {
  // A closed pipe is a failed write, and a lease break is nothing to die of.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGIO, SIG_IGN);
}

std::string ReadProfileString(const char* section, const char* key,
                              const char* default_value) {
  std::ifstream file(KOB_TIC_CONFIG_DIR "/KOB_tic.ini", std::ios::binary);
  std::ostringstream text;
  if (file) text << file.rdbuf();
  std::string value;
  if (FindProfileValue(text.str(), section, key, &value)) return value;
  return default_value;
}

void HoldDirectoryLock(const std::string& pattern) {
  const std::string directory = DirectoryPart(pattern);
  const int fd = open(directory.empty() ? "." : directory.c_str(),
                      O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  int locked;
  do {
    locked = flock(fd, LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  // Held until the process ends; a file system that cannot lock runs
  // without.
  if (locked != 0) close(fd);
}

struct DirectorySearch {
  DIR* directory;
  std::string name_pattern;
};

DirectorySearch* StartDirectorySearch(const std::string& pattern) {
  const size_t slash = pattern.rfind('/');
  const std::string directory =
      slash == std::string::npos ? "." : pattern.substr(0, slash + 1);
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return nullptr;
  return new DirectorySearch{dir, pattern.substr(slash + 1)};
}

bool NextSearchEntry(DirectorySearch* search, SearchEntry* entry) {
  while (const dirent* found = readdir(search->directory)) {
    const std::string_view name = found->d_name;
    if (name == "." || name == ".." ||
        !MatchesWildcard(search->name_pattern, name)) {
      continue;
    }
    unsigned char type = found->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(dirfd(search->directory), found->d_name, &st,
                  AT_SYMLINK_NOFOLLOW) != 0) {
        continue;  // gone again
      }
      type = S_ISREG(st.st_mode)   ? DT_REG
             : S_ISDIR(st.st_mode) ? DT_DIR
                                   : DT_LNK;
    }
    entry->name.assign(name);
    entry->attributes = type == DT_REG   ? kRegularFileAttributes
                        : type == DT_DIR ? kDirectoryAttributes
                                         : kOtherKindAttributes;
    return true;
  }
  return false;
}

void EndDirectorySearch(DirectorySearch* search) {
  closedir(search->directory);
  delete search;
}

bool OpenTicketFile(const std::string& path, TicketFile* file, int* error) {
  // Non-blocking, so that a lease held by another process is refused at once.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *error = errno == EWOULDBLOCK ? kSharingConflict : errno;
    return false;
  }
  // A read lease is refused while anyone has the file open for writing.
  // Closing the ticket releases it. Without the permission to take it, the
  // program cannot tell a ticket still being written: it is not read.
  const int refusal = TakeReadLease(fd);
  if (refusal == EAGAIN || LeaseNotPermitted(refusal)) {
    close(fd);
    *error = refusal == EAGAIN ? kSharingConflict : EACCES;
    return false;
  }
  file->handle = fd;
  return true;
}

bool ReadTicketFile(TicketFile file, char* buffer, size_t capacity, size_t* got,
                    int* error) {
  for (;;) {
    const ssize_t n = read(static_cast<int>(file.handle), buffer, capacity);
    if (n >= 0) {
      *got = static_cast<size_t>(n);
      return true;
    }
    if (errno != EINTR) {
      *error = errno;
      return false;
    }
  }
}

bool CloseTicketFile(TicketFile file, int* error) {
  // On Linux the descriptor is gone even when close reports EINTR.
  if (close(static_cast<int>(file.handle)) == 0 || errno == EINTR) return true;
  *error = errno;
  return false;
}

std::string IoErrorMessage(int error) {
  switch (error) {
    case ENOENT:
      return "File not found";
    case ENOTDIR:
      return "Invalid filename";
    case EMFILE:
    case ENFILE:
      return "Too many open files";
    case EACCES:
    case EPERM:
    case EISDIR:
      return "File access denied";
    case kSharingConflict:
      return "I/O error 32";
    default:
      return "I/O error " + std::to_string(error);
  }
}

bool DirectoryExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateOneDirectory(const std::string& path) {
  return mkdir(path.c_str(), 0777) == 0;
}

bool RegularFileExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool ReplaceableFileExists(const std::string& path) {
  struct stat st;
  // No write permission bit at all: read-only, not to be replaced.
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         (st.st_mode & 0222) != 0;
}

bool IsSameFile(const std::string& a, const std::string& b) {
  struct stat first, second;
  return lstat(a.c_str(), &first) == 0 && lstat(b.c_str(), &second) == 0 &&
         SameInode(first, second);
}

bool DeleteTicketFile(const std::string& path) {
  return unlink(path.c_str()) == 0;
}

MoveResult MoveFileNoReplace(const std::string& from, const std::string& to) {
  if (RenameNoReplace(from, to)) return MoveResult::kMoved;
  if (errno == EEXIST) return MoveResult::kDestinationTaken;
  if (errno == EXDEV) return CopyAcrossFileSystems(from, to, false);
  return MoveResult::kFailed;
}

bool MoveFileReplacing(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) == 0) return true;
  return errno == EXDEV &&
         CopyAcrossFileSystems(from, to, true) == MoveResult::kMoved;
}

bool WriteStandardOutput(const std::string& bytes, int* error) {
  ssize_t written;
  do {
    written = write(STDOUT_FILENO, bytes.data(), bytes.size());
  } while (written < 0 && errno == EINTR);
  if (written == static_cast<ssize_t>(bytes.size())) return true;
  *error = written < 0 ? errno : ENOSPC;
  return false;
}

std::string ExecutableFileName() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "KOB_tic";
  const std::string full(path, static_cast<size_t>(n));
  return full.substr(full.rfind('/') + 1);
}

extern "C" char __executable_start;

uint32_t ExecutableCodeOffset(const void* code_address) {
  return static_cast<uint32_t>(
      reinterpret_cast<uintptr_t>(code_address) -
      reinterpret_cast<uintptr_t>(&__executable_start));
}
