// POSIX side of the platform layer: moving data files, also across file
// systems, and the tests that moving needs.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>  // renameat2
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/kept_directories.h"
#include "platform/posix/posix_shared.h"

namespace {

// The kernel or the file system does not know RENAME_NOREPLACE.
bool NoReplaceFlagRefused(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// The file system has no hard links.
bool HardLinksRefused(int error) {
  return error == EPERM || error == ENOSYS || error == EOPNOTSUPP;
}

bool SameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool StatAt(const std::string& path, struct stat* st) {
  const PathAt at = AtKeptDirectory(path);
  return fstatat(at.directory, at.name, st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool UnlinkAt(const std::string& path) {
  const PathAt at = AtKeptDirectory(path);
  return unlinkat(at.directory, at.name, 0) == 0;
}

// What a rename that never replaces came to: done, the name at `to` taken,
// `to` on another file system (the file must be copied), or failed.
enum class RenameOutcome { kDone, kTaken, kOtherFileSystem, kFailed };

RenameOutcome RenameFailure(int error) {
  return error == EEXIST  ? RenameOutcome::kTaken
         : error == EXDEV ? RenameOutcome::kOtherFileSystem
                          : RenameOutcome::kFailed;
}

// A name of this run's own in `directory`, made once in a run:
// `.KOB_tic.<pid>.<n>.<ending>`. No other run takes or removes it.
unsigned next_own_number = 1;
std::string RunOwnName(const std::string& directory, const char* ending) {
  static const pid_t process = getpid();
  return directory + ".KOB_tic." + std::to_string(process) + "." +
         std::to_string(next_own_number++) + "." + ending;
}
// How many such names are tried when each is found taken.
constexpr unsigned kOwnNameTries = 1000;

// Renames the run's own name `own` to `to`, never replacing: without
// RENAME_NOREPLACE by a hard link and the own name's unlink, which no one
// else touches; without hard links either by a look and a rename, where a
// file put at `to` in between would be replaced (no such file system gives
// a way to rename without replacing).
bool RenameOwnNameNoReplace(const std::string& own, const std::string& to) {
  const PathAt source = AtKeptDirectory(own), target = AtKeptDirectory(to);
  if (renameat2(source.directory, source.name, target.directory, target.name,
                RENAME_NOREPLACE) == 0)
    return true;
  if (!NoReplaceFlagRefused(errno)) return false;
  if (linkat(source.directory, source.name, target.directory, target.name, 0) ==
      0) {
    // Should the own name stay too, it is a second name: nothing is lost.
    unlinkat(source.directory, source.name, 0);
    return true;
  }
  if (!HardLinksRefused(errno)) return false;
  struct stat st;
  if (fstatat(target.directory, target.name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return false;
  }
  if (errno != ENOENT) return false;
  return renameat(source.directory, source.name, target.directory,
                  target.name) == 0;
}

enum class Holding { kHeld, kGone, kNotHeld };

// Gives the file that stands at `from` a name of this run's own in the same
// directory, never replacing anything. Its ending is not a partial copy's,
// since a held file may exist nowhere else.
Holding RenameToHeldName(const std::string& from, std::string* held) {
  const std::string directory = DirectoryPartOf(from, kPathSeparator);
  for (unsigned tries = 0; tries < kOwnNameTries; ++tries) {
    *held = RunOwnName(directory, "held");
    const PathAt source = AtKeptDirectory(from),
                 target = AtKeptDirectory(*held);
    int renamed = renameat2(source.directory, source.name, target.directory,
                            target.name, RENAME_NOREPLACE);
    if (renamed != 0 && errno == EEXIST) continue;
    if (renamed != 0 && NoReplaceFlagRefused(errno)) {
      // No such flag here. Not a link and an unlink of `from` by name, the
      // very thing to be avoided: the held name is first made as an empty
      // file with O_EXCL, which no other run can then take (one of the same
      // process id, in another container, makes the same names), and only
      // that is renamed onto.
      const int reserved =
          openat(target.directory, target.name,
                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (reserved < 0 && errno == EEXIST) continue;
      if (reserved < 0) return Holding::kNotHeld;
      close(reserved);
      renamed = renameat(source.directory, source.name, target.directory,
                         target.name);
      if (renamed != 0) {
        const int error = errno;
        unlinkat(target.directory, target.name, 0);
        errno = error;
      }
    }
    if (renamed == 0) return Holding::kHeld;
    return errno == ENOENT ? Holding::kGone : Holding::kNotHeld;
  }
  return Holding::kNotHeld;
}

// What a file taken aside under a held name must be for the held name to
// go: that file (device and inode), and where its other name stays, a
// plain file with another name still.
enum class OtherName { kNone, kStays };

Probe HeldIsTheFile(const std::string& held, const struct stat& file,
                    OtherName other_name) {
  struct stat st;
  if (!StatAt(held, &st)) return Probe::kCannotTell;
  return S_ISREG(st.st_mode) && SameInode(st, file) &&
                 (other_name == OtherName::kNone || st.st_nlink >= 2)
             ? Probe::kYes
             : Probe::kNo;
}

// A name taken aside that is not to go gets it back, never replacing.
// Should that name have been taken yet again meanwhile, the file stays
// under its held name: kept, never replaced.
void GiveNameBack(const std::string& held, const std::string& name) {
  RenameOwnNameNoReplace(held, name);
}

// What removing a name only while it names one given file came to.
enum class NameRemoval {
  kRemoved,      // it named that file, and is gone
  kGone,         // nothing stood there any more
  kAnotherFile,  // another file stood there: it keeps its name (or held)
  kKept,         // it could not be told or removed: left as it was
};

// Removes the name `name` only while it names `file`: it is taken aside
// under a held name of the run's own first, compared there and removed
// there, so that a file that came to that name since it was looked at is
// never removed.
NameRemoval RemoveNameOf(const std::string& name, const struct stat& file,
                         OtherName other_name) {
  std::string held;
  switch (RenameToHeldName(name, &held)) {
    case Holding::kHeld:
      break;
    case Holding::kGone:
      return NameRemoval::kGone;
    case Holding::kNotHeld:
      return NameRemoval::kKept;
  }
  const Probe same = HeldIsTheFile(held, file, other_name);
  if (same == Probe::kYes && UnlinkAt(held)) return NameRemoval::kRemoved;
  GiveNameBack(held, name);
  return same == Probe::kNo ? NameRemoval::kAnotherFile : NameRemoval::kKept;
}

// Renames within one file system without ever replacing what is at `to`.
RenameOutcome RenameNoReplace(const std::string& from, const std::string& to) {
  const PathAt source = AtKeptDirectory(from), target = AtKeptDirectory(to);
  if (renameat2(source.directory, source.name, target.directory, target.name,
                RENAME_NOREPLACE) == 0) {
    return RenameOutcome::kDone;
  }
  if (!NoReplaceFlagRefused(errno)) return RenameFailure(errno);
  // No such flag here: a hard link never replaces either. Then `from` goes
  // only while it is still a second name of the file linked.
  if (linkat(source.directory, source.name, target.directory, target.name, 0) ==
      0) {
    struct stat linked;
    if (!StatAt(to, &linked)) return RenameOutcome::kFailed;
    switch (RemoveNameOf(from, linked, OtherName::kStays)) {
      case NameRemoval::kRemoved:
      case NameRemoval::kGone:         // another run finished this move
      case NameRemoval::kAnotherFile:  // a new file came to `from`: it stays
        return RenameOutcome::kDone;
      case NameRemoval::kKept:
        // Both names stay: the next run finds the file filed, and its
        // inbound name a second name.
        return RenameOutcome::kFailed;
    }
  }
  if (!HardLinksRefused(errno)) return RenameFailure(errno);
  // No hard links either: look first, then rename. The rename takes what
  // stands at `from` as it is; a file put at `to` in between would be
  // replaced (no such file system gives a way to rename without replacing).
  struct stat st;
  if (fstatat(target.directory, target.name, &st, AT_SYMLINK_NOFOLLOW) == 0)
    return RenameOutcome::kTaken;
  if (errno != ENOENT) return RenameFailure(errno);
  return renameat(source.directory, source.name, target.directory,
                  target.name) == 0
             ? RenameOutcome::kDone
             : RenameFailure(errno);
}

// A writer opened the source being copied: the lease-break signal's handler
// gave the lease up at once, so that the writer does not wait for the copy,
// and noted the descriptor here.
volatile sig_atomic_t broken_lease_fd = -1;

void GiveUpBrokenLease(int, siginfo_t* info, void*) {
  const int saved = errno;
  broken_lease_fd = info->si_fd;
  fcntl(info->si_fd, F_SETLEASE, F_UNLCK);
  errno = saved;
}

// Whether the source is still as it was when its copy began: nobody has
// opened it for writing since (the lease is held or was never to be had).
bool SourceUntouched(int in, bool leased) {
  return !leased || (broken_lease_fd != in && fcntl(in, F_GETLEASE) == F_RDLCK);
}

// How much of a copy is written before its writing to the disk is started:
// the sync at the end then waits only for the last of it, and a writer who
// opens the source meanwhile waits no longer than that (the lease-break
// signal is handled only once the sync returns).
constexpr off_t kWriteBackStep = 8 << 20;

// Reads and writes block by block; stops as soon as a writer opens the
// source.
bool CopyAllBytes(int in, int out, bool leased) {
  static char buffer[256 * 1024];
  off_t written = 0, written_back = 0;
  for (;;) {
    if (leased && broken_lease_fd == in) return false;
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
    written += got;
    if (written - written_back >= kWriteBackStep) {
      // Only a start: its failure shows in the sync at the end.
      sync_file_range(out, written_back, written - written_back,
                      SYNC_FILE_RANGE_WRITE);
      written_back = written;
    }
  }
}

// The permission bits are kept where the file system has them; FAT and
// exFAT have none and refuse.
bool KeepPermissionBits(int out, mode_t mode) {
  return fchmod(out, mode & 0777) == 0 || errno == EPERM ||
         errno == EOPNOTSUPP || errno == ENOSYS;
}

// The name a copy across file systems has while it is written where the file
// system gives no unnamed file (FAT, exFAT), and for the moment before it
// replaces an older copy; made with O_EXCL. A run killed in that moment
// leaves it.
constexpr char kPartialEnding[] = "partial";

int CreatePartialFile(const std::string& directory, std::string* partial) {
  for (unsigned tries = 0; tries < kOwnNameTries; ++tries) {
    *partial = RunOwnName(directory, kPartialEnding);
    const PathAt at = AtKeptDirectory(*partial);
    const int fd =
        openat(at.directory, at.name,
               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Gives the unnamed file `fd` the name `to`; false with errno when that
// fails.
bool LinkUnnamedFile(int fd, const std::string& to) {
  const std::string unnamed = "/proc/self/fd/" + std::to_string(fd);
  const PathAt at = AtKeptDirectory(to);
  return linkat(AT_FDCWD, unnamed.c_str(), at.directory, at.name,
                AT_SYMLINK_FOLLOW) == 0;
}

// Gives the unnamed file `fd` a partial name of this run's own.
bool LinkAsPartialFile(int fd, const std::string& directory,
                       std::string* partial) {
  for (unsigned tries = 0; tries < kOwnNameTries; ++tries) {
    *partial = RunOwnName(directory, kPartialEnding);
    if (LinkUnnamedFile(fd, *partial)) return true;
    if (errno != EEXIST) break;
  }
  partial->clear();
  return false;
}

// Removes the partial name only while it still names the copy this run
// made.
void RemovePartialFile(const std::string& partial, const struct stat& copy) {
  struct stat named;
  if (StatAt(partial, &named) && SameInode(named, copy)) UnlinkAt(partial);
}

// Writes all of `in` to `out` with its owner, permission bits and times, and
// syncs it; false when that fails or the source changed meanwhile.
bool WriteSyncedCopy(int in, int out, const struct stat& source,
                     bool lease_held) {
  const timespec times[2] = {source.st_atim, source.st_mtim};
  bool ok = CopyAllBytes(in, out, lease_held);
  if (ok) {
    // The owner is kept where we may; the permission bits where the file
    // system has them.
    [[maybe_unused]] const int owner_kept =
        fchown(out, source.st_uid, source.st_gid);
    ok = KeepPermissionBits(out, source.st_mode) && futimens(out, times) == 0 &&
         fsync(out) == 0;
  }
  return ok && SourceUntouched(in, lease_held);
}

// Gives the synced copy `out` its final name `to` in one step; `*taken` when
// something else stands there and `replace` is not asked:
//   copy      replacing  how
//   unnamed   no         linked from /proc/self/fd at `to`
//   unnamed   yes        linked as a partial file, renamed over `to`
//   partial   no         renamed to `to`, never replacing
//   partial   yes        renamed over `to`
bool NameCopy(int out, const std::string& directory, std::string* partial,
              const std::string& to, bool replace, bool* taken) {
  if (partial->empty() && !replace) {
    const bool named = LinkUnnamedFile(out, to);
    *taken = !named && errno == EEXIST;
    return named;
  }
  // Replacing needs a name to rename from.
  if (partial->empty() && !LinkAsPartialFile(out, directory, partial))
    return false;
  if (replace) {
    const PathAt source = AtKeptDirectory(*partial),
                 target = AtKeptDirectory(to);
    return renameat(source.directory, source.name, target.directory,
                    target.name) == 0;
  }
  // The partial name is the run's own, which no one else names a file by:
  // without RENAME_NOREPLACE it goes by its name once the copy is linked,
  // with no held name left in the area by a kill.
  const bool renamed = RenameOwnNameNoReplace(*partial, to);
  *taken = !renamed && errno == EEXIST;
  return renamed;
}

// An unnamed file is given its name through /proc/self/fd. Where that is
// missing (a chroot, a mount namespace without /proc) it cannot be named:
// the copy is written again under a partial name, and so are the run's
// later copies (before, every run copied the file and never filed it).
bool unnamed_files_nameable = true;

enum class CopyOutcome {
  kNamed,                  // the synced copy stands under its final name
  kNamedNotClosed,         // and its close failed
  kTaken,                  // something else stands there
  kUnnamedFilesUnnamable,  // the unnamed copy could not be named: no /proc
  kFailed,
};

// Writes the copy of `in` into the directory of `to`, without a name (or
// under a partial name of the run's own), syncs it and gives it its final
// name; a failure before that leaves no copy behind.
CopyOutcome WriteAndNameCopy(int in, const struct stat& source, bool lease_held,
                             const std::string& to, bool replace) {
  const std::string directory = DirectoryPartOf(to, kPathSeparator);
  std::string partial;
  struct stat copy;
  int out = unnamed_files_nameable
                ? OpenDirectoryHolding(to, O_TMPFILE | O_WRONLY | O_CLOEXEC)
                : -1;
  if (out < 0) out = CreatePartialFile(directory, &partial);
  if (out < 0 || fstat(out, &copy) != 0) {
    if (out >= 0) close(out);
    return CopyOutcome::kFailed;
  }
  const bool unnamed = partial.empty();
  bool taken = false;
  const bool written = WriteSyncedCopy(in, out, source, lease_held);
  const bool named =
      written && NameCopy(out, directory, &partial, to, replace, &taken);
  const bool unnamable =
      written && !named && unnamed && errno == ENOENT && partial.empty();
  if (!named && !partial.empty()) RemovePartialFile(partial, copy);
  const bool closed = close(out) == 0;
  if (named) return closed ? CopyOutcome::kNamed : CopyOutcome::kNamedNotClosed;
  return taken       ? CopyOutcome::kTaken
         : unnamable ? CopyOutcome::kUnnamedFilesUnnamable
                     : CopyOutcome::kFailed;
}

// The ticket the run read last. Its file's copy onto another file system,
// which can take long, looks at what stands under the ticket's name as it
// begins; the ticket's removal after that copy removes it only while it is
// still that ticket, so that one delivered again under the same name
// meanwhile is kept.
struct TicketInHand {
  std::string path;
  bool copied = false;  // its file's copy began
  bool known = false;   // and `before` is what stood under its name then
  struct stat before {};
};
TicketInHand& InHand() {
  static TicketInHand ticket;
  return ticket;
}

void LookAtTicketInHand() {
  TicketInHand& ticket = InHand();
  if (ticket.path.empty()) return;
  ticket.copied = true;
  ticket.known = StatAt(ticket.path, &ticket.before);
}

// The source goes only as the file copied: it is taken aside under a held
// name first, so that a newer file put under its name during the copy stays,
// and the lease is checked once more there, since from then on no writer can
// open it by its name. True when the source is gone or was replaced by
// another file meanwhile (which stays): the copy filed is the file.
bool RemoveSourceAsCopied(const std::string& from, int in,
                          const struct stat& source, bool lease_held) {
  std::string held;
  switch (RenameToHeldName(from, &held)) {
    case Holding::kHeld:
      break;
    case Holding::kGone:  // another run finished this move
      return true;
    case Holding::kNotHeld:
      return false;
  }
  const bool untouched = SourceUntouched(in, lease_held);
  struct stat st;
  const bool looked = StatAt(held, &st);
  const bool same = looked && SameInode(st, source);
  if (untouched && same && UnlinkAt(held)) return true;
  GiveNameBack(held, from);
  return untouched && looked && !same;
}

// A move onto another file system: the copy is written and synced under no
// name (or a partial name of this run's own) in the destination directory,
// gets its final name in one step (replacing only when asked), and only then
// is the source removed, only as the file copied. Once the copy stands at
// its final name that name is never unlinked: another run may have put its
// own copy there since, and the source may be gone. A failure before that
// leaves the source as it was and no copy behind; a failure after it keeps
// the source (and its ticket) for the next run, beside the new copy. A
// source still open for writing is not copied, and a writer that opens it
// during the copy stops the copy at once: its later bytes would be lost.
// Everything in the inbound goes through the descriptor of the directory the
// run locked.
MoveResult CopyAcrossFileSystems(const std::string& from, const std::string& to,
                                 bool replace) {
  struct stat source, standing;
  if (!replace && StatAt(to, &standing)) return MoveResult::kDestinationTaken;
  const PathAt at = AtKeptDirectory(from);
  const int in = openat(at.directory, at.name,
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return MoveResult::kFailed;
  // The break of the lease comes as the signal whose handler gives it up.
  // Copied without a lease only where the file system has none.
  broken_lease_fd = -1;
  const int refusal =
      fcntl(in, F_SETSIG, LeaseBreakSignal()) == 0 ? TakeReadLease(in) : errno;
  const bool lease_held = refusal == 0;
  if (fstat(in, &source) != 0 || !S_ISREG(source.st_mode) ||
      (!lease_held && !LeasesUnsupported(refusal))) {
    close(in);
    return MoveResult::kFailed;
  }
  LookAtTicketInHand();

  CopyOutcome copied = WriteAndNameCopy(in, source, lease_held, to, replace);
  if (copied == CopyOutcome::kUnnamedFilesUnnamable) {
    // Written again under a partial name, as are the run's later copies.
    unnamed_files_nameable = false;
    copied = lseek(in, 0, SEEK_SET) == 0
                 ? WriteAndNameCopy(in, source, lease_held, to, replace)
                 : CopyOutcome::kFailed;
  }
  if (copied != CopyOutcome::kNamed && copied != CopyOutcome::kNamedNotClosed) {
    close(in);
    return copied == CopyOutcome::kTaken ? MoveResult::kDestinationTaken
                                         : MoveResult::kFailed;
  }

  // From here on the copy stays where it is, whatever fails.
  const bool ok = copied == CopyOutcome::kNamed && SyncDirectoryHolding(to) &&
                  SourceUntouched(in, lease_held) &&
                  RemoveSourceAsCopied(from, in, source, lease_held);
  close(in);
  return ok ? MoveResult::kMoved : MoveResult::kFailed;
}

}  // namespace

void WatchLeaseBreaks() {
  struct sigaction action {};
  action.sa_sigaction = GiveUpBrokenLease;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(LeaseBreakSignal(), &action, nullptr);
}

void NoteTicketRead(const std::string& path) {
  TicketInHand& ticket = InHand();
  ticket.path = path;
  ticket.copied = false;
}

namespace {

// The directory that `path` is in: through the descriptor kept for it, where
// there is one, at no look-up of the path.
bool StatDirectoryOf(const std::string& path, const PathAt& at,
                     struct stat* st) {
  if (at.directory != AT_FDCWD) return fstat(at.directory, st) == 0;
  const std::string part = DirectoryPartOf(path, kPathSeparator);
  return stat(part.empty() ? "." : part.c_str(), st) == 0;
}

// Both paths are one directory entry: one name in one directory.
bool NamesOneEntry(const std::string& a, const std::string& b) {
  const size_t a_part = DirectoryPartOf(a, kPathSeparator).size(),
               b_part = DirectoryPartOf(b, kPathSeparator).size();
  if (a.compare(a_part, std::string::npos, b, b_part) != 0) return false;
  const PathAt first = AtKeptDirectory(a), second = AtKeptDirectory(b);
  if (first.directory == second.directory && first.directory != AT_FDCWD)
    return true;
  struct stat first_directory, second_directory;
  return StatDirectoryOf(a, first, &first_directory) &&
         StatDirectoryOf(b, second, &second_directory) &&
         SameInode(first_directory, second_directory);
}

}  // namespace

Probe IsSameFile(const std::string& a, const std::string& b) {
  struct stat first, second;
  if (!StatAt(a, &first) || !StatAt(b, &second))
    return NamesNothing(errno) ? Probe::kNo : Probe::kCannotTell;
  return SameInode(first, second) ? Probe::kYes : Probe::kNo;
}

bool RemoveSecondName(const std::string& from, const std::string& to) {
  // One directory entry under two spellings is the file's only name.
  if (NamesOneEntry(from, to)) return true;
  // The name may have come to name another file since it was looked at (the
  // mailer delivers under it, or another run works there): it is taken
  // aside first, so that what is removed is the file that was compared.
  // Another file, or one that cannot be told, gets its name back, where
  // ticket and file wait.
  struct stat filed;
  if (!StatAt(to, &filed)) return false;
  const NameRemoval removal = RemoveNameOf(from, filed, OtherName::kStays);
  return removal == NameRemoval::kRemoved || removal == NameRemoval::kGone;
}

bool DeleteTicketFile(const std::string& path) {
  TicketInHand& ticket = InHand();
  if (ticket.copied && path == ticket.path) {
    ticket.copied = false;
    // Could not tell what stood there: the ticket waits.
    return ticket.known &&
           RemoveNameOf(path, ticket.before, OtherName::kNone) ==
               NameRemoval::kRemoved;
  }
  // After a rename in one file system, by its name: the window since the
  // ticket was read is that of one ticket's moves (see the README).
  return UnlinkAt(path);
}

MoveResult MoveFileNoReplace(const std::string& from, const std::string& to) {
  switch (RenameNoReplace(from, to)) {
    case RenameOutcome::kDone:
      return MoveResult::kMoved;
    case RenameOutcome::kTaken:
      return MoveResult::kDestinationTaken;
    case RenameOutcome::kOtherFileSystem:
      return CopyAcrossFileSystems(from, to, false);
    case RenameOutcome::kFailed:
      break;
  }
  return MoveResult::kFailed;
}

bool MoveFileReplacing(const std::string& from, const std::string& to) {
  const PathAt source = AtKeptDirectory(from), target = AtKeptDirectory(to);
  if (renameat(source.directory, source.name, target.directory, target.name) ==
      0) {
    return true;
  }
  return errno == EXDEV &&
         CopyAcrossFileSystems(from, to, true) == MoveResult::kMoved;
}

namespace {

bool SameBytes(int a, int b) {
  static char first[64 * 1024], second[sizeof first];
  for (off_t at = 0;;) {
    const ssize_t got_a = pread(a, first, sizeof first, at);
    const ssize_t got_b = pread(b, second, sizeof second, at);
    if (got_a < 0 || got_a != got_b ||
        std::memcmp(first, second, static_cast<size_t>(got_a)) != 0)
      return false;
    if (got_a == 0) return true;
    at += got_a;
  }
}

int OpenToCompare(const std::string& path) {
  const PathAt at = AtKeptDirectory(path);
  return openat(at.directory, at.name,
                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

// Whether the open file `in`, a plain file, has a twin at `copy`: another
// plain file, read-only, of its size, modification time and bytes.
Probe HasTwinAt(int in, const struct stat& source, const std::string& copy) {
  const int other = OpenToCompare(copy);
  if (other < 0) return NamesNothing(errno) ? Probe::kNo : Probe::kCannotTell;
  struct stat st;
  const bool twin = fstat(other, &st) == 0 && S_ISREG(st.st_mode) &&
                    (st.st_mode & 0222) == 0 && !SameInode(st, source) &&
                    st.st_size == source.st_size &&
                    st.st_mtim.tv_sec == source.st_mtim.tv_sec &&
                    st.st_mtim.tv_nsec == source.st_mtim.tv_nsec &&
                    SameBytes(in, other);
  close(other);
  return twin ? Probe::kYes : Probe::kNo;
}

}  // namespace

Probe IsTwinCopy(const std::string& source, const std::string& copy) {
  const int in = OpenToCompare(source);
  if (in < 0) return NamesNothing(errno) ? Probe::kNo : Probe::kCannotTell;
  struct stat st;
  const Probe twin = fstat(in, &st) != 0    ? Probe::kCannotTell
                     : !S_ISREG(st.st_mode) ? Probe::kNo
                                            : HasTwinAt(in, st, copy);
  close(in);
  return twin;
}

Probe FilesHoldTheSameBytes(const std::string& a, const std::string& b) {
  const int first = OpenToCompare(a);
  if (first < 0) return NamesNothing(errno) ? Probe::kNo : Probe::kCannotTell;
  const int second = OpenToCompare(b);
  if (second < 0) {
    const Probe none = NamesNothing(errno) ? Probe::kNo : Probe::kCannotTell;
    close(first);
    return none;
  }
  struct stat st_a, st_b;
  const bool same = fstat(first, &st_a) == 0 && fstat(second, &st_b) == 0 &&
                    S_ISREG(st_a.st_mode) && S_ISREG(st_b.st_mode) &&
                    st_a.st_size == st_b.st_size && SameBytes(first, second);
  close(first);
  close(second);
  return same ? Probe::kYes : Probe::kNo;
}

bool RemoveCopiedSource(const std::string& source, const std::string& copy) {
  // The file compared is the one whose name goes, and only while the name
  // still names it.
  const int in = OpenToCompare(source);
  if (in < 0) return false;
  struct stat compared;
  const bool twin = fstat(in, &compared) == 0 && S_ISREG(compared.st_mode) &&
                    (compared.st_mode & 0222) == 0 &&
                    HasTwinAt(in, compared, copy) == Probe::kYes;
  close(in);
  return twin && RemoveNameOf(source, compared, OtherName::kNone) ==
                     NameRemoval::kRemoved;
}
