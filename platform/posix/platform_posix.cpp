// POSIX (Linux) side of the platform layer.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <string_view>

#include "platform/platform.h"
#include "platform/posix/kept_directories.h"
#include "platform/posix/posix_shared.h"
#include "platform/posix/profile_syntax.h"
#include "platform/posix/wildcard_match.h"

#ifndef KOB_TIC_CONFIG_DIR
#error "KOB_TIC_CONFIG_DIR names the directory of KOB_tic.ini"
#endif

const char kDefaultInboundPath[] = "/mail/Inbound/";
const char kDefaultFileEchoPath[] = "/mail/Fileecho/";
const char kPathSeparator[] = "/";
const size_t kLongestPath = PATH_MAX - 1;
const ErrorNumbering kSystemErrorNumbering = ErrorNumbering::kErrno;

void PrepareProcess() {
  // A closed pipe is a failed write, and a lease break is nothing to die of.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGIO, SIG_IGN);
  WatchLeaseBreaks();
}

namespace {

// The profile's text, or "" for a profile that counts as missing. A link is
// followed (a sysop may keep the profile elsewhere), but only to a plain
// file: a pipe would stall the run and a device flood it. Non-blocking, so
// that opening a pipe does not wait for a writer.
std::string ReadProfileText() {
  const int fd = open(KOB_TIC_CONFIG_DIR "/KOB_tic.ini",
                      O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return "";
  std::string text;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<uintmax_t>(st.st_size) <= kLargestProfile) {
    char chunk[4096];
    for (;;) {
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      // An error, or a file grown past the limit since: none at all.
      if (n < 0 || text.size() + static_cast<size_t>(n) > kLargestProfile) {
        text.clear();
        break;
      }
      if (n == 0) break;
      text.append(chunk, static_cast<size_t>(n));
    }
  }
  close(fd);
  return text;
}

}  // namespace

std::string ReadProfileString(const char* section, const char* key,
                              const char* default_value) {
  std::string value;
  if (FindProfileValue(ReadProfileText(), section, key, &value)) return value;
  return default_value;
}

struct DirectorySearch {
  DIR* directory;
  std::string name_pattern;
};

DirectorySearch* StartDirectorySearch(PlatformRun* run,
                                      const std::string& pattern) {
  // Through the descriptor kept for the directory: the one opened for the
  // lock where it was kept (KeepInboundDirectory: the run, and the check with
  // --retry-bad), else one opened on first use.
  const size_t slash = pattern.rfind('/');
  const PathAt at = AtKeptDirectory(run, pattern);
  const std::string directory = DirectoryPartOf(pattern, kPathSeparator);
  const char* const opened =
      at.directory != AT_FDCWD || directory.empty() ? "." : directory.c_str();
  const int fd =
      openat(at.directory, opened, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return nullptr;
  }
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
    // In the Windows bits: a regular file carries the archive bit, a
    // directory the directory bit, anything else a bit outside the ticket
    // mask.
    entry->attributes = type == DT_REG   ? kArchiveAttribute
                        : type == DT_DIR ? kDirectoryAttribute
                                         : kDeviceAttribute;
    return true;
  }
  return false;
}

void EndDirectorySearch(DirectorySearch* search) {
  closedir(search->directory);
  delete search;
}

namespace {

// What stands there, as the refusal tells it: its kind, and whose it is.
void NoteRefused(const struct stat& st, TicketMet met, TicketRefusal* refused) {
  if (refused == nullptr) return;
  refused->met = S_ISDIR(st.st_mode)   ? TicketMet::kDirectory
                 : S_ISREG(st.st_mode) ? met
                                       : TicketMet::kNotPlainFile;
  refused->owner_known = true;
  refused->user = st.st_uid;
  refused->group = st.st_gid;
  refused->mode = st.st_mode & 07777;
}

}  // namespace

