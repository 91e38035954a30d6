// Windows side of what the check companion asks of the system.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/ascii_case.h"
#include "platform/check_platform.h"
#include "platform/ticket_refusal_words.h"
#include "platform/win32/paths_win32.h"

const char kCheckLineEnd[] = "\r\n";

namespace {

// Whether the current user is granted `rights` on what stands at `path`.
Probe Granted(const std::string& path, DWORD rights) {
  const SECURITY_INFORMATION wanted = OWNER_SECURITY_INFORMATION |
                                      GROUP_SECURITY_INFORMATION |
                                      DACL_SECURITY_INFORMATION;
  const char* name = path.empty() ? "." : path.c_str();
  DWORD size = 0;
  // Called without a buffer only to learn the size; the call itself is expected to fail. A size
  // still 0 means that the descriptor cannot be had, which is no answer about the rights.
  GetFileSecurityA(name, wanted, nullptr, 0, &size);
  if (size == 0) return Probe::kCannotTell;
  std::string descriptor(size, '\0');
  if (!GetFileSecurityA(name, wanted, descriptor.data(), size, &size))
    return Probe::kCannotTell;
  HANDLE token = nullptr, impersonation = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY,
                        &token))
    return Probe::kCannotTell;
  // AccessCheck takes an impersonation token only, and a process has a primary one, hence the
  // duplicate. The process token can go as soon as the duplicate is made.
  const bool duplicated =
      DuplicateToken(token, SecurityImpersonation, &impersonation) != 0;
  CloseHandle(token);
  if (!duplicated) return Probe::kCannotTell;
  GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE,
                             FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
  PRIVILEGE_SET privileges;
  DWORD privileges_size = sizeof privileges, granted = 0;
  BOOL allowed = FALSE;
  MapGenericMask(&rights, &mapping);
  const bool checked =
      AccessCheck(descriptor.data(), impersonation, rights, &mapping,
                  &privileges, &privileges_size, &granted, &allowed) != 0;
  CloseHandle(impersonation);
  if (!checked) return Probe::kCannotTell;
  // The answer is yes only when the whole of `rights` is granted; one missing right makes it no.
  // Failures on the way here give kCannotTell instead, so that a no is the system's own verdict.
  return allowed ? Probe::kYes : Probe::kNo;
}

}  // namespace

std::string ProfileFilePath() {
  // A bare file name: the private-profile functions look in the Windows
  // directory.
  char directory[MAX_PATH + 1];
  const UINT n = GetWindowsDirectoryA(directory, sizeof directory);
  // With too small a buffer the call returns the size it needs instead of the length written, so a
  // large n means that `directory` holds no usable path.
  if (n == 0 || n >= sizeof directory) return "KOB_tic.ini";
  std::string path(directory, n);
  // A Windows directory that is a drive's root already ends in a backslash: "C:\" stays as it is,
  // while "C:\Windows" gets one and gives "C:\Windows\KOB_tic.ini".
  if (path.back() != '\\') path += '\\';
  return path + "KOB_tic.ini";
}

namespace {

// The directory of the running program, with its separator; "" if unknown.
std::string ProgramDirectory() {
  char module[MAX_PATH + 1];
  const DWORD n = GetModuleFileNameA(nullptr, module, sizeof module);
  // A path that does not fit is cut and its length reported as the full buffer size, so n ==
  // sizeof module is a cut path and counts as unknown.
  if (n == 0 || n >= sizeof module) return "";
  return DirectoryPartOf(std::string(module, n), kWindowsDirectorySeparators);
}

bool IsPlainFileThere(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

std::vector<std::string> UnreadProfileFilePaths() {
  const std::string directory = ProgramDirectory();
  if (directory.empty() || !IsPlainFileThere(directory + "KOB_tic.ini"))
    return {};
  return {directory + "KOB_tic.ini"};
}

namespace {

TextFile Looked(TextFileKind kind, const std::string& what) {
  TextFile file;
  file.kind = kind;
  file.what = what;
  return file;
}

}  // namespace

TextFile LookAtTextFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
      return {};
    if (error == ERROR_ACCESS_DENIED)
      return Looked(TextFileKind::kUnreadable, "access denied");
    // Under Wine a FIFO or a device is refused so (error 87).
    return Looked(TextFileKind::kNotPlainFile,
                  "something the system does not open as a file (error " +
                      std::to_string(error) + ")");
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return Looked(TextFileKind::kNotPlainFile, "a directory");
  const HANDLE file =
      CreateFileA(path.c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED)
      return Looked(TextFileKind::kUnreadable, "access denied");
    return Looked(TextFileKind::kNotPlainFile,
                  "something the system does not open as a file (error " +
                      std::to_string(error) + ")");
  }
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return Looked(TextFileKind::kNotPlainFile, "a device or a pipe");
  }
  TextFile profile = Looked(TextFileKind::kPlainFile, "");
  char buffer[65536];
  DWORD got = 0;
  while (profile.text.size() <= kTextFileLimit &&
         ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
    profile.text.append(buffer, got);
  CloseHandle(file);
  profile.longer = profile.text.size() > kTextFileLimit;
  if (profile.longer) profile.text.resize(kTextFileLimit);
  return profile;
}

