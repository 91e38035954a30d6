// What the check companion asks of the system beyond what a run asks: tests
// that look and change nothing on disk (a lease is taken only as long as the
// question needs); besides, taking the identity of the runs' user, and for
// --run, starting the run. Defined in platform/posix/ or platform/win32/,
// like platform.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/kept_lines.h"
#include "platform/platform.h"

// How the companion ends its lines on this system.
extern const char kCheckLineEnd[];

// Where a run looks for its profile file, as the system names it.
std::string ProfileFilePath();
// Profile files that a sysop may have put where a run does not look: on
// Windows beside the programs; on Linux under another case of its name, or
// in the other one of /etc and /usr/local/etc.
std::vector<std::string> UnreadProfileFilePaths();

// A text file the companion reads (the profile, the mailer's configuration),
// looked at without waiting on a FIFO or a device: a run takes anything but
// a plain file it may read for no profile at all.
enum class TextFileKind { kMissing, kPlainFile, kNotPlainFile, kUnreadable };
struct TextFile {
  TextFileKind kind = TextFileKind::kMissing;
  // In words: what stands there ("a FIFO", "a link to a device"), or why it
  // cannot be read ("owner root:root, mode 0600").
  std::string what;
  std::string text;     // a plain file's first kTextFileLimit bytes
  bool longer = false;  // it holds more than kTextFileLimit bytes
};
constexpr size_t kTextFileLimit = 1 << 20;
// Whether a run reads a profile in UTF-16 (with its byte order mark).
extern const bool kRunReadsUtf16Profile;
TextFile LookAtTextFile(const std::string& path);

// Whether the current user may create, rename and delete entries in the
// directory at `path`.
Probe MayChangeEntriesIn(const std::string& path);
// Whether the current user may append to the file at `path`, or make it
// where it is missing.
Probe MayAppendTo(const std::string& path);
// The owner of what stands at `path`, in words ("ftn:ftn"); "" where the
// system cannot tell.
std::string OwnerOf(const std::string& path);

// Why a ticket that a run fails to read cannot be read, in words ("it is a
// directory", "you may not read it (owner root:root, mode 0600)"); `error`
// is the platform's code of the failure. "" where nothing more is known.
std::string WhyNotReadable(const std::string& path, int error);
// The same words from what the ticket's open met where it refused it, with
// no look of its own; "" where the error code says all.
std::string WhyTicketRefused(const TicketRefusal& refused);

// The user the companion runs as, the owner of what stands at `path` (its
// user part only), and whether the current user is the superuser. "" where
// the system does not tell (Windows).
std::string CurrentUserName();
std::string OwnerUserOf(const std::string& path);
bool CurrentUserIsSuperuser();
// The superuser takes the identity of `user` (its groups too) for the rest
// of the process, so that every later look answers for that user.
bool TakeIdentityOf(const std::string& user);

// Why the system would not take the last name of `path` for a directory
// (its parent standing, and writable): kNone where it would.
enum class NameRefusal { kNone, kTooLong, kNotTaken };
NameRefusal DirectoryNameRefusal(const std::string& path);

// What the companion can see that keeps a run's move of `from` to `to` from
// coming off, the directory of `to` being there or about to be made, and in
// `*stopped` the run's step it stops, with the error that the companion's own
// call met where it made the run's call (the open of the source, the lease):
// 0 where it met none. Takes no lease longer than the question needs. What
// stands at `to` is an older copy to be replaced, or nothing.
enum class MoveHindrance {
  kNone,
  kWriter,               // another process still has it open for writing
  kOpenRefused,          // the move's own open of it is refused for another
                         // reason than sharing (the error in `*stopped`)
  kLeaseNotPermitted,    // copied only under a lease, which this user may not
                         // take on another user's file
  kUnreadable,           // copied, but its mode lets this user not read it
  kImmutable,            // the immutable or append-only flag
  kStickyInbound,        // the inbound is sticky, the file another user's
  kNoRoom,               // more than the destination's file system has free
  kNoInode,              // copied, and the destination's file system has no
                         // inode left
  kNotAFile,             // a pipe or a device to the system, though named as
                         // a file (under Wine a FIFO or a socket)
  kDestinationNotAFile,  // the same of what stands at `to`
  // The older copy at `to` is open in another program in a way that keeps
  // it from being replaced: on Windows without sharing delete; under Wine,
  // which replaces no open file, in any way.
  kDestinationOpen,
  kDestinationRefused,  // this user may not replace the older copy
  // Under Wine, which shows it to no Windows program, a link to nothing
  // stands at `to`: a move that renames the file replaces it, while one onto
  // another file system finds the name taken on every run. The move copies;
  // or the check cannot tell whether it does.
  kDestinationLinkToNothing,
  kDestinationLinkToNothingMayBeCopied,
  kPathTooLong,  // `from` or `to` is longer than a run's calls take
  kCannotTell,   // the look at what the step needs failed
};
// `*inodes_taken` is how many of the inodes the companion sees free the
// run's earlier steps will have taken by then (counted as if one file system
// held every area); a move that copies takes one more.
MoveHindrance WhatHindersMove(const std::string& from, const std::string& to,
                              uint64_t* inodes_taken,
                              OperationOutcome* stopped);

// The same of a run's deletion of the ticket at `path`, its directory being
// one in which the user may change entries: kNone, kDestinationOpen (open in
// another program as above), kDestinationRefused or kCannotTell.
MoveHindrance WhatHindersDeleting(const std::string& path,
                                  OperationOutcome* stopped);

