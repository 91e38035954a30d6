// What a run asks of the operating system. Declared once here; defined in
// platform/win32/ or platform/posix/, whichever the build links. Not a thin
// layer: most of the care a move, a copy or a removal takes against other
// runs, other programs and a stop at any moment is taken here, each system
// in its own way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What the platform keeps for one run, from its start to its end, and
// gives every call that needs it: on POSIX the descriptors of the
// directories the run works in, the listings it read and the names it made
// there, and the number of its next own name; on Windows the entries it
// made and the directories it swept of dead partial copies. Also when the
// run began. Each platform defines it.
struct PlatformRun;
PlatformRun* StartPlatformRun();
// Closes what the run kept open and forgets the rest. Not the inbound it
// kept (KeepInboundDirectory): that stays open, and locked, until the
// process ends.
void EndPlatformRun(PlatformRun* run);
// A look outside any run (the check's report of the setup) gives a call
// below that only looks no run (nullptr): each path is taken as it stands,
// and nothing is kept. A call that changes anything, finds names in another
// case, notes what a run made or tells what came during a run needs one.

// Built-in directories, used when the profile does not name them.
extern const char kDefaultInboundPath[];
extern const char kDefaultFileEchoPath[];
// The one separator the program itself puts between two path parts.
extern const char kPathSeparator[];
// The longest path the system takes, in bytes, without the terminating zero:
// 259 on Windows (MAX_PATH), 4095 on Linux (PATH_MAX). A name from a ticket
// that is longer can name nothing, and is never kept whole.
extern const size_t kLongestPath;
// What ends a directory part on Windows: either slash, and the colon of a
// drive ("c:x" is x in drive c:'s current directory). On POSIX only the
// kPathSeparator does.
constexpr char kWindowsDirectorySeparators[] = "\\/:";

// How many of the run's own names (a partial copy's, a file held aside) are
// tried when each is found taken, before the step is given up.
constexpr unsigned kOwnNameTries = 1000;

// The directory part of `path` with its last separator (any character of
// `separators`), or "" for a bare name.
inline std::string DirectoryPartOf(const std::string& path,
                                   const char* separators) {
  const size_t separator = path.find_last_of(separators);
  return separator == std::string::npos ? std::string()
                                        : path.substr(0, separator + 1);
}

// The same as this system separates names ("/" on POSIX; either slash or a
// drive's colon on Windows): the directory part of `path` with its last
// separator, "" for a bare name.
std::string DirectoryOfPath(const std::string& path);
// `path` without the separators at its end ("/" on POSIX, either slash on
// Windows); of a path of separators alone, the first stays. With it,
// DirectoryOfPath(WithoutTrailingSeparators(path)) is the directory a
// directory's path is in.
std::string WithoutTrailingSeparators(const std::string& path);

// Unattended: no dialog boxes, and no death by signal when standard output
// is a closed pipe or another program opens a file being read. Called first
// thing.
void PrepareProcess();

// A profile is a few lines; a larger file is none, and is not read.
constexpr size_t kLargestProfile = size_t{1} << 20;  // 1 MiB

// The value of `key` in `section` of the program's profile file, or
// `default_value` when the file, the section or the key is missing. A file
// that is not a plain file (a pipe, a device, or a link to one), or that is
// larger than kLargestProfile, counts as missing.
std::string ReadProfileString(const char* section, const char* key,
                              const char* default_value);

// The lock that keeps the runs on one inbound directory in order, in the
// pieces the run's wait is made of (run/run_lock.h). POSIX locks the
// directory itself (flock); Windows takes a named mutex, named after the
// directory as the system resolves it.
struct InboundDirectory;
// Opens the directory that `pattern` searches, to lock it; nullptr where it
// cannot be opened (on Windows also where no mutex can be had for it).
InboundDirectory* OpenInboundDirectory(const std::string& pattern);

enum class LockTry { kTaken, kBusy, kCannotLock };
// One try at the lock. kCannotLock: a file system that cannot lock, or a
// wait that failed. On POSIX the try returns at once. On Windows it waits on
// the mutex for up to 50 ms and takes it the moment it is released, or
// abandoned by a run that died.
LockTry TryInboundLock(InboundDirectory* inbound);
// Where the run waits for a busy lock: flock has no wait with a time limit,
// so on POSIX the run pauses between tries; on Windows the try waits.
enum class BusyLockWait { kBetweenTries, kInTheTry };
extern const BusyLockWait kBusyLockWait;

