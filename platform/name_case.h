// Names found as Windows finds them: regardless of ASCII letter case.
// Declared here; defined in platform/posix/name_case.cpp and
// platform/win32/name_case_win32.cpp, whichever the build links.
#pragma once

#include <string>

#include "platform/platform.h"

// `path` as the run reaches it when its last name (or, for a nested area,
// each of its names from `first` on) names an entry that differs from it only
// in ASCII letter case: that entry's own spelling. For a path that finds
// nothing as it stands (the caller has looked). The exact spelling wins;
// of several others, the first in byte order that still stands. Each
// directory is read once in a run, on its first such look-up, and what the
// listing gives is looked at again before it is used. A name that matches
// nothing stays as given. On Windows, whose file system ignores case itself,
// `path` as given.
std::string PathAsFound(PlatformRun* run, const std::string& path,
                        size_t first);

// The same for a data file's destination in its area, where nothing is
// looked at first: the listing alone says whether an older copy stands there
// in another spelling (and that entry is looked at again).
std::string DestinationAsFound(PlatformRun* run,
                               const std::string& destination);

// The run has made an entry at `path` (an area directory, a filed file):
// the listing kept of its directory, if any, learns it.
void NoteNewEntry(PlatformRun* run, const std::string& path);
// How many of the entries it makes a run notes so: past them, a name in
// another case may not find an entry the run made after it listed the
// directory (on POSIX). Windows' file system finds every one: no bound.
extern const size_t kMostNewEntriesNoted;

// The name of the entry at `path` as its directory spells it (on Windows the
// long name the file system gives); the last name of `path` where that
// cannot be told.
std::string SpellingAt(const std::string& path);

// Whether the entry at `path` came into its directory (was made, renamed or
// changed there) while this run went on, or just before it began.
Probe CameDuringRun(PlatformRun* run, const std::string& path);
