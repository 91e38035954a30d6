// What the files that move data files on Windows share: looking a name up,
// telling files apart, deleting through a handle, naming an open file and
// the partial copies of a move across volumes.
#pragma once

#include <windows.h>

#include <string>

#include "platform/platform.h"

// A failed step's outcome with a Windows error number.
inline OperationOutcome FailedWith(OperationStep step, DWORD error) {
  return OperationFailed(step, static_cast<int>(error));
}

// The error says that nothing stands at the path, or can (a name too long
// or with wildcards): any other failure to look leaves it unknown.
bool NotFound(DWORD error);

enum class Lookup { kFound, kOnlyAsAShortName, kNotFound, kCannotTell };

// Looks the last name of `path` up in its directory. Win32 finds a file by
// its short (8.3) name as well as by its long one; only a file whose long
// name is the name asked for counts as found.
Lookup LookUpLongName(const std::string& path, WIN32_FIND_DATAA* found);

// The outcome of a step on `source`, with whether a failure for want of a
// file was for want of `source` itself (OperationOutcome::source_missing):
// looked up as the step failed.
inline OperationOutcome NotingSourceMissing(OperationOutcome outcome,
                                            const std::string& source) {
  WIN32_FIND_DATAA found;
  outcome.source_missing = outcome.result == OperationResult::kFailed &&
                           outcome.error.number == ERROR_FILE_NOT_FOUND &&
                           LookUpLongName(source, &found) == Lookup::kNotFound;
  return outcome;
}

// The file that `path` names by its long name, open; kNo when there is
// none.
Probe OpenByLongName(const std::string& path, DWORD access, HANDLE* file,
                     WIN32_FIND_DATAA* found);

// Whether two files are one, by their volume serial numbers and file
// indexes (GetFileInformationByHandle).
bool SameIdentity(const BY_HANDLE_FILE_INFORMATION& a,
                  const BY_HANDLE_FILE_INFORMATION& b);
// Whether two open files are one.
Probe IsSameOpenFile(HANDLE a, HANDLE b);
// Whether `path` still names the open file `file`.
bool IsStillNamed(const std::string& path, HANDLE file);
// Whether the directories of the paths `a` and `b` are one.
Probe IsSameDirectory(const std::string& a, const std::string& b);

bool SetAttributes(HANDLE file, DWORD attributes);
// Deletes the name through which `file` was opened (with delete access and
// leave to write attributes), also when the file is read-only. Attributes
// belong to the file, not the name: they are given back afterwards through
// `keeper`, a handle to the file's other name, when there is one. `*error`
// is the failed call's.
bool DeleteOpenName(HANDLE file, DWORD attributes, HANDLE keeper, DWORD* error);

// What a move needs to know of the open file: attributes, times, size and
// number of names. Not its identity, whose volume serial number is costly to
// ask for (under Wine four times the rest of a move).
bool GetMoveFacts(HANDLE file, BY_HANDLE_FILE_INFORMATION* info);
// Opens the file to be moved with delete access, sharing only reading: a
// file that another program has open for writing (sharing delete or not)
// is not opened, and none can open it to write while it is moved. Links,
// junctions and directories are not moved. INVALID_HANDLE_VALUE with
// `*error` the failed call's, 0 for a file that is not to be moved.
HANDLE OpenToMove(const std::string& from, BY_HANDLE_FILE_INFORMATION* info,
                  DWORD* error);

// What a move does with a file that stands at its destination.
enum class AtDestination { kKept, kReplaced };
// What a new name of an open file is: instead of its name, or one more.
enum class NewName { kRename, kSecondLink };
enum class Naming { kNamed, kNameTaken, kOtherVolume, kFailed };
// Renames the open file `file` to `to`, or gives it `to` as one more hard
// link, replacing what stands there only when asked. Through the handle, so
// that the file renamed is the one opened. `*error` is the Windows error of
// the native status where it was not named (0 where the system has no such
// call, or `to` no full path).
Naming NameOpenFile(HANDLE file, const std::string& to, NewName new_name,
                    AtDestination at_destination, DWORD* error);

// A move onto another volume, of the source open as `in`, whose facts are
// `source` (GetMoveFacts).
OperationOutcome CopyAcrossVolumes(PlatformRun* run, HANDLE in,
                                   const BY_HANDLE_FILE_INFORMATION& source,
                                   const std::string& to,
                                   AtDestination at_destination,
                                   TicketInHand* ticket);

// Whether `name` is that of a partial copy, which only a move across volumes
// makes.
bool IsPartialCopyName(const std::string& name);
// A new partial copy in `directory`, under a name of this run's own, open to
// write and deleted when it is closed; INVALID_HANDLE_VALUE when none can be
// made, with `*error` the failed call's (0 where `directory` has no full
// path). Dead runs' partial copies there go first, once per directory and
// run.
HANDLE CreatePartialCopy(PlatformRun* run, const std::string& directory,
                         DWORD* error);

// The copy of the ticket-in-hand's file begins: what stands under the
// ticket's name now is what its deletion will delete. Nothing for nullptr.
void LookAtTicketInHand(TicketInHand* ticket);
