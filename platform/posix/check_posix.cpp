// POSIX (Linux) side of what the check companion asks of the system.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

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

bool DirectoryCouldBeMade(const std::string& path) {
  std::string name = path;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  const std::string parent = DirectoryPartOf(name, kPathSeparator);
  name = name.substr(parent.size());
  if (name.empty()) return false;
  struct stat st;
  if (stat(parent.empty() ? "." : parent.c_str(), &st) != 0 ||
      !S_ISDIR(st.st_mode))
    return false;
  const long most =
      pathconf(parent.empty() ? "." : parent.c_str(), _PC_NAME_MAX);
  if (most > 0 && name.size() > static_cast<size_t>(most)) return false;
  if (path.size() >= PATH_MAX) return false;
  return MayChangeEntriesIn(parent) != Probe::kNo;
}

Probe MoveWaitsForWriter(const std::string& from, const std::string& to) {
  // Within one file system the move is a rename, which a writer does not
  // stop; across file systems a file still being written is not copied.
  struct stat source, target;
  if (stat(from.c_str(), &source) != 0) return Probe::kCannotTell;
  // The area directory may be one the run is still to make.
  std::string to_directory = DirectoryPartOf(to, kPathSeparator);
  while (stat(to_directory.empty() ? "." : to_directory.c_str(), &target) !=
         0) {
    if (to_directory.empty()) return Probe::kCannotTell;
    to_directory.pop_back();
    to_directory = DirectoryPartOf(to_directory, kPathSeparator);
  }
  if (source.st_dev == target.st_dev) return Probe::kNo;
  const int fd =
      open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == EWOULDBLOCK ? Probe::kYes : Probe::kCannotTell;
  const int refusal = TakeReadLease(fd);
  close(fd);  // the lease, if taken, goes with the descriptor
  if (refusal == EAGAIN || LeaseNotPermitted(refusal)) return Probe::kYes;
  return Probe::kNo;
}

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

std::string RunProgramBeside() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "KOB_tic";
  return DirectoryPartOf(std::string(path, static_cast<size_t>(n)),
                         kPathSeparator) +
         "KOB_tic";
}

bool RunCollectingOutput(const std::string& path, size_t kept_bytes,
                         std::string* output, int* status, int* error) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    *error = errno;
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // The run starts as it would from a shell, whatever the companion ignores.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGIO);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t child;
  const int spawned =
      posix_spawn(&child, path.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    *error = spawned;
    return false;
  }
  output->clear();
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    const size_t room = kept_bytes - std::min(kept_bytes, output->size());
    output->append(buffer, std::min(room, static_cast<size_t>(got)));
  }
  close(out[0]);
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

std::string SystemErrorText(int error) { return std::strerror(error); }

std::string LocalTimeNow() {
  const time_t now = time(nullptr);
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
