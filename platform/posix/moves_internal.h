// What the POSIX move files share: the rename that never replaces, the run's
// own names, removing a name only while it names a given file, and the copy
// across file systems.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/platform.h"
#include "platform/posix/kept_directories.h"
#include "platform/posix/posix_shared.h"

// A failed call of a move that never replaces: EEXIST is the name taken.
inline OperationOutcome NoReplaceFailure(OperationStep step, int error) {
  return error == EEXIST ? DestinationTaken(step, error)
                         : OperationFailed(step, error);
}

inline bool StatAt(PlatformRun* run, const std::string& path, struct stat* st) {
  const PathAt at = AtKeptDirectory(run, path);
  return fstatat(at.directory, at.name, st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The outcome of a step on `source`, with whether a failure for want of a
// file was for want of `source` itself (OperationOutcome::source_missing):
// looked at in its kept directory as the step failed.
inline OperationOutcome NotingSourceMissing(PlatformRun* run,
                                            OperationOutcome outcome,
                                            const std::string& source) {
  struct stat st;
  outcome.source_missing = outcome.result == OperationResult::kFailed &&
                           outcome.error.number == ENOENT &&
                           !StatAt(run, source, &st) && errno == ENOENT;
  return outcome;
}

inline bool UnlinkAt(PlatformRun* run, const std::string& path) {
  const PathAt at = AtKeptDirectory(run, path);
  return unlinkat(at.directory, at.name, 0) == 0;
}

// --- Renames that never replace (renames.cpp) ---

// How a name that never replaces was given, where it was.
enum class NamedBy {
  kRename,  // `from` is gone
  kLink,    // `from` stays too, a second name: the caller removes it
};

// Gives the file at `from` the name `to` without replacing anything there:
// by a rename with RENAME_NOREPLACE; where the kernel or file system has no
// such flag, by a hard link; with no hard links either, by a look at `to`
// and a rename only where nothing stands. There a file put at `to` between
// the look and the rename is replaced (no such file system gives a way to
// rename without replacing).
OperationOutcome NameNoReplace(const PathAt& from, const PathAt& to,
                               NamedBy* named_by);

// --- The run's own names (own_names.cpp) ---

// Renames the run's own name `own` to `to`, never replacing. The one
// exception is a file system with neither RENAME_NOREPLACE nor hard links:
// there a file put at `to` between the look and the rename is replaced.
OperationOutcome RenameOwnNameNoReplace(PlatformRun* run,
                                        const std::string& own,
                                        const std::string& to);

enum class Holding { kHeld, kGone, kNotHeld };

// Gives the file that stands at `from` a held name of this run's own in the
// same directory, never replacing anything; `*held` is that name. kNotHeld
// with errno.
Holding RenameToHeldName(PlatformRun* run, const std::string& from,
                         std::string* held);

// Gives the file that stands at `name` a second name, a held name of this
// run's own in the same directory, by a hard link; false with errno when
// that fails (FileSystemLacks: the file system has none).
bool LinkToHeldName(PlatformRun* run, const std::string& name,
                    std::string* held);

// A new empty file under a partial name of this run's own in `directory`:
// its descriptor, or -1 with errno.
int CreatePartialFile(PlatformRun* run, const std::string& directory,
                      std::string* partial);

// Gives the unnamed file `fd` the name `to`; false with errno when that
// fails.
bool LinkUnnamedFile(PlatformRun* run, int fd, const std::string& to);

// Gives the unnamed file `fd` a partial name of this run's own in
// `directory`; `*partial` is cleared when that fails.
bool LinkAsPartialFile(PlatformRun* run, int fd, const std::string& directory,
                       std::string* partial);

// Removes the partial name only while it still names the copy this run
// made; another file under it is kept under a held name.
void RemovePartialFile(PlatformRun* run, const std::string& partial,
                       const struct stat& copy);

// --- Taking a name aside and comparing before removing (name_removal.cpp) ---

// What a file taken aside under a held name must be for the held name to
// go: that file (device and inode), and where its other name stays, a
// plain file with another name still.
enum class OtherName { kNone, kStays };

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
// never removed. `*not_removed` is why, where it was not: the failed step
// and its error (kGone: the take-aside's ENOENT; kAnotherFile: the
// comparison, with no error number).
NameRemoval RemoveNameOf(PlatformRun* run, const std::string& name,
                         const struct stat& file, OtherName other_name,
                         OperationOutcome* not_removed);

// A name taken aside that is not to go gets it back, never replacing.
void GiveNameBack(PlatformRun* run, const std::string& held,
                  const std::string& name);

// --- The ticket whose file is copied (ticket_in_hand.cpp) ---

// The copy of the ticket-in-hand's file begins: what stands under the
// ticket's name now is what its removal will remove. Nothing for nullptr.
void LookAtTicketInHand(PlatformRun* run, TicketInHand* ticket);

// --- The copy across file systems (copy_across.cpp) ---

// Whether a move may replace what stands at its destination.
enum class Replace { kNothing, kWhatStandsThere };

OperationOutcome CopyAcrossFileSystems(PlatformRun* run,
                                       const std::string& from,
                                       const std::string& to, Replace replace,
                                       TicketInHand* ticket);
