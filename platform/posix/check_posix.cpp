// POSIX (Linux) side of what the check companion asks of the system.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/check_platform.h"
#include "platform/platform.h"
#include "platform/posix/posix_shared.h"

#ifndef KOB_TIC_CONFIG_DIR
#error "KOB_TIC_CONFIG_DIR names the directory of KOB_tic.ini"
#endif

const char kCheckLineEnd[] = "\n";

std::string ProfileFilePath() { return KOB_TIC_CONFIG_DIR "/KOB_tic.ini"; }

std::string UnreadProfileFilePath() { return ""; }

namespace {

Probe Access(const std::string& path, int mode) {
  if (access(path.empty() ? "." : path.c_str(), mode) == 0) return Probe::kYes;
  return errno == EACCES || errno == EROFS || NamesNothing(errno)
             ? Probe::kNo
             : Probe::kCannotTell;
}

}  // namespace

Probe MayReadFile(const std::string& path) { return Access(path, R_OK); }

Probe MayChangeEntriesIn(const std::string& path) {
  return Access(path, W_OK | X_OK);
}

std::string OwnerOf(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "";
  const passwd* user = getpwuid(st.st_uid);
  const group* grp = getgrgid(st.st_gid);
  return (user ? std::string(user->pw_name) : std::to_string(st.st_uid)) + ":" +
         (grp ? std::string(grp->gr_name) : std::to_string(st.st_gid));
}

NameRefusal DirectoryNameRefusal(const std::string& path) {
  std::string name = path;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  const std::string parent = DirectoryPartOf(name, kPathSeparator);
  name = name.substr(parent.size());
  if (name.empty()) return NameRefusal::kNotTaken;
  if (path.size() >= PATH_MAX) return NameRefusal::kTooLong;
  // The parent may be one the run is still to make: its nearest standing
  // ancestor's file system says.
  std::string standing = parent;
  struct stat st;
  while (!standing.empty() && stat(standing.c_str(), &st) != 0) {
    standing.pop_back();
    standing = DirectoryPartOf(standing, kPathSeparator);
  }
  const long most =
      pathconf(standing.empty() ? "." : standing.c_str(), _PC_NAME_MAX);
  if (most > 0 && name.size() > static_cast<size_t>(most))
    return NameRefusal::kTooLong;
  return NameRefusal::kNone;
}

namespace {

// The nearest directory at or above `path`'s directory that stands.
bool StatStandingDirectoryOf(const std::string& path, struct stat* st) {
  std::string directory = DirectoryPartOf(path, kPathSeparator);
  while (stat(directory.empty() ? "." : directory.c_str(), st) != 0) {
    if (directory.empty()) return false;
    directory.pop_back();
    directory = DirectoryPartOf(directory, kPathSeparator);
  }
  return true;
}

}  // namespace

MoveHindrance WhatHindersMove(const std::string& from, const std::string& to) {
  struct statx flags;
  if (statx(AT_FDCWD, from.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS,
            &flags) == 0 &&
      (flags.stx_attributes & flags.stx_attributes_mask &
       (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND)) != 0)
    return MoveHindrance::kImmutable;
  struct stat source, inbound, target;
  if (lstat(from.c_str(), &source) != 0 ||
      !StatStandingDirectoryOf(from, &inbound) ||
      !StatStandingDirectoryOf(to, &target))
    return MoveHindrance::kNone;
  // Root may remove any entry; others only their own, or in their own
  // directory.
  const uid_t user = geteuid();
  if ((inbound.st_mode & S_ISVTX) != 0 && user != 0 && user != source.st_uid &&
      user != inbound.st_uid)
    return MoveHindrance::kStickyInbound;
  // Within one file system the move is a rename, which a writer does not
  // stop; across file systems a file still being written is not copied.
  if (source.st_dev == target.st_dev) return MoveHindrance::kNone;
  const int fd =
      open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == EWOULDBLOCK) return MoveHindrance::kWriter;
    return errno == EACCES ? MoveHindrance::kUnreadable : MoveHindrance::kNone;
  }
  const int refusal = TakeReadLease(fd);
  close(fd);  // the lease, if taken, goes with the descriptor
  if (refusal == EAGAIN) return MoveHindrance::kWriter;
  if (LeaseNotPermitted(refusal)) return MoveHindrance::kLeaseNotPermitted;
  // Root may fill the blocks kept back for it.
  struct statvfs room;
  std::string directory = DirectoryPartOf(to, kPathSeparator);
  while (statvfs(directory.empty() ? "." : directory.c_str(), &room) != 0) {
    if (directory.empty()) return MoveHindrance::kNone;
    directory.pop_back();
    directory = DirectoryPartOf(directory, kPathSeparator);
  }
  const unsigned long long free_bytes =
      static_cast<unsigned long long>(user == 0 ? room.f_bfree
                                                : room.f_bavail) *
      room.f_frsize;
  if (static_cast<unsigned long long>(source.st_size) > free_bytes)
    return MoveHindrance::kNoRoom;
  return MoveHindrance::kNone;
}

std::string PathKey(const std::string& path) { return path; }

int NoSuchFileError() { return ENOENT; }

std::string DirectoryOfPath(const std::string& path) {
  return DirectoryPartOf(path, kPathSeparator);
}

Probe NameTaken(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) return Probe::kYes;
  return NamesNothing(errno) ? Probe::kNo : Probe::kCannotTell;
}

bool EndsInSeparator(const std::string& path) {
  return !path.empty() && path.back() == '/';
}

std::string MailerConfigPath() {
  // For the tests only: a binkd.cfg of their own.
  const char* chosen = std::getenv("KOB_TIC_CHECK_BINKD_CFG");
  return chosen && *chosen ? chosen : "/etc/binkd/binkd.cfg";
}