bool OpenTicketFile(PlatformRun* run, const std::string& path, TicketFile* file,
                    int* error, TicketRefusal* refused) {
  // Non-blocking, so that a lease held by another process is refused at once
  // and a pipe put under the ticket's name does not wait for a writer. A
  // link is never followed: one put there since the search is refused, as a
  // directory is.
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW;
  const PathAt at = AtKeptDirectory(run, path);
  int fd = openat(at.directory, at.name, kFlags);
  // A run never fails for want of the descriptors it chose to keep.
  if (fd < 0 && DroppedKeptDirectories(run, errno)) {
    const PathAt again = AtKeptDirectory(run, path);
    fd = openat(again.directory, again.name, kFlags);
  }
  if (fd < 0) {
    // EWOULDBLOCK: another process has it open for writing, and holds a
    // lease on it.
    const int opening = errno;
    *error = opening == ELOOP ? EACCES : opening;
    if (refused == nullptr) return false;
    if (opening == ELOOP) {
      refused->met = TicketMet::kLink;
    } else if (opening == EWOULDBLOCK) {
      refused->met = TicketMet::kBeingWritten;
    } else if (opening == EACCES || opening == EPERM) {
      // Whose it is, as the refusal leaves it.
      const PathAt again = AtKeptDirectory(run, path);
      struct stat st;
      if (fstatat(again.directory, again.name, &st, AT_SYMLINK_NOFOLLOW) == 0)
        NoteRefused(st, TicketMet::kNotReadable, refused);
    }
    return false;
  }
  // A read lease is refused while anyone has the file open for writing.
  // Closing the ticket releases it. Without the permission to take it, the
  // program cannot tell a ticket still being written: it is not read.
  const int refusal = TakeReadLease(fd);
  if (refusal == EAGAIN || LeaseNotPermitted(refusal)) {
    struct stat st;
    if (refused != nullptr && refusal == EAGAIN)
      refused->met = TicketMet::kBeingWritten;
    else if (refused != nullptr && fstat(fd, &st) == 0)
      NoteRefused(st, TicketMet::kLeaseRefused, refused);
    close(fd);
    *error = refusal;
    return false;
  }
  // Only a plain file takes a lease, so only where it is refused otherwise
  // (as on a file system without leases, and for anything but a plain file)
  // is the ticket looked at: a device or a pipe would never end.
  if (refusal != 0) {
    struct stat st;
    const bool looked = fstat(fd, &st) == 0;
    if (!looked || !S_ISREG(st.st_mode)) {
      *error = looked ? EACCES : errno;
      if (looked && refused != nullptr)
        refused->met = S_ISDIR(st.st_mode) ? TicketMet::kDirectory
                                           : TicketMet::kNotPlainFile;
      close(fd);
      return false;
    }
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

ReportedError ReportedErrorNumber(int error) {
  switch (error) {
    case ENOENT:
      return {kWindowsFileNotFound};
    case ENOTDIR:
      return {kWindowsPathNotFound};
    case EMFILE:
    case ENFILE:
      return {kWindowsTooManyOpenFiles};
    case EACCES:
    case EPERM:
    case EISDIR:
      return {kWindowsAccessDenied};
    case EAGAIN:  // another process has the ticket open for writing
      return {kWindowsSharingViolation};
    default:
      // Its own number, though Windows may mean another error by it (EIO
      // is 5, Windows' "access denied").
      return {.number = error, .is_windows_number = false};
  }
}

namespace {

PathKind KindOf(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return PathKind::kDirectory;
  if (!S_ISREG(st.st_mode)) return PathKind::kOther;
  // No write permission bit at all: read-only.
  return (st.st_mode & 0222) != 0 ? PathKind::kWritableFile
                                  : PathKind::kReadOnlyFile;
}

}  // namespace

PathKind KindAt(PlatformRun* run, const std::string& path) {
  struct stat st;
  const PathAt at = AtKeptDirectory(run, path);
  if (fstatat(at.directory, at.name, &st, AT_SYMLINK_NOFOLLOW) == 0)
    return KindOf(st);
  return NamesNothing(errno) ? PathKind::kNothing : PathKind::kCannotTell;
}

PathKind KindAtFollowingLinks(PlatformRun* run, const std::string& path) {
  // The area test: what it finds is also held against the descriptor kept
  // for the directory, at no extra call.
  struct stat st;
  const PathAt at = AtKeptDirectory(run, path);
  if (fstatat(at.directory, at.name, &st, 0) == 0) {
    FollowKeptDirectory(run, path, &st);
    return KindOf(st);
  }
  if (!NamesNothing(errno)) return PathKind::kCannotTell;
  FollowKeptDirectory(run, path, nullptr);
  return PathKind::kNothing;
}

PathKind KindAtArea(PlatformRun* run, const std::string& file_echo,
                    const std::string& area_name) {
  return KindAtFollowingLinks(run, file_echo + area_name);
}

TakenDestination LookAtTakenDestination(PlatformRun* run,
                                        const std::string& source,
                                        const std::string& destination) {
  struct stat standing, moving;
  const PathAt to = AtKeptDirectory(run, destination);
  if (fstatat(to.directory, to.name, &standing, AT_SYMLINK_NOFOLLOW) != 0)
    return {NamesNothing(errno) ? PathKind::kNothing : PathKind::kCannotTell,
            Probe::kNo};
  const PathKind kind = KindOf(standing);
  // Only a plain file can be the data file itself. A writable one with a
  // single name is another file or this very entry, which a rename onto
  // itself leaves as it is: replacing it is right either way, with no look
  // at the source.
  if (!S_ISREG(standing.st_mode) ||
      (kind == PathKind::kWritableFile && standing.st_nlink == 1))
    return {kind, Probe::kNo};
  const PathAt from = AtKeptDirectory(run, source);
  if (fstatat(from.directory, from.name, &moving, AT_SYMLINK_NOFOLLOW) != 0)
    return {kind, NamesNothing(errno) ? Probe::kNo : Probe::kCannotTell};
  return {kind, SameInode(moving, standing) ? Probe::kYes : Probe::kNo};
}

namespace {

// A directory made by a run as root belongs to the owner of the directory it
// was made in (for an area, the file-echo directory's), so that one run as
// root does not lock the mail user out of that area for good. Both through
// the descriptor kept for the parent.
void GiveToParentsOwner(const std::string& path, const PathAt& at) {
  if (geteuid() != 0) return;
  const std::string parent = DirectoryOfPath(WithoutTrailingSeparators(path));
  struct stat st;
  const bool looked =
      at.directory != AT_FDCWD
          ? fstat(at.directory, &st) == 0
          : stat(parent.empty() ? "." : parent.c_str(), &st) == 0;
  if (!looked || (st.st_uid == 0 && st.st_gid == getegid())) return;
  [[maybe_unused]] const int given = fchownat(at.directory, at.name, st.st_uid,
                                              st.st_gid, AT_SYMLINK_NOFOLLOW);
}

}  // namespace

OperationOutcome CreateOneDirectory(PlatformRun* run, const std::string& path) {
  const PathAt at = AtKeptDirectory(run, path);
  if (mkdirat(at.directory, at.name, 0777) != 0)
    return OperationFailed(OperationStep::kMakeDirectory, errno);
  GiveToParentsOwner(path, at);
  // The new directory's entry reaches the disk before a file goes into it:
  // else a power cut could keep the file's move and lose the directory.
  const OperationOutcome synced = SyncDirectoryHolding(run, path);
  // Not durable: taken back (while still empty), so that the move fails
  // and the ticket waits for the next run.
  if (synced.result != OperationResult::kDone)
    unlinkat(at.directory, at.name, AT_REMOVEDIR);
  return synced;
}

bool WriteStandardOutput(const std::string& bytes, int* error) {
  // A write that takes only part gives no error: the rest is written again,
  // and a failure of that write has its own.
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t written =
        write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      *error = written < 0 ? errno : 0;
      return false;
    }
    done += static_cast<size_t>(written);
  }
  return true;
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
