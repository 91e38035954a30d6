// The copy of a data file onto another file system: written and synced
// under no name (or a partial name of the run's own), named in one step,
// and the source removed only as the file copied; a read lease on the
// source stops the copy as soon as a writer opens it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/kept_directories.h"
#include "platform/posix/moves_internal.h"
#include "platform/posix/platform_run.h"
#include "platform/posix/posix_shared.h"

namespace {

// Whether the source's copy is watched by a read lease: where the file
// system keeps none it is copied without.
enum class Lease { kHeld, kNone };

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
// A lease that a writer broke gives no error number.
OperationOutcome SourceUntouched(int in, Lease lease) {
  if (lease == Lease::kNone) return {};
  if (broken_lease_fd == in) return OperationFailed(OperationStep::kLease, 0);
  const int held = fcntl(in, F_GETLEASE);
  if (held == F_RDLCK) return {};
  return OperationFailed(OperationStep::kLease, held < 0 ? errno : 0);
}

// How much of a copy is written before its writing to the disk is started:
// the sync at the end then waits only for the last of it, and a writer who
// opens the source meanwhile waits no longer than that (the lease-break
// signal is handled only once the sync returns).
constexpr off_t kWriteBackStep = 8 << 20;

// Reads and writes block by block; stops as soon as a writer opens the
// source.
OperationOutcome CopyAllBytes(int in, int out, Lease lease) {
  std::vector<char> buffer(256 * 1024);
  off_t written = 0, written_back = 0;
  for (;;) {
    if (lease == Lease::kHeld && broken_lease_fd == in)
      return OperationFailed(OperationStep::kLease, 0);
    const ssize_t got = read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return OperationFailed(OperationStep::kRead, errno);
    if (got == 0) return {};
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = write(out, buffer.data() + done, got - done);
      if (put < 0 && errno == EINTR) continue;
      // A write that takes nothing gives no error number.
      if (put <= 0)
        return OperationFailed(OperationStep::kWrite, put < 0 ? errno : 0);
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
  return fchmod(out, mode & 0777) == 0 || FileSystemLacks(errno);
}

// Writes all of `in` to `out` with its owner, permission bits and times, and
// syncs it; fails where that fails or the source changed meanwhile.
OperationOutcome WriteSyncedCopy(int in, int out, const struct stat& source,
                                 Lease lease) {
  const timespec times[2] = {source.st_atim, source.st_mtim};
  const OperationOutcome copied = CopyAllBytes(in, out, lease);
  if (copied.result != OperationResult::kDone) return copied;
  // The owner is kept where we may; the permission bits where the file
  // system has them.
  [[maybe_unused]] const int owner_kept =
      fchown(out, source.st_uid, source.st_gid);
  if (!KeepPermissionBits(out, source.st_mode) || futimens(out, times) != 0)
    return OperationFailed(OperationStep::kKeepAttributes, errno);
  if (fsync(out) != 0) return OperationFailed(OperationStep::kSyncCopy, errno);
  return SourceUntouched(in, lease);
}

// The copy under its partial name (`copy`) takes the place of the file
// looked at (`replaced`, held open since, so that its inode number is still
// its own) in one step, and only of that file: a file that came to `to`
// since (a newer delivery another run filed meanwhile) is never lost.
//   with RENAME_EXCHANGE  the two swap names, and what comes out under the
//                         partial name goes only if it is the file looked at;
//                         another file (or one whose removal fails) gets `to`
//                         back, and the destination is taken for another
//                         file
//   with hard links       what stands at `to` gets a held name of the run's
//                         own; only while that is the file looked at and `to`
//                         still names it is the copy renamed over `to`, and
//                         the held name goes. Another file keeps its name,
//                         and the destination is taken. Left: the moment
//                         between that look and the rename
//   with neither          renamed over `to` (FAT, exFAT: no way to replace
//                         only a given file)
OperationOutcome ReplaceWhatWasLookedAt(PlatformRun* run,
                                        const std::string& partial,
                                        const struct stat& copy,
                                        const std::string& to,
                                        const struct stat& replaced) {
  const PathAt source = AtKeptDirectory(run, partial),
               target = AtKeptDirectory(run, to);
  if (renameat2(source.directory, source.name, target.directory, target.name,
                RENAME_EXCHANGE) == 0) {
    struct stat out;
    const bool looked = StatAt(run, partial, &out);
    const int look_error = looked ? 0 : errno;
    const bool looked_at = looked && SameInode(out, replaced);
    if (looked_at && UnlinkAt(run, partial)) return {};
    const OperationOutcome not_replaced =
        looked_at ? OperationFailed(OperationStep::kRemove, errno)
                  : DestinationTaken(OperationStep::kCompare, look_error);
    // Swapped back, the copy has its partial name again and the other file
    // its place, as before.
    if (renameat2(source.directory, source.name, target.directory, target.name,
                  RENAME_EXCHANGE) == 0)
      return not_replaced;
    // The copy stays filed; the older copy stays under the partial name.
    if (looked_at) return {};
    const OperationOutcome not_swapped_back =
        OperationFailed(OperationStep::kNameCopy, errno);
    // Another file is given its name back over the copy, while that name
    // still gives the copy; else it is taken aside under a held name. Never
    // left under a partial name, which is a copy's and may be deleted.
    struct stat now;
    if (StatAt(run, to, &now) && SameInode(now, copy) &&
        renameat(source.directory, source.name, target.directory,
                 target.name) == 0)
      return not_replaced;
    std::string held;
    RenameToHeldName(run, partial, &held);
    return not_swapped_back;
  }
  if (!NotSupportedHere(errno))
    return OperationFailed(OperationStep::kNameCopy, errno);
  std::string held;
  if (LinkToHeldName(run, to, &held)) {
    // A second name of the file at `to` now, which `to` still names only
    // while that file has two names.
    struct stat standing;
    const bool looked = StatAt(run, held, &standing);
    const int look_error = looked ? 0 : errno;
    const bool looked_at =
        looked && SameInode(standing, replaced) && standing.st_nlink >= 2;
    OperationOutcome named =
        looked_at ? OperationOutcome{}
                  : DestinationTaken(OperationStep::kCompare, look_error);
    if (looked_at && renameat(source.directory, source.name, target.directory,
                              target.name) != 0)
      named = OperationFailed(OperationStep::kNameCopy, errno);
    // Done or not, the held name is a second name: of the copy's older copy,
    // of the file that stands at `to`, or of the older copy that it replaced.
    UnlinkAt(run, held);
    return named;
  }
  if (!FileSystemLacks(errno))
    return OperationFailed(OperationStep::kTakeAside, errno);
  if (renameat(source.directory, source.name, target.directory, target.name) ==
      0)
    return {};
  return OperationFailed(OperationStep::kNameCopy, errno);
}

// Gives the synced copy `out` its final name `to` in one step; the
// destination is taken when something else stands there and `replace` is
// not asked, or when what stands there is not the file `replaced` that was
// to be replaced:
//   copy      replacing  how
//   unnamed   no         linked from /proc/self/fd at `to`
//   unnamed   yes        linked as a partial file, then as above
//   partial   no         renamed to `to`, never replacing
//   partial   yes        in the place of `replaced` alone
OperationOutcome NameCopy(PlatformRun* run, int out, const struct stat& copy,
                          const std::string& directory, std::string* partial,
                          const std::string& to, const struct stat* replaced) {
  if (partial->empty() && replaced == nullptr) {
    if (LinkUnnamedFile(run, out, to)) return {};
    return NoReplaceFailure(OperationStep::kNameCopy, errno);
  }
  // Replacing needs a name to rename from.
  if (partial->empty() && !LinkAsPartialFile(run, out, directory, partial))
    return OperationFailed(OperationStep::kNameCopy, errno);
  if (replaced != nullptr)
    return ReplaceWhatWasLookedAt(run, *partial, copy, to, *replaced);
  // The partial name is the run's own, which no one else names a file by:
  // without RENAME_NOREPLACE it goes by its name once the copy is linked,
  // with no held name left in the area by a kill.
  OperationOutcome renamed = RenameOwnNameNoReplace(run, *partial, to);
  if (renamed.result != OperationResult::kDone)
    renamed.step = OperationStep::kNameCopy;
  return renamed;
}

// An unnamed file is given its name through /proc/self/fd. Where that is
// missing (a chroot, a mount namespace without /proc) it cannot be named:
// the copy is written again under a partial name, and so are the run's
// later copies (PlatformRun::unnamed_files_nameable; before, every run
// copied the file and never filed it).

// Writes the copy of `in` into the directory of `to`, without a name (or
// under a partial name of the run's own), syncs it and gives it its final
// name; a failure before that leaves no copy behind. `*unnamable` where the
// unnamed copy could not be named for want of /proc.
OperationOutcome WriteAndNameCopy(PlatformRun* run, int in,
                                  const struct stat& source, Lease lease,
                                  const std::string& to,
                                  const struct stat* replaced,
                                  bool* unnamable) {
  const std::string directory = DirectoryPartOf(to, kPathSeparator);
  std::string partial;
  struct stat copy;
  int out =
      run->unnamed_files_nameable
          ? OpenDirectoryHolding(run, to, O_TMPFILE | O_WRONLY | O_CLOEXEC)
          : -1;
  if (out < 0) out = CreatePartialFile(run, directory, &partial);
  if (out < 0) return OperationFailed(OperationStep::kCreateCopy, errno);
  if (fstat(out, &copy) != 0) {
    const OperationOutcome not_looked_at =
        OperationFailed(OperationStep::kCreateCopy, errno);
    close(out);
    return not_looked_at;
  }
  const bool unnamed = partial.empty();
  OperationOutcome named = WriteSyncedCopy(in, out, source, lease);
  const bool written = named.result == OperationResult::kDone;
  if (written)
    named = NameCopy(run, out, copy, directory, &partial, to, replaced);
  *unnamable = written && named.result == OperationResult::kFailed && unnamed &&
               named.error.number == ENOENT && partial.empty();
  if (named.result != OperationResult::kDone && !partial.empty())
    RemovePartialFile(run, partial, copy);
  if (close(out) != 0 && named.result == OperationResult::kDone)
    return OperationFailed(OperationStep::kCloseCopy, errno);
  return named;
}

// The source goes only as the file copied: it is taken aside under a held
// name first, so that a newer file put under its name during the copy stays,
// and the lease is checked once more there, since from then on no writer can
// open it by its name. Done when the source is gone or was replaced by
// another file meanwhile (which stays): the copy filed is the file.
OperationOutcome RemoveSourceAsCopied(PlatformRun* run, const std::string& from,
                                      int in, const struct stat& source,
                                      Lease lease) {
  std::string held;
  switch (RenameToHeldName(run, from, &held)) {
    case Holding::kHeld:
      break;
    case Holding::kGone: {
      // Gone meanwhile (another run, or the mailer, took it): the copy filed
      // is the file as the ticket announced it, read whole.
      OperationOutcome done;
      done.source_gone = true;
      return done;
    }
    case Holding::kNotHeld:
      return OperationFailed(OperationStep::kTakeAside, errno);
  }
  const OperationOutcome untouched = SourceUntouched(in, lease);
  struct stat st;
  const bool looked = StatAt(run, held, &st);
  OperationOutcome removed =
      untouched.result != OperationResult::kDone
          ? untouched
          : OperationFailed(OperationStep::kCompare, looked ? 0 : errno);
  if (untouched.result == OperationResult::kDone && looked &&
      SameInode(st, source)) {
    if (UnlinkAt(run, held)) return {};
    removed = OperationFailed(OperationStep::kRemove, errno);
  } else if (untouched.result == OperationResult::kDone && looked) {
    // Another file came under its name: it stays, and so does the copy.
    removed = {};
  }
  GiveNameBack(run, held, from);
  return removed;
}

// Copies `from` onto `to`, into the place of the file `replaced` (held open
// by the caller) or where nothing stands.
OperationOutcome CopyOnto(PlatformRun* run, const std::string& from,
                          const std::string& to, const struct stat* replaced,
                          TicketInHand* ticket) {
  struct stat source;
  const PathAt at = AtKeptDirectory(run, from);
  const int in = openat(at.directory, at.name,
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return OperationFailed(OperationStep::kOpenSource, errno);
  // The break of the lease comes as the signal whose handler gives it up.
  // Copied without a lease only where the file system has none.
  broken_lease_fd = -1;
  const int refusal =
      fcntl(in, F_SETSIG, LeaseBreakSignal()) == 0 ? TakeReadLease(in) : errno;
  const Lease lease = refusal == 0 ? Lease::kHeld : Lease::kNone;
  OperationOutcome moved;
  if (fstat(in, &source) != 0)
    moved = OperationFailed(OperationStep::kOpenSource, errno);
  else if (!S_ISREG(source.st_mode))
    moved = OperationFailed(OperationStep::kOpenSource, 0);
  else if (lease == Lease::kNone && !NotSupportedHere(refusal))
    moved = OperationFailed(OperationStep::kLease, refusal);
  if (moved.result != OperationResult::kDone) {
    close(in);
    return moved;
  }
  LookAtTicketInHand(run, ticket);

  bool unnamable = false;
  moved = WriteAndNameCopy(run, in, source, lease, to, replaced, &unnamable);
  if (unnamable) {
    // Written again under a partial name, as are the run's later copies.
    run->unnamed_files_nameable = false;
    moved =
        lseek(in, 0, SEEK_SET) == 0
            ? WriteAndNameCopy(run, in, source, lease, to, replaced, &unnamable)
            : OperationFailed(OperationStep::kRead, errno);
  }
  // From here on the copy stays where it is, whatever fails.
  if (moved.result == OperationResult::kDone)
    moved = SyncDirectoryHolding(run, to);
  if (moved.result == OperationResult::kDone)
    moved = SourceUntouched(in, lease);
  if (moved.result == OperationResult::kDone)
    moved = RemoveSourceAsCopied(run, from, in, source, lease);
  close(in);
  return moved;
}

}  // namespace

// A move onto another file system: the copy is written and synced under no
// name (or a partial name of this run's own) in the destination directory,
// gets its final name in one step (replacing only when asked, and only the
// file that stood there as the copy began), and only then is the source
// removed, only as the file copied. Once the copy stands at its final name
// that name is never unlinked: another run may have put its own copy there
// since, and the source may be gone. A failure before that leaves the source
// as it was and no copy behind; a failure after it keeps the source (and its
// ticket) for the next run, beside the new copy. A source still open for
// writing is not copied, and a writer that opens it during the copy stops
// the copy at once: its later bytes would be lost. Everything in the inbound
// goes through the descriptor of the directory the run locked.
OperationOutcome CopyAcrossFileSystems(PlatformRun* run,
                                       const std::string& from,
                                       const std::string& to, Replace replace,
                                       TicketInHand* ticket) {
  struct stat standing;
  if (replace == Replace::kNothing) {
    if (StatAt(run, to, &standing))
      return DestinationTaken(OperationStep::kLookAtDestination, 0);
    return CopyOnto(run, from, to, nullptr, ticket);
  }
  // What stands at `to` as the copy begins is what it is to replace: held
  // open until the copy has taken its place, so that its inode number stays
  // its own (a file system such as ext4 gives a freed number to the next new
  // file at once).
  const PathAt at = AtKeptDirectory(run, to);
  const int looked_at =
      openat(at.directory, at.name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (looked_at < 0)
    return OperationFailed(OperationStep::kLookAtDestination, errno);
  const OperationOutcome moved =
      fstat(looked_at, &standing) == 0
          ? CopyOnto(run, from, to, &standing, ticket)
          : OperationFailed(OperationStep::kLookAtDestination, errno);
  close(looked_at);
  return moved;
}

void WatchLeaseBreaks() {
  struct sigaction action {};
  action.sa_sigaction = GiveUpBrokenLease;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(LeaseBreakSignal(), &action, nullptr);
}