// The longest path, in characters, that a run's calls take: on Windows
// MAX_PATH less its terminating zero, unless the process may use long paths
// (Windows 10's LongPathsEnabled and the manifest's longPathAware, which the
// companion carries as the run does); on POSIX PATH_MAX less one.
size_t LongestPathForTheRun();

// How many inodes the file system on which an entry at `path` would be made
// (its nearest standing directory's) has free for this user; kUncounted
// where it keeps no fixed count of them (NTFS) or cannot tell.
constexpr uint64_t kUncounted = UINT64_MAX;
uint64_t FreeInodesFor(const std::string& path);

// Whether `path` names a symbolic link to nothing: a link stands under the
// name, which neither a directory nor a file can be made under, and what it
// points to is missing. Under Wine, which shows such a link to no Windows
// program, the exact search for the name tells it apart from nothing.
bool IsLinkToNothing(const std::string& path);

// Two paths that find the same entry have the same key: on Windows, the
// path in one case.
std::string PathKey(const std::string& path);

// The platform's code for "the file is not there", as reading a ticket gives
// it.
int NoSuchFileError();

// `path` with each of its names in the long form the system gives back
// (on Windows the long name of a short 8.3 one); "" where it cannot tell.
std::string LongPathOf(const std::string& path);

// Whether anything stands under the name at `path`, the name taken as it
// stands (a name such as "nul.bad" names a file, not the device), the way a
// rename that never replaces sees it.
Probe NameTaken(const std::string& path);

// Whether `path` names its file from the root (or a drive's root), not from
// the current directory.
bool IsFullPath(const std::string& path);

// Whether `path` ends in a separator that the system takes as one.
bool EndsInSeparator(const std::string& path);

// The mail transfer program's configuration file that the companion reads
// for its inbounds when the sysop names none: on Linux binkd's own, on
// Windows a binkd.conf or binkd.cfg beside the programs; "" for none.
std::string MailerConfigPath();
// The same in words, for the companion's help.
extern const char kMailerConfigPlace[];
// The command binkd's exec line runs after a session, as the package sets it
// up: the companion's --run, or on Windows the batch file that calls it.
std::string MailerExecCommand();

// What the companion can tell of a name a run made for itself and may have
// left behind (a held file, a partial copy).
struct LeftoverFacts {
  bool looked = false;    // false: nothing more could be told
  uint64_t size = 0;      // in bytes
  unsigned names = 0;     // how many names the file has; 0: not told
  bool held_now = false;  // a live run holds it now
  std::string held_by;    // in words ("process 4711"), where told
};
// `process` is the number the run put into the name: on Linux its process,
// which holds the name while it runs as a program of this system; on
// Windows a live run keeps its partial copy open, sharing nothing.
LeftoverFacts LookAtLeftover(const std::string& path, unsigned long process);

// A plain file the companion reads from start to end (a data file, to hold
// it against its ticket's Size and Crc), opened without following a link,
// without waiting on a FIFO or a device, and sharing everything with other
// programs: read with ReadTicketFile and closed with CloseTicketFile, but
// not taken as the ticket a run has read. `*size` is its size in bytes.
bool OpenFileToRead(PlatformRun* run, const std::string& path, TicketFile* file,
                    uint64_t* size, int* error);

// For KOB_tic-check --run.

// The run's program's file name: "KOB_tic", on Windows "KOB_tic.exe".
extern const char kRunProgramFileName[];
// The trace program that KOB_tic-check --run starts: "KOB_tic-trace" (on
// Windows "KOB_tic-trace.exe") in the directory of the running executable;
// on POSIX, where none is there, in the directory the installation gives it.
std::string TraceProgramPath();
// Runs the program at `path` with `args`, in the current directory and
// environment, with the companion's standard input, output and error, and
// waits for it. False when it could not be started, with the system's code
// in `*error`; else `*status` is its exit status (128 + the signal's number
// for a POSIX program that a signal ended).
bool RunWithOwnOutput(const std::string& path,
                      const std::vector<std::string>& args, int* status,
                      int* error);
// The same, but what the program writes to standard output is appended to
// the file at `log` as it comes (made where missing, as the user the
// companion runs as, on POSIX with mode 0640), and the lines that begin as
// `output` asks are kept in it. False, with the system's code, when the log
// cannot be opened or the program not started; `*log_failed` tells which.
bool RunWithOutputAppended(const std::string& path,
                           const std::vector<std::string>& args,
                           const std::string& log, KeptLines* output,
                           int* status, bool* log_failed, int* error);
// Writes `bytes` to the file at `path`, made where missing as above: after
// what it holds (kAppend), or instead of it (kReplace).
enum class FileWrite { kAppend, kReplace };
bool WriteToFile(const std::string& path, const std::string& bytes,
                 FileWrite how, int* error);
// Whether two paths reach one and the same directory, following links (a
// mailer's inbound may be named through one).
Probe ReachOneDirectory(const std::string& a, const std::string& b);
// The system's words for an error code.
std::string SystemErrorText(int error);
// How long ago the file at `path` was last written, in seconds; -1 where the
// system cannot tell.
int64_t SecondsSinceWritten(const std::string& path);
// The local date and time now, as ISO 8601 with the offset from UTC:
// "2026-12-24T21:05:03+01:00".
std::string LocalTimeNow();
