// POSIX (Linux) side of the platform layer.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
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

// A move onto another file system: the copy is written and synced under no
// name (or a hidden temporary one) in the destination directory, gets its
// final name without replacing, and only then is the source unlinked. Any
// failure leaves the source as it was and no copy behind.
bool CopyAcrossFileSystems(const std::string& from, const std::string& to) {
  const int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return false;
  struct stat source;
  if (fstat(in, &source) != 0 || !S_ISREG(source.st_mode)) {
    close(in);
    return false;
  }

  std::string directory = DirectoryPart(to);
  if (directory.empty()) directory = "./";
  std::string temporary;
  int out = open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (out < 0) {
    // One temporary name per directory: the next move into it removes what
    // a killed run left.
    temporary = directory + ".KOB_tic.part";
    unlink(temporary.c_str());
    out = open(temporary.c_str(),
               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  if (out < 0) {
    close(in);
    return false;
  }

  const timespec times[2] = {source.st_atim, source.st_mtim};
  bool ok = CopyAllBytes(in, out);
  close(in);
  if (ok) {
    // The owner is kept where we may; the permission bits always.
    [[maybe_unused]] const int owner_kept =
        fchown(out, source.st_uid, source.st_gid);
    ok = fchmod(out, source.st_mode & 0777) == 0 && futimens(out, times) == 0 &&
         fsync(out) == 0;
  }
  bool named = false;
  if (ok && temporary.empty()) {
    const std::string unnamed = "/proc/self/fd/" + std::to_string(out);
    named = ok = linkat(AT_FDCWD, unnamed.c_str(), AT_FDCWD, to.c_str(),
                        AT_SYMLINK_FOLLOW) == 0;
  }
  ok = close(out) == 0 && ok;
  if (ok && !temporary.empty()) named = ok = RenameNoReplace(temporary, to);
  if (!ok) {
    if (named) unlink(to.c_str());
    if (!temporary.empty()) unlink(temporary.c_str());
    return false;
  }

  if (!SyncDirectory(directory) || unlink(from.c_str()) != 0) {
    unlink(to.c_str());
    return false;
  }
  return true;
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
  // Closing the ticket releases it.
  if (fcntl(fd, F_SETLEASE, F_RDLCK) != 0 && errno == EAGAIN) {
    close(fd);
    *error = kSharingConflict;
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

bool DeleteRegularFileIfPresent(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
  // No write permission bit at all: read-only, not to be replaced.
  return (st.st_mode & 0222) != 0 && unlink(path.c_str()) == 0;
}

bool DeleteTicketFile(const std::string& path) {
  return unlink(path.c_str()) == 0;
}

bool MoveFileNoReplace(const std::string& from, const std::string& to) {
  if (RenameNoReplace(from, to)) return true;
  return errno == EXDEV && CopyAcrossFileSystems(from, to);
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