// When the inbound's entries last changed, as far as can be seen: on POSIX
// its modification and status-change times, through the open directory; on
// Windows its last-write time, by its path.
struct DirectoryTimes {
  int64_t modified = 0;
  int64_t status_changed = 0;
  bool operator==(const DirectoryTimes&) const = default;
};
// False where the times cannot be had (POSIX). Windows gives a directory it
// cannot look at as times 0, and so never false.
bool LookAtInboundTimes(const InboundDirectory* inbound, DirectoryTimes* times);

// Whether the path the inbound was opened by now names another directory (it
// may have been set aside and made anew meanwhile). On POSIX only a path
// seen to name another directory does: where either cannot be looked at, it
// is the one opened. On Windows so does a path that no longer resolves.
bool PathNamesAnotherDirectory(const InboundDirectory* inbound);

// Lets the inbound go, and its lock with it where it was taken.
void CloseInboundDirectory(InboundDirectory* inbound);
// Keeps the inbound, and its lock where it was taken, until the process ends
// (the system releases the lock however the process ends). On POSIX this
// also changes how the run's later paths resolve: every path in that
// directory that `run` is given goes through the descriptor opened here,
// whatever the path names from then on (platform/posix/kept_directories.h).
void KeepInboundDirectory(PlatformRun* run, InboundDirectory* inbound);

// Directory search. The attribute word is the platform's; where the platform
// has none, the entry's kind is expressed in the same bits.
struct DirectorySearch;
struct SearchEntry {
  std::string name;
  uint32_t attributes = 0;
};
// Bits of the attribute word, as Windows numbers them.
constexpr uint32_t kDirectoryAttribute = 0x10;
constexpr uint32_t kArchiveAttribute = 0x20;
constexpr uint32_t kDeviceAttribute = 0x40;
// nullptr when nothing matches or the directory cannot be read.
DirectorySearch* StartDirectorySearch(PlatformRun* run,
                                      const std::string& pattern);
bool NextSearchEntry(DirectorySearch* search, SearchEntry* entry);
void EndDirectorySearch(DirectorySearch* search);

// A ticket's text file, open for reading while others may read but not write.
// Failures give the platform's error code, for ReportedErrorNumber. Only a
// plain file opens: a link (never followed), a directory, a device or a pipe
// is refused with the error of access denied.
struct TicketFile {
  intptr_t handle = -1;
};
// What the open met where it refused the ticket, beyond the error code, so
// that why is told from the open itself.
enum class TicketMet {
  kError,  // the error code says all
  kDirectory,
  kLink,          // never followed
  kNotPlainFile,  // a device or a pipe
  kBeingWritten,  // another process has it open for writing
  kNotReadable,   // the user may not open it to read
  kLeaseRefused,  // POSIX: opened, but the lease is not the user's to take
};
struct TicketRefusal {
  TicketMet met = TicketMet::kError;
  // Where the platform gives them (POSIX, where it looked at what it
  // refused): the ticket's owner, group and permission bits.
  bool owner_known = false;
  uint32_t user = 0;
  uint32_t group = 0;
  uint32_t mode = 0;
};
// `refused`, where given, is filled in where the open fails.
bool OpenTicketFile(PlatformRun* run, const std::string& path, TicketFile* file,
                    int* error, TicketRefusal* refused = nullptr);
// Reads up to `capacity` bytes; `*got` is 0 at the end of the file.
bool ReadTicketFile(TicketFile file, char* buffer, size_t capacity, size_t* got,
                    int* error);
bool CloseTicketFile(TicketFile file, int* error);

// The Windows error numbers whose messages the error report knows, and the
// one it shows for a file still being written.
enum WindowsErrorNumber : int {
  kWindowsFileNotFound = 2,
  kWindowsPathNotFound = 3,
  kWindowsTooManyOpenFiles = 4,
  kWindowsAccessDenied = 5,
  kWindowsSharingViolation = 32,
};
// A platform error code as the error report shows it: a Windows error number,
// or for an error that has none, the platform's own number, which no message
// names.
struct ReportedError {
  int number = 0;
  bool is_windows_number = true;
};
ReportedError ReportedErrorNumber(int error);

