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

// What a rename that never replaces came to: done, the name at `to` taken,
// `to` on another file system (the file must be copied), or failed.
enum class RenameOutcome { kDone, kTaken, kOtherFileSystem, kFailed };

RenameOutcome RenameFailure(int error) {
  return error == EEXIST  ? RenameOutcome::kTaken
         : error == EXDEV ? RenameOutcome::kOtherFileSystem
                          : RenameOutcome::kFailed;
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

}  // namespace

MoveResult MoveFileNoReplace(const std::string& from, const std::string& to) {
  switch (RenameNoReplace(from, to)) {
    case RenameOutcome::kDone:
      return MoveResult::kMoved;
    case RenameOutcome::kTaken:
      return MoveResult::kDestinationTaken;
    case RenameOutcome::kOtherFileSystem:
      return CopyAcrossFileSystems(from, to, Replace::kNothing);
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
         CopyAcrossFileSystems(from, to, Replace::kWhatStandsThere) ==
             MoveResult::kMoved;
}
