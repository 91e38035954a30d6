// What the files of the POSIX platform layer share.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// The hash of a name's spelling with its ASCII letters folded
// (name_case.cpp), taken eight bytes at a time: two spellings that differ
// only in case hash alike.
uint32_t FoldedHash(std::string_view name);

// The hash of a map keyed by paths, so that a path is looked up as a
// string_view, without a copy: the folded hash, for a run looks several
// paths up for each ticket. Paths are still compared as they are spelled.
struct PathHash {
  using is_transparent = void;
  size_t operator()(std::string_view path) const { return FoldedHash(path); }
};

// Whether two statuses are of one file: the same device and inode.
inline bool SameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The kernel has no such call (ENOSYS), or the file system no such
// operation (EOPNOTSUPP, which is ENOTSUP).
inline bool CallNotSupported(int error) {
  return error == ENOSYS || error == EOPNOTSUPP;
}
// That, or the call does not take a flag or an object it was given (EINVAL):
// RENAME_NOREPLACE or RENAME_EXCHANGE on an older kernel or file system,
// fsync of a directory, a lease on FUSE or a network file system.
inline bool NotSupportedHere(int error) {
  return error == EINVAL || CallNotSupported(error);
}
// That, or refused for want of it (EPERM): FAT and exFAT have neither hard
// links nor permission bits.
inline bool FileSystemLacks(int error) {
  return error == EPERM || CallNotSupported(error);
}

// The error says that nothing stands at the path, or can: any other failure
// to look leaves it unknown.
inline bool NamesNothing(int error) {
  return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG;
}

// A read lease on `fd` is refused while anyone has the file open for
// writing. Returns 0 when the lease is held, else the refusal's errno.
inline int TakeReadLease(int fd) {
  return fcntl(fd, F_SETLEASE, F_RDLCK) == 0 ? 0 : errno;
}

// The signal a lease on a data file being copied breaks with (a ticket's
// lease breaks with SIGIO, which is ignored).
inline int LeaseBreakSignal() { return SIGRTMIN; }
// Installs the handler that gives up a broken lease at once.
void WatchLeaseBreaks();

// The lease could not be taken for want of permission: the file belongs to
// someone else, and the program lacks CAP_LEASE.
inline bool LeaseNotPermitted(int refusal) {
  return refusal == EACCES || refusal == EPERM;
}
