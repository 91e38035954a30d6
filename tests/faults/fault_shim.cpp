// LD_PRELOAD shim: makes the k-th call of one chosen C library function fail
// with a chosen errno, and notes in a log file what it failed.
//   KOB_FAULT_FUNC   name of the function (open, read, write, close, fsync,
//                    mkdir, unlink, rename, renameat2, link, linkat, flock,
//                    and the calls relative to a directory: openat, mkdirat,
//                    unlinkat, renameat; the stat family: fstatat, lstat,
//                    stat, fstat; fcntl, fchmod, futimens, fchown, the
//                    directory search: fdopendir, readdir)
//   KOB_FAULT_MATCH  when set, only calls whose path (or descriptor's path)
//                    holds this text are counted (linkat: either name)
//   KOB_FAULT_AT     which call fails, counting from 1 ("3+": the third and
//                    every later one); 0 counts the calls and writes
//                    "count N" to the log at exit
//   KOB_FAULT_ERRNO  the errno of the failure
//   KOB_FAULT_LOG    the log file; every failure made is noted there as
//                    "failed FUNCTION PATH", so that a test can tell that
//                    its fault was injected (an openat with O_PATH as
//                    "failed openat PATH O_PATH")
//   KOB_FAULT2_FUNC, KOB_FAULT2_MATCH, KOB_FAULT2_AT, KOB_FAULT2_ERRNO
//                    a second fault at the same time, counted on its own
//   KOB_NO_TMPFILE   when set, every open or openat with O_TMPFILE fails
//                    with EOPNOTSUPP, as on a file system without unnamed
//                    files, and the log says "refused O_TMPFILE"
//   KOB_KILL_AFTER   N: the process kills itself (SIGKILL) right after the
//                    N-th call the shim sees, of any function, returns; 0
//                    writes "calls N" to the log at exit
// Another file can be put under a name at the moment of a chosen call, as a
// mailer delivering meanwhile would: right after the k-th call of KOB_SWAP_FUNC
// (counted as above, with KOB_SWAP_MATCH and KOB_SWAP_AT) returns, before the
// program's next call that the shim sees, KOB_SWAP_FROM is renamed onto
// KOB_SWAP_TO, and the log tells it. KOB_SWAP_FUNC may name alternatives,
// "link|linkat". With KOB_SWAP_ASIDE set, KOB_SWAP_TO is first renamed to
// it, as a directory set aside and made anew. With KOB_SWAP_NOREPLACE set,
// the file is given the name only while the name is free (a link and an
// unlink), as another run takes a name of its own. A "%p" in KOB_SWAP_TO
// stands for the process id, so that another run of the same id (in another
// container) can be played. With KOB_SWAP_ANEW set, KOB_SWAP_TO is removed
// and a new file is written under it with KOB_SWAP_FROM's bytes (which then
// goes), as a mailer's rm and new delivery do: ext4 gives the new file the
// removed one's inode number once nothing holds that open, and the log says
// "(inode number given again)" when it did. A second delivery, counted on
// its own, is set by the same variables named KOB_SWAP2_... (KOB_SWAP2_FUNC,
// KOB_SWAP2_TO, KOB_SWAP2_ANEW, ...): two things that come during one call.
// The program may be built with 64-bit file offsets, where the headers give
// open, fstatat, readdir, ... the names of their 64-bit forms (open64,
// fstatat64, readdir64, ...), or without. The shim takes neither from its
// own build: it sees both sets of names declared, defines both, and looks
// each real function up under its own name, so that it fails the program's
// calls however either was built.
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#ifndef _LARGEFILE64_SOURCE
#define _LARGEFILE64_SOURCE 1
#endif
// Where off_t or time_t is 32 bits wide, the program's stat, fstat and fcntl
// are other functions still (__stat64_time64, __fcntl_time64, ...), which
// the shim does not define: its faults on them would not be injected.
#if !defined(__LP64__)
#error "The fault shim wraps the C library of 64-bit Linux only"
#endif
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void Log(const char* text) {
  if (FILE* log = std::fopen(Env("KOB_FAULT_LOG"), "a")) {
    std::fputs(text, log);
    std::fputc('\n', log);
    std::fclose(log);
  }
}

