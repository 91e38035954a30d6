// Windows side of the platform layer: attributes set through a handle, and
// deleting a name through its handle, also of a read-only file: a second
// name of a filed file.
#include <windows.h>

#include <string>

#include "platform/platform.h"
#include "platform/win32/moves_win32.h"
#include "platform/win32/paths_win32.h"

namespace {

bool SetDeleteOnClose(HANDLE file) {
  FILE_DISPOSITION_INFO disposition{TRUE};
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                    sizeof disposition) != 0;
}

}  // namespace

bool SetAttributes(HANDLE file, DWORD attributes) {
  FILE_BASIC_INFO basic{};  // zero times: left as they are
  basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
  return SetFileInformationByHandle(file, FileBasicInfo, &basic,
                                    sizeof basic) != 0;
}

bool DeleteOpenName(HANDLE file, DWORD attributes, HANDLE keeper,
                    DWORD* error) {
  const bool read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  const bool deleted =
      (!read_only ||
       SetAttributes(file, attributes & ~FILE_ATTRIBUTE_READONLY)) &&
      SetDeleteOnClose(file);
  *error = deleted ? 0 : GetLastError();
  if (read_only && (!deleted || keeper != INVALID_HANDLE_VALUE))
    SetAttributes(deleted ? keeper : file, attributes);
  return deleted;
}

namespace {

// Removes `from`, open as `from_file` with leave to delete it, where `to`
// names the same file and it is no directory.
OperationOutcome RemoveOpenSecondName(const std::string& from,
                                      const std::string& to, HANDLE from_file,
                                      const WIN32_FIND_DATAA& from_entry) {
  WIN32_FIND_DATAA to_entry;
  HANDLE to_file = INVALID_HANDLE_VALUE;
  BY_HANDLE_FILE_INFORMATION from_info;
  OperationOutcome removed;
  switch (OpenByLongName(to, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                         &to_file, &to_entry)) {
    case Probe::kYes:
      break;
    case Probe::kNo:
      // Nothing of that long name: no file to compare with.
      return OperationFailed(OperationStep::kLookAtDestination, 0);
    case Probe::kCannotTell:
      // The look's own error: OpenByLongName makes no call after it.
      return FailedWith(OperationStep::kLookAtDestination, GetLastError());
  }
  DWORD error = 0;
  const Probe same = IsSameOpenFile(from_file, to_file);
  if (same != Probe::kYes) {
    // Where it cannot tell, its last call's error.
    removed = FailedWith(OperationStep::kCompare,
                         same == Probe::kNo ? 0 : GetLastError());
  } else if (!GetFileInformationByHandle(from_file, &from_info)) {
    removed = FailedWith(OperationStep::kCompare, GetLastError());
  } else if ((from_info.dwFileAttributes &
              (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    removed = OperationFailed(OperationStep::kCompare, 0);
  } else {
    // One directory entry under two spellings (short names, case, \\?\) is
    // the file's only name there, and stays.
    const bool one_entry =
        from_info.nNumberOfLinks < 2 ||
        (SameNameIgnoringCase(from_entry.cFileName, to_entry.cFileName) &&
         IsSameDirectory(from, to) != Probe::kNo);
    if (!one_entry &&
        !DeleteOpenName(from_file, from_info.dwFileAttributes, to_file, &error))
      removed = FailedWith(OperationStep::kRemove, error);
  }
  CloseHandle(to_file);
  return removed;
}

OperationOutcome RemoveSecondNameAsLooked(const std::string& from,
                                          const std::string& to) {
  WIN32_FIND_DATAA from_entry;
  HANDLE from_file = INVALID_HANDLE_VALUE;
  const Probe from_open = OpenByLongName(
      from, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, &from_file,
      &from_entry);
  if (from_open == Probe::kYes) {
    const OperationOutcome removed =
        RemoveOpenSecondName(from, to, from_file, from_entry);
    CloseHandle(from_file);
    return removed;
  }
  // The look's own error: OpenByLongName makes no call after it.
  if (from_open == Probe::kCannotTell)
    return FailedWith(OperationStep::kOpenSource, GetLastError());
  // Gone already: another run removed it.
  if (LookUpLongName(from, &from_entry) == Lookup::kNotFound) return {};
  return OperationFailed(OperationStep::kOpenSource, 0);
}

}  // namespace

OperationOutcome RemoveSecondName(PlatformRun*, const std::string& from,
                                  const std::string& to) {
  return NotingSourceMissing(RemoveSecondNameAsLooked(from, to), from);
}
