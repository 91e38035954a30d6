// POSIX (Linux) side of the platform layer.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string_view>
#include <unordered_map>

#include "platform/platform.h"
#include "platform/posix/posix_shared.h"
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

// The descriptors Relative hands out, by directory path, looked up without
// copying the path.
struct PathHash {
  using is_transparent = void;
  size_t operator()(std::string_view path) const {
    return std::hash<std::string_view>()(path);
  }
};
using KeptDirectoryMap =
    std::unordered_map<std::string, int, PathHash, std::equal_to<>>;
constexpr size_t kMostDirectoriesKept = 256;
KeptDirectoryMap& KeptDirectories() {
  static KeptDirectoryMap kept;
  return kept;
}

}  // namespace

PathAt Relative(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size())
    return {AT_FDCWD, path.c_str()};
  KeptDirectoryMap& kept = KeptDirectories();
  const std::string_view directory(path.data(), slash + 1);
  const auto found = kept.find(directory);
  if (found != kept.end()) return {found->second, path.c_str() + slash + 1};
  if (kept.size() >= kMostDirectoriesKept) return {AT_FDCWD, path.c_str()};
  const std::string copy(directory);
  const int fd = open(copy.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {AT_FDCWD, path.c_str()};
  kept.emplace(copy, fd);
  return {fd, path.c_str() + slash + 1};
}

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
  const PathAt at = Relative(path);
  const int fd =
      openat(at.directory, at.name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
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
    case kSharingConflict:
      return {kWindowsSharingViolation};
    default:
      // Its own number, though Windows may mean another error by it (EIO
      // is 5, Windows' "access denied").
      return {error, false};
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

PathKind KindAtWith(const std::string& path, int flags) {
  struct stat st;
  const PathAt at = Relative(path);
  if (fstatat(at.directory, at.name, &st, flags) == 0) return KindOf(st);
  return NamesNothing(errno) ? PathKind::kNothing : PathKind::kCannotTell;
}

}  // namespace

PathKind KindAt(const std::string& path) {
  return KindAtWith(path, AT_SYMLINK_NOFOLLOW);
}

PathKind KindAtFollowingLinks(const std::string& path) {
  return KindAtWith(path, 0);
}

namespace {

// A directory made by a run as root belongs to the owner of the directory it
// was made in (for an area, the file-echo directory's), so that one run as
// root does not lock the mail user out of that area for good.
void GiveToParentsOwner(const std::string& path) {
  if (geteuid() != 0) return;
  std::string name = path;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  const std::string parent = DirectoryPart(name);
  struct stat st;
  if (stat(parent.empty() ? "." : parent.c_str(), &st) != 0 ||
      (st.st_uid == 0 && st.st_gid == getegid()))
    return;
  [[maybe_unused]] const int given = fchownat(AT_FDCWD, name.c_str(), st.st_uid,
                                              st.st_gid, AT_SYMLINK_NOFOLLOW);
}

}  // namespace

bool CreateOneDirectory(const std::string& path) {
  const PathAt at = Relative(path);
  if (mkdirat(at.directory, at.name, 0777) != 0) return false;
  GiveToParentsOwner(path);
  return true;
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
