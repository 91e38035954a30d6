// POSIX (Linux) side of what the check companion asks of the system.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>

#include "platform/ascii_case.h"
#include "platform/check_platform.h"
#include "platform/platform.h"
#include "platform/posix/kept_directories.h"
#include "platform/posix/posix_shared.h"
#include "platform/ticket_refusal_words.h"

#ifndef KOB_TIC_CONFIG_DIR
#error "KOB_TIC_CONFIG_DIR names the directory of KOB_tic.ini"
#endif

// Answers a check's questions about files, users, paths and moves by probing the system, and
// supplies the means to run a program and collect its output. Most functions stand alone and
// return words or enum values rather than raw error numbers. The questions about directories that
// may not exist yet share one upward walk, NearestStanding, so that the closest existing ancestor
// supplies the file system facts. Answers describe the moment of asking, and the probes leave
// files as they were; TakeIdentityOf is the exception that changes the process itself.
const char kCheckLineEnd[] = "\n";

std::string ProfileFilePath() { return KOB_TIC_CONFIG_DIR "/KOB_tic.ini"; }

namespace {

// Names fall back to the numeric id when the user or group database has no entry, so the text is
// complete for files left by deleted accounts.
std::string OwnerAndMode(const struct stat& st) {
  const passwd* user = getpwuid(st.st_uid);
  const group* grp = getgrgid(st.st_gid);
  // The mask 07777 drops the file type and keeps setuid, setgid and sticky besides the permission
  // bits: st_mode 0100640 prints as "0640", a sticky world-writable directory as "1777".
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o",
                static_cast<unsigned>(st.st_mode & 07777));
  return "owner " +
         (user ? std::string(user->pw_name) : std::to_string(st.st_uid)) + ":" +
         (grp ? std::string(grp->gr_name) : std::to_string(st.st_gid)) +
         ", mode " + mode;
}

std::string KindInWords(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a plain file";
}

}  // namespace

std::vector<std::string> UnreadProfileFilePaths() {
  // A build from source reads /usr/local/etc, the package /etc: a profile in
  // the other one is the likely slip, and so is the name's case.
  const std::string own = KOB_TIC_CONFIG_DIR;
  std::vector<std::string> directories = {own};
  if (own == "/etc") directories.push_back("/usr/local/etc");
  if (own == "/usr/local/etc") directories.push_back("/etc");
  std::vector<std::string> found;
  for (const std::string& directory : directories) {
    DIR* listing = opendir(directory.c_str());
    if (listing == nullptr) continue;
    while (const dirent* entry = readdir(listing)) {
      const std::string path = directory + "/" + entry->d_name;
      if (SameFolded(entry->d_name, "KOB_tic.ini") && path != ProfileFilePath())
        found.push_back(path);
    }
    closedir(listing);
  }
  return found;
}

namespace {

TextFile Looked(TextFileKind kind, const std::string& what) {
  TextFile file;
  file.kind = kind;
  file.what = what;
  return file;
}

}  // namespace

TextFile LookAtTextFile(const std::string& path) {
  struct stat named;
  if (lstat(path.c_str(), &named) != 0) {
    if (NamesNothing(errno)) return {};
    return Looked(TextFileKind::kUnreadable, std::strerror(errno));
  }
  const std::string link = S_ISLNK(named.st_mode) ? "a link to " : "";
  struct stat target;
  if (stat(path.c_str(), &target) != 0)
    return Looked(TextFileKind::kNotPlainFile, link + "nothing");
  if (!S_ISREG(target.st_mode))
    return Looked(TextFileKind::kNotPlainFile,
                  link + KindInWords(target.st_mode));
  // Never waits: a FIFO put there since is not opened for reading at length.
  const int fd =
      open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return Looked(TextFileKind::kUnreadable, errno == EACCES
                                                 ? OwnerAndMode(target)
                                                 : std::strerror(errno));
  }
  TextFile file = Looked(TextFileKind::kPlainFile, "");
  struct stat opened;
  if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    close(fd);
    return Looked(TextFileKind::kNotPlainFile,
                  link + KindInWords(opened.st_mode));
  }
  char buffer[65536];
  while (file.text.size() <= kTextFileLimit) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    file.text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  file.longer = file.text.size() > kTextFileLimit;
  if (file.longer) file.text.resize(kTextFileLimit);
  return file;
}

