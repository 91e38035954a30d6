// POSIX: one run at a time per inbound directory, by a lock on the directory
// itself. The wait around these pieces is the run's (run/run_lock.cpp).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/platform.h"
#include "platform/posix/kept_directories.h"
#include "platform/posix/posix_shared.h"

struct InboundDirectory {
  std::string directory;  // the pattern's directory part, "" for a bare name
  std::string path;       // what was opened: the directory, or "."
  int fd;                 // carries the lock
};

const BusyLockWait kBusyLockWait = BusyLockWait::kBetweenTries;

InboundDirectory* OpenInboundDirectory(const std::string& pattern) {
  const std::string directory = DirectoryPartOf(pattern, kPathSeparator);
  const std::string path = directory.empty() ? "." : directory;
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return new InboundDirectory{directory, path, fd};
}

LockTry TryInboundLock(InboundDirectory* inbound) {
  if (flock(inbound->fd, LOCK_EX | LOCK_NB) == 0) return LockTry::kTaken;
  // A file system that cannot lock runs without.
  return errno == EWOULDBLOCK || errno == EINTR ? LockTry::kBusy
                                                : LockTry::kCannotLock;
}

namespace {

int64_t Nanoseconds(const timespec& time) {
  return int64_t{time.tv_sec} * 1000000000 + time.tv_nsec;
}

}  // namespace

bool LookAtInboundTimes(const InboundDirectory* inbound,
                        DirectoryTimes* times) {
  struct stat st;
  if (fstat(inbound->fd, &st) != 0) return false;
  *times = {Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim)};
  return true;
}

bool PathNamesAnotherDirectory(const InboundDirectory* inbound) {
  struct stat held, named;
  return fstat(inbound->fd, &held) == 0 &&
         stat(inbound->path.c_str(), &named) == 0 && !SameInode(held, named);
}

void CloseInboundDirectory(InboundDirectory* inbound) {
  close(inbound->fd);
  delete inbound;
}

void KeepInboundDirectory(PlatformRun* run, InboundDirectory* inbound) {
  // The descriptor stays open, and the lock with it, until the process ends.
  if (!inbound->directory.empty())
    KeepSearchedDirectory(
        run, inbound->directory.substr(0, inbound->directory.size() - 1),
        inbound->fd);
  delete inbound;
}
