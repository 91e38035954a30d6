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

// For KOB_tic-check --run.

// The run's program in the directory of the running executable ("KOB_tic",
// on Windows "KOB_tic.exe").
std::string RunProgramBeside();
// Runs the program at `path` without arguments, in the current directory
// and environment, with the companion's standard input and error, and
// collects its standard output (its first `kept_bytes`, the rest read and
// dropped). False when it could not be started, with the system's code in
// `*error`; else `*status` is its exit status (128 + the signal's number for
// a POSIX program that a signal ended).
bool RunCollectingOutput(const std::string& path, size_t kept_bytes,
                         std::string* output, int* status, int* error);
// The system's words for an error code.
std::string SystemErrorText(int error);
// The local date and time now, as ISO 8601 with the offset from UTC:
// "2026-12-24T21:05:03+01:00".
std::string LocalTimeNow();