// File operations of ticket disposal. Those that change anything return
// what they came to, and where they failed, which step inside the operation
// it was and the error the system gave there.

// Whose numbers a SystemError holds: errno's on POSIX, GetLastError's on
// Windows (a status of the native API as Windows turns it into one).
enum class ErrorNumbering { kErrno, kWindowsLastError };
extern const ErrorNumbering kSystemErrorNumbering;

// The error the system gave the call that failed, as it gave it. None is
// made up: 0 where the failure came with none (a write that took nothing, a
// lease that a writer broke, a file found to be another than the one
// compared, a directory where a file was to be).
struct SystemError {
  int number = 0;
  ErrorNumbering numbering = kSystemErrorNumbering;
  bool operator==(const SystemError&) const = default;
};

// The steps inside a file operation of disposal, for the one a failure came
// from.
enum class OperationStep {
  kNone,               // nothing failed
  kMakeDirectory,      // making the directory
  kSyncDirectory,      // syncing the directory a new name was made in
  kOpenSource,         // opening the file to move, compare or remove, or
                       // looking at it open (no plain file: no error number)
  kLease,              // the read lease on a source copied onto another file
                       // system: taken, or still held (broken by a writer: no
                       // error number)
  kLookAtDestination,  // looking at what stands at the destination
  kRename,             // the rename
  kLink,               // the hard link that stands in for a rename that never
                       // replaces
  kCreateCopy,         // creating the copy's file in the destination directory
  kRead,               // reading the source
  kWrite,              // writing the copy (a write that took nothing: no error
                       // number)
  kKeepAttributes,     // giving the copy the source's mode, times, attributes
  kSyncCopy,           // syncing the copy to the disk
  kNameCopy,           // giving the copy its final name
  kCloseCopy,          // closing the copy once named
  kTakeAside,          // taking a name aside under a held name of the run's own
  kCompare,            // telling that a name still names the file compared
                       // (another file there: no error number)
  kRemove,             // removing the name
};

enum class OperationResult {
  kDone,
  kDestinationTaken,  // a name that was not to be replaced stands there
  kFailed,
};
// What a file operation came to. Where it is not done, the step that did
// not come off (for kDestinationTaken the one that found the name taken)
// and the error the system gave there.
struct OperationOutcome {
  OperationResult result = OperationResult::kDone;
  OperationStep step = OperationStep::kNone;
  SystemError error;
  // A move done as a copy onto another file system whose source was gone
  // when it was to go: another run or program took it meanwhile, perhaps
  // filing a copy of its own. The copy stands all the same.
  bool source_gone = false;
  // A step that failed for want of a file, where the one it acted on (the
  // source moved, the name removed) was missing as the step left it, rather
  // than a directory on the way or the other name.
  bool source_missing = false;
  bool operator==(const OperationOutcome&) const = default;
};
inline OperationOutcome OperationFailed(OperationStep step, int error) {
  return {OperationResult::kFailed, step, {.number = error}};
}
inline OperationOutcome DestinationTaken(OperationStep step, int error) {
  return {OperationResult::kDestinationTaken, step, {.number = error}};
}

// What stands at a path, as far as the system can tell. Only "no such file
// or directory" is kNothing; any other failure is kCannotTell, on whose
// strength nothing is done.
enum class PathKind {
  kNothing,
  kDirectory,
  kWritableFile,
  kReadOnlyFile,
  // A link, junction, device, pipe or socket; on Windows also a name ending
  // in a dot or a blank, which ordinary Windows programs cannot open.
  kOther,
  // The path finds a file only through that file's short (8.3) name: a
  // file of another name.
  kOtherFilesShortName,
  kCannotTell,
};
PathKind KindAt(PlatformRun* run, const std::string& path);
// The same, where a link to a directory counts as the directory.
PathKind KindAtFollowingLinks(PlatformRun* run, const std::string& path);
// What stands at the area directory `file_echo` + `area_name`, as
// KindAtFollowingLinks gives it; on Windows kOtherFilesShortName where a part
// of the area name finds a directory only through its short (8.3) name
// (FIDO~TAQ for FIDONEWSLETTERS): another area's directory.
PathKind KindAtArea(PlatformRun* run, const std::string& file_echo,
                    const std::string& area_name);

enum class Probe { kNo, kYes, kCannotTell };
// Whether both paths name one and the same file.
Probe IsSameFile(PlatformRun* run, const std::string& a, const std::string& b);