namespace {

std::string OwnerAndModeInParentheses(const TicketRefusal& refused) {
  if (!refused.owner_known) return "";
  struct stat st {};
  st.st_uid = refused.user;
  st.st_gid = refused.group;
  st.st_mode = refused.mode;
  return " (" + OwnerAndMode(st) + ")";
}

}  // namespace

std::string WhyTicketRefused(const TicketRefusal& refused) {
  return WordedTicketRefusal(refused, "process",
                             OwnerAndModeInParentheses(refused));
}

std::string WhyNotReadable(const std::string& path, int error) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "";
  TicketRefusal refused;
  if (S_ISDIR(st.st_mode)) {
    refused.met = TicketMet::kDirectory;
  } else if (ReportedErrorNumber(error).number == kWindowsSharingViolation) {
    refused.met = TicketMet::kBeingWritten;
  } else if (error != EACCES && error != EPERM) {
    return std::strerror(error);
  } else {
    const int fd =
        open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) close(fd);
    refused = {
        .met = fd < 0 ? TicketMet::kNotReadable : TicketMet::kLeaseRefused,
        .owner_known = true,
        .user = st.st_uid,
        .group = st.st_gid,
        .mode = st.st_mode & 07777u};
  }
  return WhyTicketRefused(refused);
}

std::string CurrentUserName() {
  const passwd* user = getpwuid(geteuid());
  return user ? user->pw_name : std::to_string(geteuid());
}

// Follows links and takes "" for the current directory, unlike OwnerOf, which reports on a link
// itself and returns "" for an empty path.
std::string OwnerUserOf(const std::string& path) {
  struct stat st;
  if (stat(path.empty() ? "." : path.c_str(), &st) != 0) return "";
  const passwd* user = getpwuid(st.st_uid);
  return user ? user->pw_name : std::to_string(st.st_uid);
}

bool CurrentUserIsSuperuser() { return geteuid() == 0; }

// Gives up root for good when it succeeds: setuid called as root sets the real, effective and
// saved ids alike. A false return may come after the groups have already changed, so the caller
// can't assume the old identity is intact.
bool TakeIdentityOf(const std::string& user) {
  const passwd* account = getpwnam(user.c_str());
  if (account == nullptr) return false;
  // Copied out at once, because getpwnam's result lives in static storage that a later lookup may
  // overwrite.
  const uid_t uid = account->pw_uid;
  const gid_t gid = account->pw_gid;
  // The user id must go last: initgroups and setgid need the privilege that setuid gives away. In
  // another order the process would be left with root's groups.
  return initgroups(user.c_str(), gid) == 0 && setgid(gid) == 0 &&
         setuid(uid) == 0;
}

namespace {

Probe Access(const std::string& path, int mode) {
  if (access(path.empty() ? "." : path.c_str(), mode) == 0) return Probe::kYes;
  // Only errors that settle the question count as no: permission refused, a read-only file system,
  // or nothing there. Others, such as an I/O error, leave it open.
  return errno == EACCES || errno == EROFS || NamesNothing(errno)
             ? Probe::kNo
             : Probe::kCannotTell;
}

}  // namespace

Probe MayChangeEntriesIn(const std::string& path) {
  // Creating, renaming or removing an entry needs both write and search permission on the
  // directory; the entry's own mode plays no part.
  return Access(path, W_OK | X_OK);
}

Probe MayAppendTo(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 && NamesNothing(errno))
    return MayChangeEntriesIn(DirectoryPartOf(path, kPathSeparator));
  return Access(path, W_OK);
}