std::string FdPath(int fd) {
  if (fd == 1) return "stdout";
  char link[64], target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  return n > 0 ? std::string(target, n) : "?";
}

template <typename F>
F Real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Whether `function` is one of the names in `list`, "a|b".
bool Names(const char* list, const char* function) {
  const size_t length = std::strlen(function);
  for (const char* at = list; *at != '\0';) {
    const char* end = std::strchr(at, '|');
    const size_t size = end ? static_cast<size_t>(end - at) : std::strlen(at);
    if (size == length && std::strncmp(at, function, size) == 0) return true;
    if (end == nullptr) break;
    at = end + 1;
  }
  return false;
}

bool Chosen(const char* function, const std::string& what,
            const char* function_variable, const char* match_variable) {
  return *Env(function_variable) != '\0' &&
         Names(Env(function_variable), function) &&
         what.find(Env(match_variable)) != std::string::npos;
}

// One delivery at a chosen moment: its variables are KOB_SWAP_<name>, or
// KOB_SWAP2_<name> for a second one, counted on its own.
struct Swap {
  const char* prefix;
  long calls;
  bool due;
};
Swap swaps[] = {{"KOB_SWAP_", 0, false}, {"KOB_SWAP2_", 0, false}};

const char* SwapEnv(const Swap& swap, const char* name) {
  return Env((std::string(swap.prefix) + name).c_str());
}

std::string SwapTarget(const Swap& swap) {
  std::string target = SwapEnv(swap, "TO");
  const size_t at = target.find("%p");
  if (at != std::string::npos) target.replace(at, 2, std::to_string(getpid()));
  return target;
}

