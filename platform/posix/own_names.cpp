// The run's own names: held names, under which a file is taken aside, and
// partial names, under which a copy across file systems is written. Each is
// made in a way that never takes a name that stands.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>  // renameat2
#include <string>

#include "platform/platform.h"
#include "platform/posix/kept_directories.h"
#include "platform/posix/moves_internal.h"
#include "platform/posix/platform_run.h"

namespace {

// A name of this run's own in `directory`, made once in a run:
// `.KOB_tic.<pid>.<n>.<ending>`. No other run removes it; none takes it
// either, as long as it is made only by the ways below that fail on a name
// that stands (a run of the same process id, in another container, makes
// the same names).
std::string RunOwnName(PlatformRun* run, const std::string& directory,
                       const char* ending) {
  static const pid_t process = getpid();
  return directory + ".KOB_tic." + std::to_string(process) + "." +
         std::to_string(run->next_own_number++) + "." + ending;
}

// The name a copy across file systems has while it is written where the file
// system gives no unnamed file (FAT, exFAT), and for the moment before it
// replaces an older copy. A run killed in that moment leaves it. Made in one
// of two ways, each failing with EEXIST on a name that stands: as a new empty
// file with O_EXCL, where no unnamed file can be had, or by a link to the
// unnamed copy once written, where it is to replace an older copy.
constexpr char kPartialEnding[] = "partial";

// The ending of a held name: not a partial copy's, since a held file may
// exist nowhere else.
constexpr char kHeldEnding[] = "held";

}  // namespace

// Linked, the own name goes by its name: no one else touches it.
OperationOutcome RenameOwnNameNoReplace(PlatformRun* run,
                                        const std::string& own,
                                        const std::string& to) {
  const PathAt source = AtKeptDirectory(run, own);
  NamedBy named_by;
  const OperationOutcome named =
      NameNoReplace(source, AtKeptDirectory(run, to), &named_by);
  // Should the own name stay too, it is a second name: nothing is lost.
  if (named_by == NamedBy::kLink) unlinkat(source.directory, source.name, 0);
  return named;
}

// The held name is made by the rename itself, with RENAME_NOREPLACE. Its
// ending is not a partial copy's, since a held file may exist nowhere else.
Holding RenameToHeldName(PlatformRun* run, const std::string& from,
                         std::string* held) {
  const std::string directory = DirectoryPartOf(from, kPathSeparator);
  for (unsigned tries = 0; tries < kOwnNameTries; ++tries) {
    *held = RunOwnName(run, directory, kHeldEnding);
    const PathAt source = AtKeptDirectory(run, from),
                 target = AtKeptDirectory(run, *held);
    int renamed = renameat2(source.directory, source.name, target.directory,
                            target.name, RENAME_NOREPLACE);
    if (renamed != 0 && errno == EEXIST) continue;
    if (renamed != 0 && NotSupportedHere(errno)) {
      // No such flag here. Not a link and an unlink of `from` by name, the
      // very thing to be avoided: the held name is first made as an empty
      // file with O_EXCL, which no other run can then take, and only that
      // is renamed onto.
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

// Made by the link, which fails with EEXIST on a name that stands.
bool LinkToHeldName(PlatformRun* run, const std::string& name,
                    std::string* held) {
  const std::string directory = DirectoryPartOf(name, kPathSeparator);
  for (unsigned tries = 0; tries < kOwnNameTries; ++tries) {
    *held = RunOwnName(run, directory, kHeldEnding);
    const PathAt source = AtKeptDirectory(run, name),
                 target = AtKeptDirectory(run, *held);
    if (linkat(source.directory, source.name, target.directory, target.name,
               0) == 0)
      return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

// Made with O_EXCL: a partial name that stands is never opened.
int CreatePartialFile(PlatformRun* run, const std::string& directory,
                      std::string* partial) {
  for (unsigned tries = 0; tries < kOwnNameTries; ++tries) {
    *partial = RunOwnName(run, directory, kPartialEnding);
    const PathAt at = AtKeptDirectory(run, *partial);
    const int fd =
        openat(at.directory, at.name,
               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool LinkUnnamedFile(PlatformRun* run, int fd, const std::string& to) {
  const std::string unnamed = "/proc/self/fd/" + std::to_string(fd);
  const PathAt at = AtKeptDirectory(run, to);
  return linkat(AT_FDCWD, unnamed.c_str(), at.directory, at.name,
                AT_SYMLINK_FOLLOW) == 0;
}

// Made by a link, which fails with EEXIST on a name that stands.
bool LinkAsPartialFile(PlatformRun* run, int fd, const std::string& directory,
                       std::string* partial) {
  for (unsigned tries = 0; tries < kOwnNameTries; ++tries) {
    *partial = RunOwnName(run, directory, kPartialEnding);
    if (LinkUnnamedFile(run, fd, *partial)) return true;
    if (errno != EEXIST) break;
  }
  partial->clear();
  return false;
}

void RemovePartialFile(PlatformRun* run, const std::string& partial,
                       const struct stat& copy) {
  struct stat named;
  if (!StatAt(run, partial, &named)) return;
  if (SameInode(named, copy)) {
    UnlinkAt(run, partial);
    return;
  }
  // Runs that missed the lock and replace one older copy at once swap their
  // copies in and back, and a swap back can bring another run's file under
  // this name: a filed file, perhaps the only one of a newer delivery. It
  // is kept under a held name, which the check names as such, never under
  // a partial one, which it says may be deleted.
  std::string held;
  RenameToHeldName(run, partial, &held);
}