std::string OwnerOf(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "";
  const passwd* user = getpwuid(st.st_uid);
  const group* grp = getgrgid(st.st_gid);
  return (user ? std::string(user->pw_name) : std::to_string(st.st_uid)) + ":" +
         (grp ? std::string(grp->gr_name) : std::to_string(st.st_gid));
}

namespace {

// Walks `directory` (a directory part, "" for the current directory) up to
// the nearest directory at which `looks` succeeds, since what a run is still
// to make is judged by what stands above it; false when not even the current
// directory does.
bool NearestStanding(std::string* directory,
                     const std::function<bool(const char*)>& looks) {
  while (!looks(directory->empty() ? "." : directory->c_str())) {
    if (directory->empty()) return false;
    // Dropping the trailing separator first makes DirectoryOfPath climb one level: "/a/b/" becomes
    // "/a/b", then "/a/". Without it the same directory would come back and the loop would not
    // end.
    directory->pop_back();
    *directory = DirectoryOfPath(*directory);
  }
  return true;
}

}  // namespace

NameRefusal DirectoryNameRefusal(const std::string& path) {
  std::string name = WithoutTrailingSeparators(path);
  const std::string parent = DirectoryOfPath(name);
  name = name.substr(parent.size());
  // Nothing is left after the parent for a path such as "/" or "", so there is no name to judge.
  if (name.empty()) return NameRefusal::kNotTaken;
  // PATH_MAX counts the terminating null, so with a value of 4096 the longest path accepted has
  // 4095 bytes.
  if (path.size() >= PATH_MAX) return NameRefusal::kTooLong;
  // The parent may be one the run is still to make: its nearest standing
  // ancestor's file system says.
  std::string standing = parent;
  struct stat st;
  NearestStanding(&standing,
                  [&](const char* at) { return stat(at, &st) == 0; });
  const long most =
      pathconf(standing.empty() ? "." : standing.c_str(), _PC_NAME_MAX);
  // pathconf returns -1 both for no limit and for a failure; neither is held against the name.
  if (most > 0 && name.size() > static_cast<size_t>(most))
    return NameRefusal::kTooLong;
  return NameRefusal::kNone;
}

namespace {

// The nearest directory at or above `path`'s directory that stands.
bool StatStandingDirectoryOf(const std::string& path, struct stat* st) {
  std::string directory = DirectoryOfPath(path);
  return NearestStanding(&directory,
                         [&](const char* at) { return stat(at, st) == 0; });
}

}  // namespace

size_t LongestPathForTheRun() { return PATH_MAX - 1; }

namespace {

// The file system where an entry at `path` would be made, as its nearest
// standing directory shows it.
bool StatStandingFileSystemOf(const std::string& path, struct statvfs* room) {
  std::string directory = DirectoryOfPath(path);
  return NearestStanding(
      &directory, [&](const char* at) { return statvfs(at, room) == 0; });
}

// Root may take the inodes kept back for it.
uint64_t FreeInodes(const struct statvfs& room) {
  // A file system that keeps no count gives none at all.
  if (room.f_files == 0) return kUncounted;
  return geteuid() == 0 ? room.f_ffree : room.f_favail;
}

}  // namespace

uint64_t FreeInodesFor(const std::string& path) {
  struct statvfs room;
  return StatStandingFileSystemOf(path, &room) ? FreeInodes(room) : kUncounted;
}

bool IsLinkToNothing(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  return stat(path.c_str(), &st) != 0 && NamesNothing(errno);
}

