// What the files of the POSIX platform layer share.
#pragma once

#include <fcntl.h>
#include <signal.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// The hash of a map keyed by paths, so that a path is looked up as a
// string_view, without a copy. It takes eight bytes at a time, for a run
// looks several paths up for each ticket; the rest of a path longer than
// eight is taken as the eight bytes that end it.
struct PathHash {
  using is_transparent = void;
  size_t operator()(std::string_view path) const {
    constexpr uint64_t kOdd = 0x9e3779b97f4a7c15u;
    uint64_t hash = path.size() * kOdd, word = 0;
    size_t at = 0;
    for (; at + 8 <= path.size(); at += 8) {
      std::memcpy(&word, path.data() + at, 8);
      hash = (hash ^ word) * kOdd;
    }
    if (at < path.size()) {
      word = 0;
      if (path.size() >= 8)
        std::memcpy(&word, path.data() + path.size() - 8, 8);
      else
        std::memcpy(&word, path.data(), path.size());
      hash = (hash ^ word) * kOdd;
    }
    return static_cast<size_t>(hash ^ hash >> 32);
  }
};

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
