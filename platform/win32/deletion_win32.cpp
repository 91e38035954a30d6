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

bool DeleteOpenName(HANDLE file, DWORD attributes, HANDLE keeper) {
  const bool read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  const bool deleted =
      (!read_only ||
       SetAttributes(file, attributes & ~FILE_ATTRIBUTE_READONLY)) &&
      SetDeleteOnClose(file);
  if (read_only && (!deleted || keeper != INVALID_HANDLE_VALUE))
    SetAttributes(deleted ? keeper : file, attributes);
  return deleted;
}

bool RemoveSecondName(const std::string& from, const std::string& to) {
  WIN32_FIND_DATAA from_entry, to_entry;
  HANDLE from_file = INVALID_HANDLE_VALUE, to_file = INVALID_HANDLE_VALUE;
  BY_HANDLE_FILE_INFORMATION from_info;
  const Probe from_open = OpenByLongName(
      from, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, &from_file,
      &from_entry);
  // Gone already: another run removed it.
  if (from_open == Probe::kNo &&
      LookUpLongName(from, &from_entry) == Lookup::kNotFound)
    return true;
  bool done = false;
  if (from_open == Probe::kYes &&
      OpenByLongName(to, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, &to_file,
                     &to_entry) == Probe::kYes &&
      IsSameOpenFile(from_file, to_file) == Probe::kYes &&
      GetFileInformationByHandle(from_file, &from_info) &&
      (from_info.dwFileAttributes &
       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0) {
    // One directory entry under two spellings (short names, case, \\?\) is
    // the file's only name there, and stays.
    const bool one_entry =
        from_info.nNumberOfLinks < 2 ||
        (SameNameIgnoringCase(from_entry.cFileName, to_entry.cFileName) &&
         IsSameDirectory(from, to) != Probe::kNo);
    done = one_entry ||
           DeleteOpenName(from_file, from_info.dwFileAttributes, to_file);
  }
  if (from_file != INVALID_HANDLE_VALUE) CloseHandle(from_file);
  if (to_file != INVALID_HANDLE_VALUE) CloseHandle(to_file);
  return done;
}