MoveHindrance WhatHindersMove(const std::string& from, const std::string& to,
                              uint64_t* inodes_taken,
                              OperationOutcome* stopped) {
  struct statx flags;
  // The rename (or the copy's taking the source aside) is refused.
  *stopped = OperationFailed(OperationStep::kRename, 0);
  if (from.size() > LongestPathForTheRun() ||
      to.size() > LongestPathForTheRun())
    return MoveHindrance::kPathTooLong;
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
  // Opened as the copy opens it.
  const int fd =
      open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *stopped = OperationFailed(OperationStep::kOpenSource, errno);
    if (errno == EWOULDBLOCK) return MoveHindrance::kWriter;
    if (errno == EACCES) return MoveHindrance::kUnreadable;
    // Gone meanwhile: the run finds no file, as a look now does.
    return NamesNothing(errno) ? MoveHindrance::kNone
                               : MoveHindrance::kOpenRefused;
  }
  const int refusal = TakeReadLease(fd);
  close(fd);  // the lease, if taken, goes with the descriptor
  *stopped = OperationFailed(OperationStep::kLease, refusal);
  if (refusal == EAGAIN) return MoveHindrance::kWriter;
  if (LeaseNotPermitted(refusal)) return MoveHindrance::kLeaseNotPermitted;
  // The copy's file is made first, then written.
  struct statvfs room;
  if (!StatStandingFileSystemOf(to, &room)) return MoveHindrance::kNone;
  *stopped = OperationFailed(OperationStep::kCreateCopy, 0);
  if (FreeInodes(room) <= *inodes_taken) return MoveHindrance::kNoInode;
  // Root may fill the blocks kept back for it.
  *stopped = OperationFailed(OperationStep::kWrite, 0);
  const unsigned long long free_bytes =
      static_cast<unsigned long long>(user == 0 ? room.f_bfree
                                                : room.f_bavail) *
      room.f_frsize;
  if (static_cast<unsigned long long>(source.st_size) > free_bytes)
    return MoveHindrance::kNoRoom;
  ++*inodes_taken;
  return MoveHindrance::kNone;
}

MoveHindrance WhatHindersDeleting(const std::string&,
                                  OperationOutcome* stopped) {
  // An unlink minds no open of the file; the directory's leave is the
  // caller's to ask.
  *stopped = {};
  return MoveHindrance::kNone;
}

std::string PathKey(const std::string& path) { return path; }

int NoSuchFileError() { return ENOENT; }

// Uses lstat, so a dangling link counts as taken: its name is occupied even though it leads
// nowhere.
Probe NameTaken(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) return Probe::kYes;
  return NamesNothing(errno) ? Probe::kNo : Probe::kCannotTell;
}

bool IsFullPath(const std::string& path) {
  return !path.empty() && path.front() == '/';
}

bool EndsInSeparator(const std::string& path) {
  return !path.empty() && path.back() == '/';
}

const char kMailerConfigPlace[] = "/etc/binkd/binkd.cfg";

const bool kRunReadsUtf16Profile = false;

int64_t SecondsSinceWritten(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  const time_t now = time(nullptr);
  return now < st.st_mtime ? 0 : static_cast<int64_t>(now - st.st_mtime);
}

std::string MailerExecCommand() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  const std::string check =
      n > 0 ? std::string(path, static_cast<size_t>(n)) : "KOB_tic-check";
  return check + " --run --retry-bad --log /var/log/binkd/KOB_tic.log";
}

std::string MailerConfigPath() {
  // For the tests only: a binkd.cfg of their own.
  const char* chosen = std::getenv("KOB_TIC_CHECK_BINKD_CFG");
  // A variable that is set but empty counts as unset.
  return chosen && *chosen ? chosen : "/etc/binkd/binkd.cfg";
}

std::string LongPathOf(const std::string& path) { return path; }
#ifndef KOB_TIC_TRACE_DIR
#error "KOB_TIC_TRACE_DIR names where the installed trace program is"
#endif

const char kRunProgramFileName[] = "KOB_tic";

std::string TraceProgramPath() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n > 0) {
    const std::string beside =
        DirectoryPartOf(std::string(path, static_cast<size_t>(n)),
                        kPathSeparator) +
        "KOB_tic-trace";
    if (access(beside.c_str(), X_OK) == 0) return beside;
  }
  return KOB_TIC_TRACE_DIR "/KOB_tic-trace";
}

