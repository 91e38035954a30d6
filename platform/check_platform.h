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

// Why the system would not take the last name of `path` for a directory
// (its parent standing, and writable): kNone where it would.
enum class NameRefusal { kNone, kTooLong, kNotTaken };
NameRefusal DirectoryNameRefusal(const std::string& path);

// What the companion can see that keeps a run's move of `from` to `to` from
// coming off, the directory of `to` being there or about to be made. Takes no
// lease longer than the question needs.
enum class MoveHindrance {
  kNone,
  kWriter,               // another process still has it open for writing
  kLeaseNotPermitted,    // copied only under a lease, which this user may not
                         // take on another user's file
  kUnreadable,           // copied, but its mode lets this user not read it
  kImmutable,            // the immutable or append-only flag
  kStickyInbound,        // the inbound is sticky, the file another user's
  kNoRoom,               // more than the destination's file system has free
  kNotAFile,             // a pipe or a device to the system, though named as
                         // a file (under Wine a FIFO or a socket)
  kDestinationNotAFile,  // the same of what stands at `to`
};
MoveHindrance WhatHindersMove(const std::string& from, const std::string& to);

// Two paths that find the same entry have the same key: on Windows, the
// path in one case.
std::string PathKey(const std::string& path);

// The platform's code for "the file is not there", as reading a ticket gives
// it.
int NoSuchFileError();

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
