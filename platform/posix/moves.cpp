// POSIX side of the platform layer: moving data files, also across file
// systems, and the tests that moving needs.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>  // renameat2

#include "platform/platform.h"
#include "platform/posix/posix_shared.h"

namespace {

// The kernel or the file system does not know RENAME_NOREPLACE.
bool NoReplaceFlagRefused(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// The file system has no hard links.
bool HardLinksRefused(int error) {
  return error == EPERM || error == ENOSYS || error == EOPNOTSUPP;
}

// Renames within one file system without ever replacing what is at `to`.
// Sets errno on failure (EXDEV for another file system).
bool RenameNoReplace(const std::string& from, const std::string& to) {
  const PathAt source = Relative(from), target = Relative(to);
  if (renameat2(source.directory, source.name, target.directory, target.name,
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

namespace {

bool StatAt(const std::string& path, struct stat* st) {
  const PathAt at = Relative(path);
  return fstatat(at.directory, at.name, st, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

Probe IsSameFile(const std::string& a, const std::string& b) {
  struct stat first, second;
  if (!StatAt(a, &first) || !StatAt(b, &second))
    return NamesNothing(errno) ? Probe::kNo : Probe::kCannotTell;
  return SameInode(first, second) ? Probe::kYes : Probe::kNo;
}

bool RemoveSecondName(const std::string& from, const std::string& to) {
  // One directory entry under two spellings is the file's only name.
  struct stat from_directory, to_directory;
  const std::string from_part = DirectoryPart(from),
                    to_part = DirectoryPart(to);
  if (stat(from_part.empty() ? "." : from_part.c_str(), &from_directory) != 0 ||
      stat(to_part.empty() ? "." : to_part.c_str(), &to_directory) != 0) {
    return false;
  }
  if (SameInode(from_directory, to_directory) &&
      from.substr(from_part.size()) == to.substr(to_part.size())) {
    return true;
  }
  const PathAt at = Relative(from);
  return unlinkat(at.directory, at.name, 0) == 0 || errno == ENOENT;
}

bool DeleteTicketFile(const std::string& path) {
  const PathAt at = Relative(path);
  return unlinkat(at.directory, at.name, 0) == 0;
}

MoveResult MoveFileNoReplace(const std::string& from, const std::string& to) {
  if (RenameNoReplace(from, to)) return MoveResult::kMoved;
  if (errno == EEXIST) return MoveResult::kDestinationTaken;
  if (errno == EXDEV) return CopyAcrossFileSystems(from, to, false);
  return MoveResult::kFailed;
}

bool MoveFileReplacing(const std::string& from, const std::string& to) {
  const PathAt source = Relative(from), target = Relative(to);
  if (renameat(source.directory, source.name, target.directory, target.name) ==
      0) {
    return true;
  }
  return errno == EXDEV &&
         CopyAcrossFileSystems(from, to, true) == MoveResult::kMoved;
}