namespace {

// Opens the plain file at `path` for writing, made where missing with mode
// 0640; -1 with errno on failure. A link put under the name is not followed
// and a FIFO or a device is refused, for a log's directory may be another
// user's. Made by the superuser, the file is given to its directory's
// owner, so that a run by hand leaves a log the mail user's runs can write.
int OpenForWriting(const std::string& path, FileWrite how) {
  const int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK |
                    (how == FileWrite::kAppend ? O_APPEND : 0);
  int fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0640);
  if (fd >= 0) {
    const std::string in = DirectoryOfPath(path);
    struct stat directory;
    if (geteuid() == 0 &&
        stat(in.empty() ? "." : in.c_str(), &directory) == 0 &&
        fchown(fd, directory.st_uid, directory.st_gid) != 0) {
      const int error = errno;
      close(fd);
      errno = error;
      return -1;
    }
    return fd;
  }
  if (errno != EEXIST) return -1;
  fd = open(path.c_str(), flags);
  if (fd < 0) return errno == ELOOP ? (errno = EACCES, -1) : -1;
  struct stat st;
  const bool looked = fstat(fd, &st) == 0;
  if (!looked || !S_ISREG(st.st_mode) ||
      (how == FileWrite::kReplace && ftruncate(fd, 0) != 0)) {
    const int error = !looked || S_ISREG(st.st_mode) ? errno : EACCES;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, const char* bytes, size_t size, int* error) {
  for (size_t done = 0; done < size;) {
    const ssize_t n = write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = n < 0 ? errno : EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Starts the program at `path` with `args`, its standard output `output_fd`
// (-1: the companion's own), and waits for it; what comes out of `read_fd`
// until then is written on to `copy_fd`, its lines kept as `*output` asks.
bool SpawnAndWait(const std::string& path, const std::vector<std::string>& args,
                  int output_fd, int read_fd, int copy_fd, KeptLines* output,
                  int* status, int* error) {
  // The run starts as it would from a shell, whatever the companion ignores.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGIO);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> argv = {const_cast<char*>(path.c_str())};
  for (const std::string& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output_fd >= 0) posix_spawn_file_actions_adddup2(&actions, output_fd, 1);
  pid_t child;
  const int spawned = posix_spawn(&child, path.c_str(), &actions, &attributes,
                                  argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (output_fd >= 0) close(output_fd);
  if (spawned != 0) {
    *error = spawned;
    return false;
  }
  // Read to the end before waiting, so that a full pipe holds no one.
  char buffer[64 * 1024];
  while (read_fd >= 0) {
    const ssize_t n = read(read_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    KeepLinesOf(output, buffer, static_cast<size_t>(n));
    int ignored;
    WriteAll(copy_fd, buffer, static_cast<size_t>(n), &ignored);
  }
  int wait_status;
  while (waitpid(child, &wait_status, 0) < 0) {
    if (errno != EINTR) {
      *error = errno;
      return false;
    }
  }
  *status = WIFEXITED(wait_status)     ? WEXITSTATUS(wait_status)
            : WIFSIGNALED(wait_status) ? 128 + WTERMSIG(wait_status)
                                       : 1;
  return true;
}

}  // namespace

bool RunWithOwnOutput(const std::string& path,
                      const std::vector<std::string>& args, int* status,
                      int* error) {
  return SpawnAndWait(path, args, -1, -1, -1, nullptr, status, error);
}

bool RunWithOutputAppended(const std::string& path,
                           const std::vector<std::string>& args,
                           const std::string& log, KeptLines* output,
                           int* status, bool* log_failed, int* error) {
  *log_failed = true;
  const int log_fd = OpenForWriting(log, FileWrite::kAppend);
  if (log_fd < 0) {
    *error = errno;
    return false;
  }
  *log_failed = false;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    *error = errno;
    close(log_fd);
    return false;
  }
  // The program writes into the pipe; what comes out goes on into the log
  // as it comes, so that a run that hangs has its lines there.
  const bool ran = SpawnAndWait(path, args, pipe_fds[1], pipe_fds[0], log_fd,
                                output, status, error);
  close(pipe_fds[0]);
  close(log_fd);
  return ran;
}

bool WriteToFile(const std::string& path, const std::string& bytes,
                 FileWrite how, int* error) {
  const int fd = OpenForWriting(path, how);
  if (fd < 0) {
    *error = errno;
    return false;
  }
  const bool written = WriteAll(fd, bytes.data(), bytes.size(), error);
  if (close(fd) != 0 && written) {
    *error = errno;
    return false;
  }
  return written;
}

Probe ReachOneDirectory(const std::string& a, const std::string& b) {
  struct stat first, second;
  if (stat(a.c_str(), &first) != 0 || stat(b.c_str(), &second) != 0)
    return errno == ENOENT || errno == ENOTDIR ? Probe::kNo
                                               : Probe::kCannotTell;
  return SameInode(first, second) ? Probe::kYes : Probe::kNo;
}

std::string SystemErrorText(int error) { return std::strerror(error); }

namespace {

// The local date and time `now`, as ISO 8601 with the offset from UTC.
std::string LocalTimeAt(time_t now) {
  struct tm local;
  char text[40];
  const size_t n =
      localtime_r(&now, &local) == nullptr
          ? 0
          : strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
  if (n < 5) return "0000-00-00T00:00:00+00:00";
  // %z gives +0100, ISO 8601's extended form +01:00.
  return std::string(text, n - 2) + ":" + std::string(text + n - 2, 2);
}

}  // namespace

std::string LocalTimeNow() {
  // A trace asks once for each of its lines: the words are made once a
  // second.
  static time_t worded_at = -1;
  static std::string worded;
  const time_t now = time(nullptr);
  if (now == worded_at) return worded;
  worded_at = now;
  worded = LocalTimeAt(now);
  return worded;
}

namespace {

// Whether process `process` runs now as one of this system's programs: its
// name, as /proc gives it, is that of the run or its companion. Where /proc
// is missing, any process of that number counts.
bool RunsAsOurProgram(unsigned long process, std::string* held_by) {
  if (process == 0 || process > static_cast<unsigned long>(INT_MAX))
    return false;
  const pid_t pid = static_cast<pid_t>(process);
  if (kill(pid, 0) != 0 && errno != EPERM) return false;
  *held_by = "process " + std::to_string(process);
  const std::string comm = "/proc/" + std::to_string(pid) + "/comm";
  const int fd = open(comm.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char name[32] = {};
  const ssize_t got = read(fd, name, sizeof name - 1);
  close(fd);
  return got > 0 && std::strncmp(name, "KOB_tic", 7) == 0;
}

}  // namespace

LeftoverFacts LookAtLeftover(const std::string& path, unsigned long process) {
  LeftoverFacts facts;
  // Its run is asked after first: a run gives a held name back before it
  // ends, so a name still there once its run has ended was left.
  facts.held_now = RunsAsOurProgram(process, &facts.held_by);
  if (!facts.held_now) facts.held_by.clear();
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return facts;
  facts.looked = true;
  facts.size = static_cast<uint64_t>(st.st_size);
  facts.names = static_cast<unsigned>(st.st_nlink);
  return facts;
}

bool OpenFileToRead(PlatformRun* run, const std::string& path, TicketFile* file,
                    uint64_t* size, int* error) {
  const PathAt at = AtKeptDirectory(run, path);
  const int fd =
      openat(at.directory, at.name,
             O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
  if (fd < 0) {
    *error = errno == ELOOP ? EACCES : errno;
    return false;
  }
  struct stat st;
  const bool looked = fstat(fd, &st) == 0;
  if (!looked || !S_ISREG(st.st_mode)) {
    *error = looked ? EACCES : errno;
    close(fd);
    return false;
  }
  file->handle = fd;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}
