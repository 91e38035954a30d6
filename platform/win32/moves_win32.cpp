// Windows side of the platform layer: moving data files, by renaming the
// open file through its handle; onto another volume, by a copy.
#include <windows.h>
// After windows.h, which it needs.
#include <winternl.h>

#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/win32/moves_win32.h"
#include "platform/win32/paths_win32.h"

// Moves a file by opening it once and giving that open handle its new name, with a copy taking
// over when the destination lies on another volume. The two entry points at the end differ in
// whether a standing destination may be replaced, and share one path: open and check the source,
// ask for the rename, turn the answer into a result. One handle serves throughout, so the file
// that was checked is the file that moves. The naming step also serves the copy, which uses it to
// add a link instead of renaming.
bool GetMoveFacts(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) {
  FILE_BASIC_INFO basic;
  FILE_STANDARD_INFO standard;
  if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic,
                                    sizeof basic) ||
      !GetFileInformationByHandleEx(file, FileStandardInfo, &standard,
                                    sizeof standard))
    return false;
  *info = BY_HANDLE_FILE_INFORMATION{};
  // The volume serial number and file index stay zero here, so this record cannot be used to
  // compare identities; IsSameOpenFile asks for its own.
  info->dwFileAttributes = basic.FileAttributes;
  const auto to_file_time = [](LARGE_INTEGER time) {
    return FILETIME{static_cast<DWORD>(time.LowPart),
                    static_cast<DWORD>(time.HighPart)};
  };
  info->ftCreationTime = to_file_time(basic.CreationTime);
  info->ftLastAccessTime = to_file_time(basic.LastAccessTime);
  info->ftLastWriteTime = to_file_time(basic.LastWriteTime);
  info->nFileSizeHigh = static_cast<DWORD>(standard.EndOfFile.HighPart);
  info->nFileSizeLow = standard.EndOfFile.LowPart;
  info->nNumberOfLinks = standard.NumberOfLinks;
  return true;
}

namespace {

// What NtSetInformationFile takes to give an open file a new name or one
// more name (the two records have one layout).
struct NameInformation {
  BOOLEAN replace_if_exists;
  HANDLE root_directory;
  ULONG file_name_length;
  // Only the start of the name: the rest runs on past the record, in the buffer allocated for it.
  WCHAR file_name[1];
};
constexpr int kFileRenameInformation = 10;
constexpr int kFileLinkInformation = 11;
constexpr LONG kStatusObjectNameCollision = static_cast<LONG>(0xC0000035);
constexpr LONG kStatusNotSameDevice = static_cast<LONG>(0xC00000D4);

// The Windows error number of a native status, as the Win32 calls give it;
// 0 where the system cannot tell. Asked only of a failure.
DWORD WindowsErrorOf(LONG status) {
  using ToError = ULONG(WINAPI*)(LONG);
  static const auto to_error =
      reinterpret_cast<ToError>(reinterpret_cast<void*>(GetProcAddress(
          GetModuleHandleA("ntdll.dll"), "RtlNtStatusToDosError")));
  return to_error == nullptr ? 0 : to_error(status);
}

}  // namespace

Naming NameOpenFile(HANDLE file, const std::string& to, NewName new_name,
                    AtDestination at_destination, DWORD* error) {
  using SetInformation =
      LONG(WINAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, int);
  static const auto set_information =
      reinterpret_cast<SetInformation>(reinterpret_cast<void*>(GetProcAddress(
          GetModuleHandleA("ntdll.dll"), "NtSetInformationFile")));
  const std::string literal = LiteralFullPath(to);
  if (set_information == nullptr || literal.size() <= 4) {
    *error = 0;
    return Naming::kFailed;
  }
  // The \\?\ path as the system's own: \??\ in its place.
  const std::wstring nt_path = WideName("\\??\\" + literal.substr(4));
  const size_t length = nt_path.size() * sizeof(WCHAR);
  std::string buffer(sizeof(NameInformation) + length, '\0');
  auto* name = reinterpret_cast<NameInformation*>(buffer.data());
  name->replace_if_exists = at_destination == AtDestination::kReplaced;
  name->file_name_length = static_cast<ULONG>(length);
  std::memcpy(name->file_name, nt_path.data(), length);
  IO_STATUS_BLOCK status{};
  const LONG result =
      set_information(file, &status, name, static_cast<ULONG>(buffer.size()),
                      new_name == NewName::kRename ? kFileRenameInformation
                                                   : kFileLinkInformation);
  if (result >= 0) return Naming::kNamed;
  *error = WindowsErrorOf(result);
  if (result == kStatusObjectNameCollision) return Naming::kNameTaken;
  if (result == kStatusNotSameDevice) return Naming::kOtherVolume;
  return Naming::kFailed;
}

