// Windows side of the platform layer: whether two names or two handles are
// one and the same file, or two directories one.
#include <windows.h>
// After windows.h, which it needs.
#include <winternl.h>

#include <string>
#include <utility>

#include "platform/platform.h"
#include "platform/win32/moves_win32.h"
#include "platform/win32/paths_win32.h"

// Tells whether two names or two open handles lead to one file, and whether two paths lie in one
// directory. Names are first opened by their long name, and the handles then compared; directories
// are opened and compared by volume serial number and file index. The answers are mostly
// three-way, so that a failed look is not taken for a difference. Handles opened here are closed
// here, while those passed in stay the caller's.
bool SameIdentity(const BY_HANDLE_FILE_INFORMATION& a,
                  const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// The file index first: the volume serial number that makes it unique is
// costly to ask for (under Wine four times the rest of a move), so only files
// of one index are asked.
Probe IsSameOpenFile(HANDLE a, HANDLE b) {
  using QueryInformation =
      LONG(WINAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, int);
  static const auto query_information =
      reinterpret_cast<QueryInformation>(reinterpret_cast<void*>(GetProcAddress(
          GetModuleHandleA("ntdll.dll"), "NtQueryInformationFile")));
  constexpr int kFileInternalInformation = 6;
  LARGE_INTEGER index_a{}, index_b{};
  IO_STATUS_BLOCK status{};
  // Only a difference settles it here. Equal indexes may belong to two volumes: index 5 on each
  // goes on to the serial numbers below, which differ, giving kNo. A missing function or a failed
  // query goes there too.
  if (query_information != nullptr &&
      query_information(a, &status, &index_a, sizeof index_a,
                        kFileInternalInformation) >= 0 &&
      query_information(b, &status, &index_b, sizeof index_b,
                        kFileInternalInformation) >= 0 &&
      index_a.QuadPart != index_b.QuadPart)
    return Probe::kNo;
  BY_HANDLE_FILE_INFORMATION first, second;
  // RemoveOpenSecondName reads GetLastError after kCannotTell, so no call may come between this
  // failure and the return.
  if (!GetFileInformationByHandle(a, &first) ||
      !GetFileInformationByHandle(b, &second))
    return Probe::kCannotTell;
  return SameIdentity(first, second) ? Probe::kYes : Probe::kNo;
}

bool IsStillNamed(const std::string& path, HANDLE file) {
  HANDLE named;
  WIN32_FIND_DATAA found;
  // A name that cannot be opened counts as gone, so MoveFileOpenedFrom then lets its rename stand
  // as done.
  if (OpenByLongName(path, FILE_READ_ATTRIBUTES, &named, &found) != Probe::kYes)
    return false;
  const bool same = IsSameOpenFile(file, named) == Probe::kYes;
  CloseHandle(named);
  return same;
}

// For C:\in\a and C:\in\b both passes open C:\in, giving kYes. RemoveOpenSecondName deletes a
// like-spelled name only on kNo, so kCannotTell keeps it.
Probe IsSameDirectory(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION first, second;
  for (const auto& [path, info] : {std::pair{&a, &first}, {&b, &second}}) {
    const HANDLE directory =
        OpenToLookAt(DirectoryToOpen(*path), FILE_READ_ATTRIBUTES);
    if (directory == INVALID_HANDLE_VALUE) return Probe::kCannotTell;
    const bool got = GetFileInformationByHandle(directory, info) != 0;
    CloseHandle(directory);
    if (!got) return Probe::kCannotTell;
  }
  return SameIdentity(first, second) ? Probe::kYes : Probe::kNo;
}

Probe IsSameFile(PlatformRun*, const std::string& a, const std::string& b) {
  // Both start invalid, so that the closing loop passes over `b` when `a` did not open.
  HANDLE files[2] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
  WIN32_FIND_DATAA found;
  Probe probe = OpenByLongName(a, FILE_READ_ATTRIBUTES, &files[0], &found);
  if (probe == Probe::kYes)
    probe = OpenByLongName(b, FILE_READ_ATTRIBUTES, &files[1], &found);
  if (probe == Probe::kYes) probe = IsSameOpenFile(files[0], files[1]);
  for (HANDLE file : files) {
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  return probe;
}

TakenDestination LookAtTakenDestination(PlatformRun* run,
                                        const std::string& source,
                                        const std::string& destination) {
  return {KindAt(run, destination), IsSameFile(run, source, destination)};
}
