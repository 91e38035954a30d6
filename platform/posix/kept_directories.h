// Descriptors of the directories a run works in, kept for the whole run.
//
// A call through AtKeptDirectory resolves one name in an open directory
// instead of the whole path again. In a run the inbound's descriptor is the
// one opened for the lock (KeepInboundDirectory). Every other one, and the
// inbound's where none was kept so (the check without --retry-bad), is
// opened by path on first use and kept in the run's PlatformRun until the
// run ends (a few hundred at most, and a quarter of the descriptor limit),
// each with the device and inode of the directory it was opened on.
//
// Staleness: a descriptor keeps naming the directory it was opened on, also
// after its path has come to name another (renamed, replaced, removed).
// Only the area test looks: it holds what it finds at an area's path against
// the descriptor kept for that area and lets a mismatched one go, so that the
// area's path is opened anew on its next use. No other descriptor is looked
// at again: the file-echo directory's (through which areas are tested and
// made), a nested area's parents', and the inbound's, which by design stays
// the directory the run locked. So an area directory is made, by
// CreateOneDirectory, in the file-echo directory its path named when the run
// first used it.
//
// For want of descriptors (EMFILE, ENFILE) all kept ones but the one kept
// for the lock are closed and none is kept from then on: a PathAt had before
// that (the first of two taken together) holds a closed descriptor, and the
// call made through it fails.
//
// Every call that names something in a directory the run works in goes
// through it: the many of the everyday path, and the rare ones too (a copy
// across file systems, the fallbacks where renameat2 is missing, making an
// area directory, syncing a directory), so that a run never acts in an
// inbound set aside and made anew since it locked it. The path as it stands
// is used for the lock's own open and its look afterwards, for each
// descriptor's first open, and where no descriptor is kept.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/platform.h"

// A path as a descriptor of its directory and the name in it. Where no
// descriptor is kept (a bare name, a directory that cannot be opened, the
// limit reached, or a look outside any run: no `run`), the path as it
// stands, relative to the current directory.
struct PathAt {
  int directory;
  const char* name;  // points into the path given
};
PathAt AtKeptDirectory(PlatformRun* run, const std::string& path);

// The inbound, opened for the lock (and locked, where it could be): `path`
// (without its trailing "/") is resolved through `fd` from then on, whatever
// the path names later. Called by KeepInboundDirectory alone.
void KeepSearchedDirectory(PlatformRun* run, const std::string& path, int fd);

// What the area test found at `path` (nullptr: nothing stands there): a kept
// descriptor whose path no longer names its directory is let go.
void FollowKeptDirectory(PlatformRun* run, const std::string& path,
                         const struct stat* now);

// A kept descriptor cannot be had for want of descriptors (EMFILE,
// ENFILE): every kept one but the one kept for the lock is closed, none is
// kept from then on, and true (where any was closed) tells the caller to
// try again.
bool DroppedKeptDirectories(PlatformRun* run, int error);

// Opens the directory that holds `path` (through its kept descriptor, where
// there is one) with `flags`; -1 with errno when that fails.
int OpenDirectoryHolding(PlatformRun* run, const std::string& path, int flags);

// Syncs the directory that holds `path`, so that the names just made in it
// reach the disk. A file system that cannot sync a directory (EINVAL,
// ENOSYS, EOPNOTSUPP) keeps nothing from it: that counts as synced.
OperationOutcome SyncDirectoryHolding(PlatformRun* run,
                                      const std::string& path);
