// Removing a name only while it names the file compared: the name is taken
// aside under a held name of the run's own, compared there and removed
// there, or given back. Also the second names a move by hard link leaves.
#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "platform/platform.h"
#include "platform/posix/kept_directories.h"
#include "platform/posix/moves_internal.h"
#include "platform/posix/posix_shared.h"

namespace {

// Whether the file taken aside at `held` is `file`; `*error` is the look's
// where it failed.
Probe HeldIsTheFile(PlatformRun* run, const std::string& held,
                    const struct stat& file, OtherName other_name, int* error) {
  struct stat st;
  if (!StatAt(run, held, &st)) {
    *error = errno;
    return Probe::kCannotTell;
  }
  return S_ISREG(st.st_mode) && SameInode(st, file) &&
                 (other_name == OtherName::kNone || st.st_nlink >= 2)
             ? Probe::kYes
             : Probe::kNo;
}

// The directory that `path` is in: through the descriptor kept for it, where
// there is one, at no look-up of the path.
bool StatDirectoryOf(const std::string& path, const PathAt& at,
                     struct stat* st) {
  if (at.directory != AT_FDCWD) return fstat(at.directory, st) == 0;
  const std::string part = DirectoryPartOf(path, kPathSeparator);
  return stat(part.empty() ? "." : part.c_str(), st) == 0;
}

// Both paths are one directory entry: one name in one directory.
bool NamesOneEntry(PlatformRun* run, const std::string& a,
                   const std::string& b) {
  const size_t a_part = DirectoryPartOf(a, kPathSeparator).size(),
               b_part = DirectoryPartOf(b, kPathSeparator).size();
  if (a.compare(a_part, std::string::npos, b, b_part) != 0) return false;
  const PathAt first = AtKeptDirectory(run, a),
               second = AtKeptDirectory(run, b);
  if (first.directory == second.directory && first.directory != AT_FDCWD)
    return true;
  struct stat first_directory, second_directory;
  return StatDirectoryOf(a, first, &first_directory) &&
         StatDirectoryOf(b, second, &second_directory) &&
         SameInode(first_directory, second_directory);
}

}  // namespace

// Should that name have been taken yet again meanwhile, the file stays
// under its held name: kept, never replaced.
void GiveNameBack(PlatformRun* run, const std::string& held,
                  const std::string& name) {
  RenameOwnNameNoReplace(run, held, name);
}

NameRemoval RemoveNameOf(PlatformRun* run, const std::string& name,
                         const struct stat& file, OtherName other_name,
                         OperationOutcome* not_removed) {
  std::string held;
  switch (RenameToHeldName(run, name, &held)) {
    case Holding::kHeld:
      break;
    case Holding::kGone:
      *not_removed = OperationFailed(OperationStep::kTakeAside, ENOENT);
      return NameRemoval::kGone;
    case Holding::kNotHeld:
      *not_removed = OperationFailed(OperationStep::kTakeAside, errno);
      return NameRemoval::kKept;
  }
  int look_error = 0;
  const Probe same = HeldIsTheFile(run, held, file, other_name, &look_error);
  if (same == Probe::kYes) {
    if (UnlinkAt(run, held)) return NameRemoval::kRemoved;
    *not_removed = OperationFailed(OperationStep::kRemove, errno);
  } else {
    *not_removed = OperationFailed(OperationStep::kCompare, look_error);
  }
  GiveNameBack(run, held, name);
  return same == Probe::kNo ? NameRemoval::kAnotherFile : NameRemoval::kKept;
}

Probe IsSameFile(PlatformRun* run, const std::string& a, const std::string& b) {
  struct stat first, second;
  if (!StatAt(run, a, &first) || !StatAt(run, b, &second))
    return NamesNothing(errno) ? Probe::kNo : Probe::kCannotTell;
  return SameInode(first, second) ? Probe::kYes : Probe::kNo;
}

namespace {

OperationOutcome RemoveSecondNameAsLooked(PlatformRun* run,
                                          const std::string& from,
                                          const std::string& to) {
  // One directory entry under two spellings is the file's only name.
  if (NamesOneEntry(run, from, to)) return {};
  // The name may have come to name another file since it was looked at (the
  // mailer delivers under it, or another run works there): it is taken
  // aside first, so that what is removed is the file that was compared.
  // Another file, or one that cannot be told, gets its name back, where
  // ticket and file wait.
  struct stat filed;
  if (!StatAt(run, to, &filed))
    return OperationFailed(OperationStep::kLookAtDestination, errno);
  OperationOutcome not_removed;
  switch (RemoveNameOf(run, from, filed, OtherName::kStays, &not_removed)) {
    case NameRemoval::kRemoved:
    case NameRemoval::kGone:
      return {};
    case NameRemoval::kAnotherFile:
    case NameRemoval::kKept:
      break;
  }
  return not_removed;
}

}  // namespace

OperationOutcome RemoveSecondName(PlatformRun* run, const std::string& from,
                                  const std::string& to) {
  return NotingSourceMissing(run, RemoveSecondNameAsLooked(run, from, to),
                             from);
}
