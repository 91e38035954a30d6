// Moves within one file system by rename, never replacing unless asked, with
// the fallbacks where RENAME_NOREPLACE or hard links are missing; a move onto
// another file system goes on to the copy.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>  // renameat, renameat2
#include <string>

#include "platform/platform.h"
#include "platform/posix/kept_directories.h"
#include "platform/posix/moves_internal.h"

OperationOutcome NameNoReplace(const PathAt& from, const PathAt& to,
                               NamedBy* named_by) {
  *named_by = NamedBy::kRename;
  if (renameat2(from.directory, from.name, to.directory, to.name,
                RENAME_NOREPLACE) == 0)
    return {};
  if (!NotSupportedHere(errno))
    return NoReplaceFailure(OperationStep::kRename, errno);
  // No such flag here: a hard link never replaces either.
  if (linkat(from.directory, from.name, to.directory, to.name, 0) == 0) {
    *named_by = NamedBy::kLink;
    return {};
  }
  if (!FileSystemLacks(errno))
    return NoReplaceFailure(OperationStep::kLink, errno);
  // No hard links either: look first, then rename. The rename takes what
  // stands at `from` as it is.
  struct stat st;
  if (fstatat(to.directory, to.name, &st, AT_SYMLINK_NOFOLLOW) == 0)
    return DestinationTaken(OperationStep::kLookAtDestination, 0);
  if (errno != ENOENT)
    return NoReplaceFailure(OperationStep::kLookAtDestination, errno);
  if (renameat(from.directory, from.name, to.directory, to.name) == 0)
    return {};
  return NoReplaceFailure(OperationStep::kRename, errno);
}

namespace {

// Renames within one file system without ever replacing what is at `to`.
// Where a hard link stood in for the rename, `from` goes only while it is
// still a second name of the file linked.
OperationOutcome RenameNoReplace(PlatformRun* run, const std::string& from,
                                 const std::string& to) {
  const PathAt source = AtKeptDirectory(run, from),
               target = AtKeptDirectory(run, to);
  NamedBy named_by;
  const OperationOutcome named = NameNoReplace(source, target, &named_by);
  if (named_by == NamedBy::kRename) return named;
  struct stat linked;
  if (!StatAt(run, to, &linked))
    return OperationFailed(OperationStep::kCompare, errno);
  OperationOutcome kept;
  switch (RemoveNameOf(run, from, linked, OtherName::kStays, &kept)) {
    case NameRemoval::kRemoved:
    case NameRemoval::kGone:         // another run finished this move
    case NameRemoval::kAnotherFile:  // a new file came to `from`: it stays
      return {};
    case NameRemoval::kKept:
      break;
  }
  // Both names stay: the next run finds the file filed, and its inbound name
  // a second name.
  return kept;
}

// The rename, or the link or the look that stands in for it, found `to` on
// another file system: the file is to be copied.
bool OnAnotherFileSystem(const OperationOutcome& renamed) {
  return renamed.error.number == EXDEV &&
         (renamed.step == OperationStep::kRename ||
          renamed.step == OperationStep::kLink ||
          renamed.step == OperationStep::kLookAtDestination);
}

}  // namespace

OperationOutcome MoveFileNoReplace(PlatformRun* run, const std::string& from,
                                   const std::string& to,
                                   TicketInHand* ticket) {
  const OperationOutcome renamed = RenameNoReplace(run, from, to);
  if (OnAnotherFileSystem(renamed))
    return NotingSourceMissing(
        run, CopyAcrossFileSystems(run, from, to, Replace::kNothing, ticket),
        from);
  return NotingSourceMissing(run, renamed, from);
}

OperationOutcome MoveFileReplacing(PlatformRun* run, const std::string& from,
                                   const std::string& to,
                                   TicketInHand* ticket) {
  const PathAt source = AtKeptDirectory(run, from),
               target = AtKeptDirectory(run, to);
  if (renameat(source.directory, source.name, target.directory, target.name) ==
      0) {
    return {};
  }
  if (errno != EXDEV)
    return NotingSourceMissing(
        run, OperationFailed(OperationStep::kRename, errno), from);
  return NotingSourceMissing(
      run,
      CopyAcrossFileSystems(run, from, to, Replace::kWhatStandsThere, ticket),
      from);
}