HANDLE OpenToMove(const std::string& from, BY_HANDLE_FILE_INFORMATION* info,
                  DWORD* error) {
  const HANDLE file = CreateFileA(
      LiteralPath(from).c_str(), GENERIC_READ | DELETE | FILE_WRITE_ATTRIBUTES,
      FILE_SHARE_READ, nullptr, OPEN_EXISTING,
      FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return file;
  }
  *error = 0;
  if (!GetMoveFacts(file, info)) {
    *error = GetLastError();
  } else if ((info->dwFileAttributes &
              (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
             !OpenedThroughUnixLink(file, from)) {
    return file;
  }
  CloseHandle(file);
  return INVALID_HANDLE_VALUE;
}

namespace {

OperationOutcome MoveFileOpenedFrom(PlatformRun* run, const std::string& from,
                                    const std::string& to,
                                    AtDestination at_destination,
                                    TicketInHand* ticket) {
  BY_HANDLE_FILE_INFORMATION info;
  DWORD error = 0;
  const HANDLE file = OpenToMove(from, &info, &error);
  if (file == INVALID_HANDLE_VALUE)
    return FailedWith(OperationStep::kOpenSource, error);
  const std::string target = LiteralPath(to);
  OperationOutcome moved;
  switch (
      NameOpenFile(file, target, NewName::kRename, at_destination, &error)) {
    case Naming::kNamed:
      // Renamed onto another name of itself, Wine (like POSIX) does nothing
      // and reports success: the source name is still there.
      if (info.nNumberOfLinks > 1 && IsStillNamed(from, file))
        moved = DestinationTaken(OperationStep::kRename, 0);
      break;
    case Naming::kNameTaken:
      moved = DestinationTaken(OperationStep::kRename, static_cast<int>(error));
      break;
    case Naming::kOtherVolume:
      moved =
          CopyAcrossVolumes(run, file, info, target, at_destination, ticket);
      break;
    case Naming::kFailed:
      moved = FailedWith(OperationStep::kRename, error);
      break;
  }
  CloseHandle(file);
  return moved;
}

OperationOutcome MoveFileReplacingAsLookedUp(PlatformRun* run,
                                             const std::string& from,
                                             const std::string& to,
                                             TicketInHand* ticket) {
  // Only a file of the name asked for is replaced, never one that stands
  // there only through its short name (another file: no error number).
  WIN32_FIND_DATAA found;
  switch (LookUpLongName(to, &found)) {
    case Lookup::kFound:
    case Lookup::kNotFound:
      return MoveFileOpenedFrom(run, from, to, AtDestination::kReplaced,
                                ticket);
    case Lookup::kOnlyAsAShortName:
      return OperationFailed(OperationStep::kLookAtDestination, 0);
    case Lookup::kCannotTell:
      break;
  }
  // The search's own error: LookUpLongName makes no call after it.
  return FailedWith(OperationStep::kLookAtDestination, GetLastError());
}

}  // namespace

OperationOutcome MoveFileNoReplace(PlatformRun* run, const std::string& from,
                                   const std::string& to,
                                   TicketInHand* ticket) {
  return NotingSourceMissing(
      MoveFileOpenedFrom(run, from, to, AtDestination::kKept, ticket), from);
}

OperationOutcome MoveFileReplacing(PlatformRun* run, const std::string& from,
                                   const std::string& to,
                                   TicketInHand* ticket) {
  return NotingSourceMissing(MoveFileReplacingAsLookedUp(run, from, to, ticket),
                             from);
}
