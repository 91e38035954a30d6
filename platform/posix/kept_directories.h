// Descriptors of the directories a run works in, kept for the whole run.
//
// A call through AtKeptDirectory resolves one name in an open directory
// instead of the whole path again. The descriptors are opened on first use
// and kept until the process ends (a few hundred at most, and a quarter of
// the descriptor limit), each with the device and inode of the directory it
// was opened on. A descriptor goes stale when its path comes to name another
// directory (renamed, replaced, removed): the area test holds what it finds
// against the kept descriptor and lets a mismatched one go, so the path is
// opened anew. For want of descriptors (EMFILE, ENFILE) all are closed and
// none is kept from then on.
//
// Every call that names something in a directory the run works in goes
// through it: the many of the everyday path, and the rare ones too (a copy
// across file systems, the fallbacks where renameat2 is missing, making an
// area directory, syncing a directory), so that a run never acts in an
// inbound set aside and made anew since it locked it. The path as it stands
// is used only for the lock's own open and where no descriptor is kept.
#pragma once

#include <sys/stat.h>

#include <string>

// A path as a descriptor of its directory and the name in it. Where no
// descriptor is kept (a bare name, a directory that cannot be opened, the
// limit reached), the path as it stands, relative to the current directory.
struct PathAt {
  int directory;
  const char* name;  // points into the path given
};
PathAt AtKeptDirectory(const std::string& path);

// The directory the run searches, opened (and locked) once: `path` (without
// its trailing "/") is resolved through `fd` from then on, whatever the path
// names later.
void KeepSearchedDirectory(const std::string& path, int fd);

// What the area test found at `path` (nullptr: nothing stands there): a kept
// descriptor whose path no longer names its directory is let go.
void FollowKeptDirectory(const std::string& path, const struct stat* now);

// A kept descriptor cannot be had for want of descriptors (EMFILE,
// ENFILE): every kept one is closed, none is kept from then on, and true
// tells the caller to try again.
bool DroppedKeptDirectories(int error);

// Opens the directory that holds `path` (through its kept descriptor, where
// there is one) with `flags`; -1 with errno when that fails.
int OpenDirectoryHolding(const std::string& path, int flags);

// Syncs the directory that holds `path`, so that the names just made in it
// reach the disk. A file system that cannot sync a directory (EINVAL,
// ENOSYS, EOPNOTSUPP) keeps nothing from it: that counts as synced.
bool SyncDirectoryHolding(const std::string& path);