// The file at `target` removed, and a new one with `from`'s bytes written
// under its name; `*again` when it got the removed file's inode number.
bool DeliverAnew(const char* from, const std::string& target, bool* again) {
  struct stat before, after;
  const bool looked = Real<int (*)(const char*, struct stat*)>("lstat")(
                          target.c_str(), &before) == 0;
  const auto unlink_real = Real<int (*)(const char*)>("unlink");
  const auto open_real = Real<int (*)(const char*, int, ...)>("open");
  const auto close_real = Real<int (*)(int)>("close");
  // As rm -f: a name already gone is no failure.
  if (unlink_real(target.c_str()) != 0 && errno != ENOENT) return false;
  std::string bytes;
  const int in = open_real(from, O_RDONLY);
  if (in < 0) return false;
  char buffer[4096];
  for (ssize_t got; (got = Real<ssize_t (*)(int, void*, size_t)>("read")(
                         in, buffer, sizeof buffer)) > 0;)
    bytes.append(buffer, static_cast<size_t>(got));
  close_real(in);
  const int out = open_real(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (out < 0) return false;
  const bool written = Real<ssize_t (*)(int, const void*, size_t)>("write")(
                           out, bytes.data(), bytes.size()) ==
                       static_cast<ssize_t>(bytes.size());
  *again = looked &&
           Real<int (*)(int, struct stat*)>("fstat")(out, &after) == 0 &&
           after.st_dev == before.st_dev && after.st_ino == before.st_ino;
  return close_real(out) == 0 && written && unlink_real(from) == 0;
}

// Puts the swap's FROM under `target`, replacing or, with NOREPLACE, only
// while the name is free.
bool Deliver(const Swap& swap, const std::string& target, bool* again) {
  const char* from = SwapEnv(swap, "FROM");
  if (*SwapEnv(swap, "ANEW") != '\0') return DeliverAnew(from, target, again);
  const auto rename_real = Real<int (*)(const char*, const char*)>("rename");
  if (*SwapEnv(swap, "NOREPLACE") == '\0')
    return rename_real(from, target.c_str()) == 0;
  const auto link_real = Real<int (*)(const char*, const char*)>("link");
  const auto unlink_real = Real<int (*)(const char*)>("unlink");
  return link_real(from, target.c_str()) == 0 && unlink_real(from) == 0;
}

void SwapWhenDue(const char* function, const std::string& what) {
  for (Swap& swap : swaps) {
    if (!swap.due) continue;
    swap.due = false;
    const int saved = errno;
    const auto rename_real = Real<int (*)(const char*, const char*)>("rename");
    const std::string target = SwapTarget(swap);
    const bool aside = *SwapEnv(swap, "ASIDE") == '\0' ||
                       rename_real(target.c_str(), SwapEnv(swap, "ASIDE")) == 0;
    bool again = false;
    const bool swapped = aside && Deliver(swap, target, &again);
    Log((std::string(swapped ? "swapped " : "could not swap ") +
         SwapEnv(swap, "FROM") + " onto " + target +
         (again ? " (inode number given again)" : ""))
            .c_str());
    errno = saved;
  }
  for (Swap& swap : swaps) {
    const std::string func = std::string(swap.prefix) + "FUNC",
                      match = std::string(swap.prefix) + "MATCH";
    if (Chosen(function, what, func.c_str(), match.c_str()) &&
        ++swap.calls == std::atol(SwapEnv(swap, "AT")))
      swap.due = true;
  }
}

// A kill between two calls: with KOB_KILL_AFTER=N the process kills itself
// with SIGKILL right after the N-th call the shim sees returns, before the
// next; with 0 it writes "calls N" to the log at exit.
long seen_calls = 0;

void KillWhenDue() {
  const char* after = Env("KOB_KILL_AFTER");
  if (*after == '\0') return;
  if (seen_calls++ == std::atol(after) && seen_calls > 1) raise(SIGKILL);
}

// One fault: which calls fail, and how many were counted.
struct Fault {
  const char* function_variable;
  const char* match_variable;
  const char* at_variable;
  const char* errno_variable;
  long calls;
};
Fault faults[] = {
    {"KOB_FAULT_FUNC", "KOB_FAULT_MATCH", "KOB_FAULT_AT", "KOB_FAULT_ERRNO", 0},
    {"KOB_FAULT2_FUNC", "KOB_FAULT2_MATCH", "KOB_FAULT2_AT", "KOB_FAULT2_ERRNO",
     0},
};

bool FailsNow(Fault& fault, const char* function, const std::string& what) {
  if (!Chosen(function, what, fault.function_variable, fault.match_variable))
    return false;
  ++fault.calls;
  const char* at = Env(fault.at_variable);
  const long first = std::atol(at);
  const bool and_later = std::strchr(at, '+') != nullptr;
  if (first == 0 || (and_later ? fault.calls < first : fault.calls != first))
    return false;
  Log((std::string("failed ") + function + " " + what).c_str());
  errno = std::atoi(Env(fault.errno_variable));
  return true;
}

// True when this call is the one to fail; errno is then set.
bool Fails(const char* function, const std::string& what) {
  KillWhenDue();
  SwapWhenDue(function, what);
  for (Fault& fault : faults) {
    if (FailsNow(fault, function, what)) return true;
  }
  return false;
}

__attribute__((destructor)) void WriteCount() {
  if (std::atol(Env("KOB_FAULT_AT")) == 0 && *Env("KOB_FAULT_LOG")) {
    Log(("count " + std::to_string(faults[0].calls)).c_str());
  }
  if (std::strcmp(Env("KOB_KILL_AFTER"), "0") == 0)
    Log(("calls " + std::to_string(seen_calls)).c_str());
}

// KOB_NO_TMPFILE: an open with O_TMPFILE fails as on a file system without
// unnamed files, and the log tells it.
bool RefusesUnnamedFile(int flags) {
  if ((flags & O_TMPFILE) != O_TMPFILE || *Env("KOB_NO_TMPFILE") == '\0')
    return false;
  Log("refused O_TMPFILE");
  errno = EOPNOTSUPP;
  return true;
}

// open and openat, both names; `real` is the one the program called.
int Open(const char* real, const char* path, int flags, mode_t mode) {
  if (RefusesUnnamedFile(flags)) return -1;
  if (Fails("open", path)) return -1;
  return Real<int (*)(const char*, int, ...)>(real)(path, flags, mode);
}

int OpenAt(const char* real, int dir, const char* path, int flags,
           mode_t mode) {
  if (RefusesUnnamedFile(flags)) return -1;
  // An open that gives no access to the contents (O_PATH) says so, so that
  // a test tells it from an open to read.
  if (Fails("openat", std::string(path) + (flags & O_PATH ? " O_PATH" : "")))
    return -1;
  return Real<int (*)(int, const char*, int, ...)>(real)(dir, path, flags,
                                                         mode);
}

// The mode, which follows the flags only when a file may be made.
mode_t ModeAfter(int flags, va_list args) {
  return flags & (O_CREAT | O_TMPFILE) ? va_arg(args, mode_t) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeAfter(flags, args);
  va_end(args);
  return Open("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeAfter(flags, args);
  va_end(args);
  return Open("open64", path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeAfter(flags, args);
  va_end(args);
  return OpenAt("openat", dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeAfter(flags, args);
  va_end(args);
  return OpenAt("openat64", dir, path, flags, mode);
}

int mkdirat(int dir, const char* path, mode_t mode) {
  if (Fails("mkdirat", path)) return -1;
  return Real<int (*)(int, const char*, mode_t)>("mkdirat")(dir, path, mode);
}

int unlinkat(int dir, const char* path, int flags) {
  if (Fails("unlinkat", path)) return -1;
  return Real<int (*)(int, const char*, int)>("unlinkat")(dir, path, flags);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  if (Fails("renameat", from)) return -1;
  return Real<int (*)(int, const char*, int, const char*)>("renameat")(
      from_dir, from, to_dir, to);
}

ssize_t read(int fd, void* buffer, size_t size) {
  if (Fails("read", FdPath(fd))) return -1;
  return Real<ssize_t (*)(int, void*, size_t)>("read")(fd, buffer, size);
}

ssize_t write(int fd, const void* buffer, size_t size) {
  if (Fails("write", FdPath(fd))) return -1;
  return Real<ssize_t (*)(int, const void*, size_t)>("write")(fd, buffer, size);
}

int close(int fd) {
  if (Fails("close", FdPath(fd))) {
    Real<int (*)(int)>("close")(fd);  // as Linux does: the descriptor is gone
    return -1;
  }
  return Real<int (*)(int)>("close")(fd);
}

int fsync(int fd) {
  if (Fails("fsync", FdPath(fd))) return -1;
  return Real<int (*)(int)>("fsync")(fd);
}

int mkdir(const char* path, mode_t mode) {
  if (Fails("mkdir", path)) return -1;
  return Real<int (*)(const char*, mode_t)>("mkdir")(path, mode);
}

int unlink(const char* path) {
  if (Fails("unlink", path)) return -1;
  return Real<int (*)(const char*)>("unlink")(path);
}

int rename(const char* from, const char* to) {
  if (Fails("rename", from)) return -1;
  return Real<int (*)(const char*, const char*)>("rename")(from, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to,
              unsigned flags) {
  if (Fails("renameat2", from)) return -1;
  return Real<int (*)(int, const char*, int, const char*, unsigned)>(
      "renameat2")(from_dir, from, to_dir, to, flags);
}

int link(const char* from, const char* to) {
  if (Fails("link", from)) return -1;
  return Real<int (*)(const char*, const char*)>("link")(from, to);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to,
           int flags) {
  // Both names: the link of an unnamed file comes from /proc/self/fd.
  if (Fails("linkat", std::string(from) + " " + to)) return -1;
  return Real<int (*)(int, const char*, int, const char*, int)>("linkat")(
      from_dir, from, to_dir, to, flags);
}

int flock(int fd, int operation) {
  if (Fails("flock", FdPath(fd))) return -1;
  return Real<int (*)(int, int)>("flock")(fd, operation);
}

int fstatat(int dir, const char* path, struct stat* st, int flags) {
  if (Fails("fstatat", path)) return -1;
  return Real<int (*)(int, const char*, struct stat*, int)>("fstatat")(
      dir, path, st, flags);
}

int fstatat64(int dir, const char* path, struct stat64* st, int flags) {
  if (Fails("fstatat", path)) return -1;
  return Real<int (*)(int, const char*, struct stat64*, int)>("fstatat64")(
      dir, path, st, flags);
}

int lstat(const char* path, struct stat* st) {
  if (Fails("lstat", path)) return -1;
  return Real<int (*)(const char*, struct stat*)>("lstat")(path, st);
}

int lstat64(const char* path, struct stat64* st) {
  if (Fails("lstat", path)) return -1;
  return Real<int (*)(const char*, struct stat64*)>("lstat64")(path, st);
}

int stat(const char* path, struct stat* st) {
  if (Fails("stat", path)) return -1;
  return Real<int (*)(const char*, struct stat*)>("stat")(path, st);
}

int stat64(const char* path, struct stat64* st) {
  if (Fails("stat", path)) return -1;
  return Real<int (*)(const char*, struct stat64*)>("stat64")(path, st);
}

int fstat(int fd, struct stat* st) {
  if (Fails("fstat", FdPath(fd))) return -1;
  return Real<int (*)(int, struct stat*)>("fstat")(fd, st);
}

int fstat64(int fd, struct stat64* st) {
  if (Fails("fstat", FdPath(fd))) return -1;
  return Real<int (*)(int, struct stat64*)>("fstat64")(fd, st);
}

int fcntl(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  const long argument = va_arg(args, long);
  va_end(args);
  if (Fails("fcntl", FdPath(fd))) return -1;
  return Real<int (*)(int, int, ...)>("fcntl")(fd, command, argument);
}

int fcntl64(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  const long argument = va_arg(args, long);
  va_end(args);
  if (Fails("fcntl", FdPath(fd))) return -1;
  return Real<int (*)(int, int, ...)>("fcntl64")(fd, command, argument);
}

int fchmod(int fd, mode_t mode) {
  if (Fails("fchmod", FdPath(fd))) return -1;
  return Real<int (*)(int, mode_t)>("fchmod")(fd, mode);
}

int futimens(int fd, const struct timespec times[2]) {
  if (Fails("futimens", FdPath(fd))) return -1;
  return Real<int (*)(int, const struct timespec*)>("futimens")(fd, times);
}

int fchown(int fd, uid_t owner, gid_t group) {
  if (Fails("fchown", FdPath(fd))) return -1;
  return Real<int (*)(int, uid_t, gid_t)>("fchown")(fd, owner, group);
}

DIR* fdopendir(int fd) {
  if (Fails("fdopendir", FdPath(fd))) return nullptr;
  return Real<DIR* (*)(int)>("fdopendir")(fd);
}

// readdir's own call of getdents64 is inside the C library, out of reach:
// readdir fails in its place.
struct dirent* readdir(DIR* directory) {
  if (Fails("readdir", FdPath(dirfd(directory)))) return nullptr;
  return Real<struct dirent* (*)(DIR*)>("readdir")(directory);
}

struct dirent64* readdir64(DIR* directory) {
  if (Fails("readdir", FdPath(dirfd(directory)))) return nullptr;
  return Real<struct dirent64* (*)(DIR*)>("readdir64")(directory);
}

}  // extern "C"
