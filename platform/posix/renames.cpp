// Moves within one file system by rename, never replacing unless asked, with
// the fallbacks where RENAME_NOREPLACE or hard links are missing; a move onto
// another file system goes on to the copy.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>  // renameat2
#include <string>

#include "platform/platform.h"
#include "platform/posix/kept_directories.h"
#include "platform/posix/moves_internal.h"

namespace {

// Renames within one file system without ever replacing what is at `to`.
OperationOutcome RenameNoReplace(const std::string& from,
                                 const std::string& to) {
  const PathAt source = AtKeptDirectory(from), target = AtKeptDirectory(to);
  if (renameat2(source.directory, source.name, target.directory, target.name,
                RENAME_NOREPLACE) == 0) {
    return {};
  }
  if (!NoReplaceFlagRefused(errno))
    return NoReplaceFailure(OperationStep::kRename, errno);
  // No such flag here: a hard link never replaces either. Then `from` goes
  // only while it is still a second name of the file linked.
  if (linkat(source.directory, source.name, target.directory, target.name, 0) ==
      0) {
    struct stat linked;
    if (!StatAt(to, &linked))
      return OperationFailed(OperationStep::kCompare, errno);
    OperationOutcome kept;
    switch (RemoveNameOf(from, linked, OtherName::kStays, &kept)) {
      case NameRemoval::kRemoved:
      case NameRemoval::kGone:         // another run finished this move
      case NameRemoval::kAnotherFile:  // a new file came to `from`: it stays
        return {};
      case NameRemoval::kKept:
        // Both names stay: the next run finds the file filed, and its
        // inbound name a second name.
        return kept;
    }
  }
  if (!HardLinksRefused(errno))
    return NoReplaceFailure(OperationStep::kLink, errno);
  // No hard links either: look first, then rename. The rename takes what
  // stands at `from` as it is.
  return LookThenRename(source, target);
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

OperationOutcome MoveFileNoReplace(const std::string& from,
                                   const std::string& to) {
  const OperationOutcome renamed = RenameNoReplace(from, to);
  if (OnAnotherFileSystem(renamed))
    return CopyAcrossFileSystems(from, to, Replace::kNothing);
  return renamed;
}

OperationOutcome MoveFileReplacing(const std::string& from,
                                   const std::string& to) {
  const PathAt source = AtKeptDirectory(from), target = AtKeptDirectory(to);
  if (renameat(source.directory, source.name, target.directory, target.name) ==
      0) {
    return {};
  }
  if (errno != EXDEV) return OperationFailed(OperationStep::kRename, errno);
  return CopyAcrossFileSystems(from, to, Replace::kWhatStandsThere);
}
