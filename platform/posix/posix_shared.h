// What the files of the POSIX platform layer share.
#pragma once

#include <fcntl.h>
#include <signal.h>

#include <cerrno>
#include <string>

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

// The ticket at `path` is being read: should its file be copied onto
// another file system, the ticket is removed afterwards only while it is
// still the one that stood there when the copy began.
void NoteTicketRead(const std::string& path);

// The lease could not be taken for want of permission: the file belongs to
// someone else, and the program lacks CAP_LEASE.
inline bool LeaseNotPermitted(int refusal) {
  return refusal == EACCES || refusal == EPERM;
}

// The file system keeps no leases (FUSE, network file systems).
inline bool LeasesUnsupported(int refusal) {
  return refusal == EINVAL || refusal == ENOSYS || refusal == EOPNOTSUPP;
}
