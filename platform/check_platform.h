// What the check companion asks of the system beyond what a run asks: tests
// that look and never change anything. Defined in platform/posix/ or
// platform/win32/, like platform.h.
#pragma once

#include <string>

#include "platform/platform.h"

// How the companion ends its lines on this system.
extern const char kCheckLineEnd[];

// Where a run looks for its profile file, as the system names it.
std::string ProfileFilePath();
// A profile file that a sysop may have put where a run does not look (on
// Windows, beside the programs); "" when there is none.
std::string UnreadProfileFilePath();
// Whether the profile file can be read by the current user: a run takes a
// file it cannot read for no file at all.
Probe MayReadFile(const std::string& path);

// Whether the current user may create, rename and delete entries in the
// directory at `path`.
Probe MayChangeEntriesIn(const std::string& path);
// The owner of what stands at `path`, in words ("ftn:ftn"); "" where the
// system cannot tell.
std::string OwnerOf(const std::string& path);

// Whether a run could make the one directory `path` now: its parent stands
// and may be written by the current user, and the name is one the system
// takes for a directory.
bool DirectoryCouldBeMade(const std::string& path);

// Whether a run's move of `from` to `to` would leave the file where it is
// now because another process still has it open for writing. Takes no lease
// longer than the question needs.
Probe MoveWaitsForWriter(const std::string& from, const std::string& to);

// `path` with each of its names in the long form the system gives back
// (on Windows the long name of a short 8.3 one); "" where it cannot tell.
std::string LongPathOf(const std::string& path);

// The directory part of `path` with its separator, "" for none.
std::string DirectoryOfPath(const std::string& path);
// Whether anything stands under the name at `path`, the name taken as it
// stands (a name such as "nul.bad" names a file, not the device), the way a
// rename that never replaces sees it.
Probe NameTaken(const std::string& path);

// Whether `path` ends in a separator that the system takes as one.
bool EndsInSeparator(const std::string& path);

// The mail transfer program's configuration file that the companion reads
// for its inbounds; "" on a system without one.
std::string MailerConfigPath();