std::string WhyTicketRefused(const TicketRefusal& refused) {
  return WordedTicketRefusal(refused, "program", "");
}

std::string WhyNotReadable(const std::string& path, int error) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  TicketRefusal refused;
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    refused.met = TicketMet::kDirectory;
  else if (error == kWindowsSharingViolation)
    refused.met = TicketMet::kBeingWritten;
  else if (error == kWindowsAccessDenied)
    refused.met = TicketMet::kNotReadable;
  return WhyTicketRefused(refused);
}

// Windows keeps no single owner that runs are compared with here.
std::string CurrentUserName() { return ""; }
std::string OwnerUserOf(const std::string&) { return ""; }
bool CurrentUserIsSuperuser() { return false; }
bool TakeIdentityOf(const std::string&) { return false; }

Probe MayChangeEntriesIn(const std::string& path) {
  const DWORD attributes =
      GetFileAttributesA(path.empty() ? "." : path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return Probe::kNo;
  // A move into or out of a directory needs more than one right there: to add a file, to add a
  // subdirectory, to delete an entry and to pass through. They are asked for together, so lacking
  // one is a no.
  return Granted(path, FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY |
                           FILE_DELETE_CHILD | FILE_TRAVERSE);
}

Probe MayAppendTo(const std::string& path) {
  const HANDLE file =
      CreateFileA(path.c_str(), FILE_APPEND_DATA,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return Probe::kYes;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND)
    return MayChangeEntriesIn(
        DirectoryPartOf(path, kWindowsDirectorySeparators));
  return error == ERROR_ACCESS_DENIED || error == ERROR_PATH_NOT_FOUND
             ? Probe::kNo
             : Probe::kCannotTell;
}

std::string OwnerOf(const std::string&) { return ""; }

namespace {

// Whether the process may use paths longer than MAX_PATH: Windows 10 tells
// it, from LongPathsEnabled and the manifest's longPathAware; older Windows
// and Wine have no such call, and take none.
bool LongPathsEnabled() {
  using AreEnabled = BOOLEAN(WINAPI*)();
  static const auto are_enabled =
      reinterpret_cast<AreEnabled>(reinterpret_cast<void*>(GetProcAddress(
          GetModuleHandleA("ntdll.dll"), "RtlAreLongPathsEnabled")));
  return are_enabled != nullptr && are_enabled() != FALSE;
}

// A path's length as the limit counts it: its full path's, since a
// relative one is made full on the way.
size_t LengthOfFullPath(const std::string& path) {
  return (std::max)(path.size(), FullPath(path).size());
}

}  // namespace

size_t LongestPathForTheRun() {
  // The system's own limit on a path, in UTF-16 units.
  if (LongPathsEnabled()) return 32767 - 1;
  return MAX_PATH - 1;
}

uint64_t FreeInodesFor(const std::string&) { return kUncounted; }

bool IsLinkToNothing(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(LiteralPath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // Wine shows a Unix link to nothing to no call but the exact search,
    // which finds no more files where a missing name gives not found.
    if (!RunsUnderWine() || GetLastError() != ERROR_FILE_NOT_FOUND)
      return false;
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA(LiteralPath(path).c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      FindClose(search);
      return false;
    }
    return GetLastError() == ERROR_NO_MORE_FILES;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  // A Windows link, opened through to what it points to.
  const HANDLE target =
      CreateFileA(LiteralPath(path).c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (target != INVALID_HANDLE_VALUE) {
    CloseHandle(target);
    return false;
  }
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

NameRefusal DirectoryNameRefusal(const std::string& path) {
  // Without long paths CreateDirectoryA keeps room for an 8.3 name below
  // the directory (Wine does not).
  const size_t longest = LongPathsEnabled() ? LongestPathForTheRun()
                         : RunsUnderWine()  ? MAX_PATH - 1
                                            : MAX_PATH - 12 - 1;
  if (LengthOfFullPath(path) > longest) return NameRefusal::kTooLong;
  if (path.empty() || NamesADevice(path)) return NameRefusal::kNotTaken;
  const std::string name = WithoutTrailingSeparators(path);
  const std::string parent = DirectoryOfPath(name);
  if (name.size() == parent.size()) return NameRefusal::kNotTaken;
  // Windows drops a trailing dot or blank: the directory made has another
  // name, and nothing can be moved into the one asked for.
  if (EndsInDotOrBlank(name.substr(parent.size())))
    return NameRefusal::kNotTaken;
  return NameRefusal::kNone;
}

namespace {

// A pipe or a device (under Wine a FIFO or a socket) is no file to move or
// to replace: the run's move fails on it every time.
bool OpenedNoDiskFile(HANDLE file) {
  const bool disk = GetFileType(file) == FILE_TYPE_DISK;
  CloseHandle(file);
  return !disk;
}

}  // namespace

namespace {

// What keeps the older copy or the ticket at `path` from being replaced or
// deleted: opened as the run's step opens it, with leave to delete it while
// others may do anything, a holder that does not share delete shows. Wine
// replaces and deletes no open file at all: an open that shares nothing
// shows any holder there.
MoveHindrance WhatHindersRemoving(const std::string& path) {
  const HANDLE file = CreateFileA(
      LiteralPath(path).c_str(), DELETE | FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION)
      return MoveHindrance::kDestinationOpen;
    if (error == ERROR_ACCESS_DENIED) return MoveHindrance::kDestinationRefused;
    // Gone meanwhile: nothing is replaced, and no ticket to delete.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
               ? MoveHindrance::kNone
               : MoveHindrance::kCannotTell;
  }
  CloseHandle(file);
  if (!RunsUnderWine()) return MoveHindrance::kNone;
  const HANDLE alone = CreateFileA(
      LiteralPath(path).c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (alone != INVALID_HANDLE_VALUE) {
    CloseHandle(alone);
    return MoveHindrance::kNone;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION
             ? MoveHindrance::kDestinationOpen
             : MoveHindrance::kCannotTell;
}

// What a link to nothing at `to`, which Wine shows to no Windows program,
// does to the move of a file on the volume `source_volume`: Wine's rename
// replaces it, while a copy onto another file system finds the name taken.
// Wine numbers a file on a drive's own file system with that drive's serial
// and one on any other mount with 0: two numbers apart are two file systems,
// one drive's number twice is one.
MoveHindrance WhatLinkToNothingHinders(DWORD source_volume,
                                       const std::string& to) {
  const HANDLE directory = CreateFileA(
      LiteralPath(DirectoryPartOf(to, kWindowsDirectorySeparators)).c_str(),
      FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (directory == INVALID_HANDLE_VALUE)
    return MoveHindrance::kDestinationLinkToNothingMayBeCopied;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(directory, &info) != FALSE;
  CloseHandle(directory);
  if (!known) return MoveHindrance::kDestinationLinkToNothingMayBeCopied;
  if (info.dwVolumeSerialNumber != source_volume)
    return MoveHindrance::kDestinationLinkToNothing;
  return source_volume != 0
             ? MoveHindrance::kNone
             : MoveHindrance::kDestinationLinkToNothingMayBeCopied;
}

}  // namespace

MoveHindrance WhatHindersMove(const std::string& from, const std::string& to,
                              uint64_t* /*inodes_taken*/,
                              OperationOutcome* stopped) {
  *stopped = OperationFailed(OperationStep::kOpenSource, 0);
  if (LengthOfFullPath(from) > LongestPathForTheRun()) {
    return MoveHindrance::kPathTooLong;
  }
  // Opened as the move opens it: to read and delete it while others may
  // only read it, on one volume and across volumes alike. A writer, sharing
  // delete or not, keeps it from being moved.
  const HANDLE file = CreateFileA(
      LiteralPath(from).c_str(), GENERIC_READ | DELETE | FILE_WRITE_ATTRIBUTES,
      FILE_SHARE_READ, nullptr, OPEN_EXISTING,
      FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    *stopped =
        OperationFailed(OperationStep::kOpenSource, static_cast<int>(error));
    if (error == ERROR_SHARING_VIOLATION) return MoveHindrance::kWriter;
    // Gone meanwhile: the run finds no file, as a look now does.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
               ? MoveHindrance::kNone
               : MoveHindrance::kOpenRefused;
  }
  *stopped = OperationFailed(OperationStep::kOpenSource, 0);
  BY_HANDLE_FILE_INFORMATION source;
  const bool source_known = GetFileInformationByHandle(file, &source) != FALSE;
  if (OpenedNoDiskFile(file)) return MoveHindrance::kNotAFile;
  *stopped = OperationFailed(OperationStep::kRename, 0);
  if (LengthOfFullPath(to) > LongestPathForTheRun())
    return MoveHindrance::kPathTooLong;
  const HANDLE standing = CreateFileA(
      LiteralPath(to).c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
      nullptr);
  if (standing == INVALID_HANDLE_VALUE) {
    if (!IsLinkToNothing(to)) return MoveHindrance::kNone;
    // The copy's new name is refused.
    *stopped = OperationFailed(OperationStep::kNameCopy, 0);
    // Within one directory the move renames.
    if (PathKey(DirectoryPartOf(from, kWindowsDirectorySeparators)) ==
        PathKey(DirectoryPartOf(to, kWindowsDirectorySeparators)))
      return MoveHindrance::kNone;
    return source_known
               ? WhatLinkToNothingHinders(source.dwVolumeSerialNumber, to)
               : MoveHindrance::kDestinationLinkToNothingMayBeCopied;
  }
  if (OpenedNoDiskFile(standing)) return MoveHindrance::kDestinationNotAFile;
  return WhatHindersRemoving(to);
}

MoveHindrance WhatHindersDeleting(const std::string& path,
                                  OperationOutcome* stopped) {
  *stopped = OperationFailed(OperationStep::kRemove, 0);
  return WhatHindersRemoving(path);
}

std::string PathKey(const std::string& path) {
  // Windows finds a name in any case.
  std::string key = path;
  for (char& c : key) c = c == '/' ? '\\' : CapitalLetter(c);
  return key;
}

int NoSuchFileError() { return ERROR_FILE_NOT_FOUND; }

Probe NameTaken(const std::string& path) {
  std::string literal = path;
  // Asked plainly, a name such as NUL would be answered for the device instead of for an entry in
  // the directory, hence the literal form. If none can be built, the question stays open.
  if (NamesADevice(path)) {
    literal = LiteralPathIn(DirectoryToOpen(path), LastComponent(path));
    if (literal.empty()) return Probe::kCannotTell;
  }
  if (GetFileAttributesA(literal.c_str()) != INVALID_FILE_ATTRIBUTES)
    return Probe::kYes;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
             ? Probe::kNo
             : Probe::kCannotTell;
}

// Full means independent of the current drive and directory: "\\host\share" and "C:\mail" are,
// while "\mail" lacks the drive and "C:mail" starts from that drive's current directory.
bool IsFullPath(const std::string& path) {
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() >= 2 && separator(path[0]) && separator(path[1])) return true;
  return path.size() >= 3 && path[1] == ':' && separator(path[2]);
}

bool EndsInSeparator(const std::string& path) {
  return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

const char kMailerConfigPlace[] =
    "a binkd.conf or binkd.cfg beside this program";

const bool kRunReadsUtf16Profile = true;

int64_t SecondsSinceWritten(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
    return -1;
  FILETIME now_time;
  GetSystemTimeAsFileTime(&now_time);
  const auto ticks = [](const FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) |
           time.dwLowDateTime;
  };
  const uint64_t now = ticks(now_time);
  const uint64_t written = ticks(data.ftLastWriteTime);
  // In units of 100 ns.
  return now < written ? 0 : static_cast<int64_t>((now - written) / 10000000);
}

std::string MailerExecCommand() { return "cmd /c C:\\mail\\KOB_tic-run.cmd"; }

std::string MailerConfigPath() {
  // binkd on Windows keeps its configuration where it is installed: a sysop
  // who puts the programs there has it beside them.
  const std::string directory = ProgramDirectory();
  if (directory.empty()) return "";
  for (const char* name : {"binkd.conf", "binkd.cfg"}) {
    if (IsPlainFileThere(directory + name)) return directory + name;
  }
  return "";
}

std::string LongPathOf(const std::string& path) {
  char long_path[4096];
  const DWORD n = GetLongPathNameA(path.c_str(), long_path, sizeof long_path);
  return n > 0 && n < sizeof long_path ? std::string(long_path, n) : "";
}

const char kRunProgramFileName[] = "KOB_tic.exe";

std::string TraceProgramPath() {
  char module[MAX_PATH + 1];
  const DWORD n = GetModuleFileNameA(nullptr, module, sizeof module);
  if (n == 0 || n >= sizeof module) return "KOB_tic-trace.exe";
  return DirectoryPartOf(std::string(module, n), kWindowsDirectorySeparators) +
         "KOB_tic-trace.exe";
}

namespace {

// Opens the file at `path` for writing, made where missing, shared with
// readers and other writers (another run's companion appending too).
HANDLE OpenForWriting(const std::string& path, FileWrite how) {
  // A link or junction put under the name is opened itself and refused, as
  // are a device and a pipe: the log's folder may be another user's.
  const HANDLE file = CreateFileA(
      path.c_str(),
      (how == FileWrite::kAppend ? FILE_APPEND_DATA : GENERIC_WRITE) |
          FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
      nullptr);
  if (file == INVALID_HANDLE_VALUE) return file;
  BY_HANDLE_FILE_INFORMATION info;
  DWORD error = ERROR_ACCESS_DENIED;
  if (GetFileType(file) == FILE_TYPE_DISK &&
      GetFileInformationByHandle(file, &info) &&
      (info.dwFileAttributes &
       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0) {
    if (how == FileWrite::kAppend || SetEndOfFile(file)) return file;
    error = GetLastError();
  }
  CloseHandle(file);
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

bool WriteAll(HANDLE file, const char* bytes, size_t size, int* error) {
  for (size_t done = 0; done < size;) {
    DWORD written = 0;
    if (!WriteFile(file, bytes + done, static_cast<DWORD>(size - done),
                   &written, nullptr)) {
      *error = static_cast<int>(GetLastError());
      return false;
    }
    if (written == 0) {
      *error = 0;
      return false;
    }
    done += written;
  }
  return true;
}

// Starts the program at `path` with `args`, its standard output `output`
// (the companion's own when null), and waits for it; what comes out of
// `from` until then is written on to `copy`, its lines kept as `*kept` asks.
bool StartAndWait(const std::string& path, const std::vector<std::string>& args,
                  HANDLE output, HANDLE from, HANDLE copy, KeptLines* kept,
                  int* status, int* error) {
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput =
      output != nullptr ? output : GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  // The arguments are the companion's own words, none with a blank.
  std::string command_line = "\"" + path + "\"";
  for (const std::string& arg : args) command_line += " " + arg;
  PROCESS_INFORMATION process = {};
  const bool started =
      CreateProcessA(path.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                     0, nullptr, nullptr, &startup, &process);
  if (!started) *error = static_cast<int>(GetLastError());
  // The program holds the pipe's writing end now; ours closed, the reads
  // end when it does.
  if (output != nullptr) CloseHandle(output);
  if (!started) return false;
  CloseHandle(process.hThread);
  char buffer[64 * 1024];
  DWORD got = 0;
  while (from != nullptr &&
         ReadFile(from, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    KeepLinesOf(kept, buffer, got);
    int ignored;
    WriteAll(copy, buffer, got, &ignored);
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  *status = static_cast<int>(code);
  return true;
}

}  // namespace

bool RunWithOwnOutput(const std::string& path,
                      const std::vector<std::string>& args, int* status,
                      int* error) {
  return StartAndWait(path, args, nullptr, nullptr, nullptr, nullptr, status,
                      error);
}

bool RunWithOutputAppended(const std::string& path,
                           const std::vector<std::string>& args,
                           const std::string& log, KeptLines* output,
                           int* status, bool* log_failed, int* error) {
  *log_failed = true;
  const HANDLE log_file = OpenForWriting(log, FileWrite::kAppend);
  if (log_file == INVALID_HANDLE_VALUE) {
    *error = static_cast<int>(GetLastError());
    return false;
  }
  *log_failed = false;
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  HANDLE reading = nullptr, writing = nullptr;
  if (!CreatePipe(&reading, &writing, &inherited, 0)) {
    *error = static_cast<int>(GetLastError());
    CloseHandle(log_file);
    return false;
  }
  // Only the writing end goes to the program.
  SetHandleInformation(reading, HANDLE_FLAG_INHERIT, 0);
  const bool ran = StartAndWait(path, args, writing, reading, log_file, output,
                                status, error);
  CloseHandle(reading);
  CloseHandle(log_file);
  return ran;
}

bool WriteToFile(const std::string& path, const std::string& bytes,
                 FileWrite how, int* error) {
  const HANDLE file = OpenForWriting(path, how);
  if (file == INVALID_HANDLE_VALUE) {
    *error = static_cast<int>(GetLastError());
    return false;
  }
  const bool written = WriteAll(file, bytes.data(), bytes.size(), error);
  CloseHandle(file);
  return written;
}

Probe ReachOneDirectory(const std::string& a, const std::string& b) {
  return IsSameFile(nullptr, a, b);
}

std::string SystemErrorText(int error) {
  char text[512];
  DWORD n = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
  // System messages end in a full stop and a line break; without them the number can follow:
  // "Access is denied.\r\n" becomes "Access is denied (error 5)".
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' ||
                   text[n - 1] == ' ' || text[n - 1] == '.'))
    --n;
  if (n == 0) return "error " + std::to_string(error);
  return std::string(text, n) + " (error " + std::to_string(error) + ")";
}

std::string LocalTimeNow() {
  SYSTEMTIME local;
  GetLocalTime(&local);
  TIME_ZONE_INFORMATION zone;
  const DWORD which = GetTimeZoneInformation(&zone);
  LONG bias = zone.Bias;  // minutes to add to local time for UTC
  // The season's bias is added to the base one: in Central European summer -60 and -60 make -120,
  // which is printed as "+02:00".
  if (which == TIME_ZONE_ID_DAYLIGHT) bias += zone.DaylightBias;
  if (which == TIME_ZONE_ID_STANDARD) bias += zone.StandardBias;
  if (which == TIME_ZONE_ID_INVALID) bias = 0;
  const LONG offset = -bias;
  // The sign is printed on its own, so hours and minutes are taken from the magnitude: an offset
  // of -210 gives "-03:30", where dividing the negative number would put a minus into both fields.
  const LONG minutes = offset < 0 ? -offset : offset;
  char text[40];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u%c%02ld:%02ld",
                local.wYear, local.wMonth, local.wDay, local.wHour,
                local.wMinute, local.wSecond, offset < 0 ? '-' : '+',
                minutes / 60, minutes % 60);
  return text;
}

LeftoverFacts LookAtLeftover(const std::string& path, unsigned long) {
  LeftoverFacts facts;
  // A live run keeps its partial copy open, sharing nothing.
  const HANDLE file = CreateFileA(
      LiteralPath(path).c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    facts.held_now = GetLastError() == ERROR_SHARING_VIOLATION;
    facts.looked = facts.held_now;
    if (facts.held_now) facts.held_by = "a run";
    return facts;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(file, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    facts.looked = true;
    facts.size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    facts.names = info.nNumberOfLinks;
  }
  CloseHandle(file);
  return facts;
}

bool OpenFileToRead(PlatformRun*, const std::string& path, TicketFile* file,
                    uint64_t* size, int* error) {
  // A file on disk without a reparse point only, as a run files; shared
  // with every other program.
  BY_HANDLE_FILE_INFORMATION info;
  const HANDLE handle = OpenPlainFileOnDisk(
      path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &info,
      error);
  if (handle == INVALID_HANDLE_VALUE) return false;
  file->handle = reinterpret_cast<intptr_t>(handle);
  *size = uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
  return true;
}