// What stands at a move's destination that was found taken, and whether it
// is the source itself (a second name, or the very same entry): one look at
// each, as KindAt and IsSameFile would give them.
struct TakenDestination {
  PathKind kind;
  Probe same_file;
};
TakenDestination LookAtTakenDestination(PlatformRun* run,
                                        const std::string& source,
                                        const std::string& destination);

// Whether `copy` is another plain file, read-only, with the size, the
// modification time and the bytes of the plain file at `source`: the copy a
// move across volumes or file systems left when the run was stopped after
// the copy got its name and before the source went.
Probe IsTwinCopy(PlatformRun* run, const std::string& source,
                 const std::string& copy);
// Whether the plain files at `a` and `b` hold the same bytes.
Probe FilesHoldTheSameBytes(PlatformRun* run, const std::string& a,
                            const std::string& b);
// Removes the source of such a copy, looked at again as it goes: only the
// file that is still the twin of `copy`; another file that has come to
// that name is kept, and the removal failed.
OperationOutcome RemoveCopiedSource(PlatformRun* run, const std::string& source,
                                    const std::string& copy);

// Makes one directory; on POSIX also syncs the directory it is made in, and
// takes the new one back where that fails.
OperationOutcome CreateOneDirectory(PlatformRun* run, const std::string& path);
// Removes `from` when it is a second name (a hard link) of the file at `to`;
// done also when both are one and the same directory entry, which stays.
// It is looked at again as it goes: should `from` have come to name another
// file since, that file is kept, and the removal failed.
OperationOutcome RemoveSecondName(PlatformRun* run, const std::string& from,
                                  const std::string& to);
// The ticket whose file a run files, held by the run from the ticket's read
// to its deletion, one at a time. Should its file be copied onto another
// file system, what stands under the ticket's name as the copy begins is
// looked at, and its deletion after the copy deletes it only while it is
// still that file: a ticket delivered again meanwhile under that name is
// kept. Each platform fills it in its own way.
struct TicketInHand {
  std::string path;
  bool copied = false;  // its file's copy began, and the ticket was looked at
  bool known = false;   // what stood under its name then is the file below
  int look_error = 0;   // why it is not known, where the look failed
  uint64_t volume = 0, file_index = 0;  // the device or volume, and the inode
                                        // or file index
  // On POSIX that file is held open (no access to its contents) until the
  // deletion: an inode number is another file's only once the file is gone.
  intptr_t pinned = -1;
};
// Lets go of what the run held of its ticket, once done with it.
void LetGoOfTicket(TicketInHand* ticket);
// Deletes the ticket in hand, even when it is read-only.
OperationOutcome DeleteTicketFile(PlatformRun* run, TicketInHand* ticket);

// Moves a file, also onto another volume; never replaces anything at `to`.
// A file still open for writing is not copied onto another volume (where the
// system can tell), and on Windows not moved at all; a rename on one POSIX
// file system moves it all the same. Windows deletes no read-only file: a
// read-only source copied onto another volume has its read-only attribute
// taken off to be deleted (and given back should that fail), and its copy
// is read-only too.
// `ticket` is the ticket whose file is moved (nullptr for none), looked at
// as a copy onto another volume begins.
OperationOutcome MoveFileNoReplace(PlatformRun* run, const std::string& from,
                                   const std::string& to,
                                   TicketInHand* ticket = nullptr);
// Moves a file onto `to`, replacing the file there in one step: until the
// new file stands in its place, the old one is left as it was. Windows
// replaces no read-only file: onto one, the move fails (a rename on POSIX
// replaces it). Ticket disposal asks to replace a writable file only. A copy
// onto another file system that finds another file at `to` than the one it
// was to replace leaves it, and the destination is taken.
OperationOutcome MoveFileReplacing(PlatformRun* run, const std::string& from,
                                   const std::string& to,
                                   TicketInHand* ticket = nullptr);

// Writes all of `bytes` to standard output, unbuffered: in one write, and
// where the system takes only part, the rest again. `*error` is the error of
// the write that failed, 0 where a write took nothing and gave none.
bool WriteStandardOutput(const std::string& bytes, int* error);

// The executable's own file name, without its directory.
std::string ExecutableFileName();
// Offset of a code address from the start of the executable's image.
uint32_t ExecutableCodeOffset(const void* code_address);
