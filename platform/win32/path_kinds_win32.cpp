// Windows side of the platform layer: what stands at a path, found by its
// long name and never through another file's short (8.3) name.
#include <windows.h>

#include <string>

#include "platform/platform.h"
#include "platform/win32/moves_win32.h"
#include "platform/win32/paths_win32.h"

bool NotFound(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_INVALID_NAME || error == ERROR_FILENAME_EXCED_RANGE ||
         error == ERROR_BAD_PATHNAME || error == ERROR_DIRECTORY ||
         error == ERROR_NO_MORE_FILES;
}

Lookup LookUpLongName(const std::string& path, WIN32_FIND_DATAA* found) {
  const std::string name = LastComponent(path);
  // Wildcards to the search; no file's name holds them.
  if (name.find_first_of("*?<>\"") != std::string::npos)
    return Lookup::kNotFound;
  const HANDLE search = FindFirstFileA(LiteralPath(path).c_str(), found);
  if (search == INVALID_HANDLE_VALUE)
    return NotFound(GetLastError()) ? Lookup::kNotFound : Lookup::kCannotTell;
  FindClose(search);
  return SameNameIgnoringCase(found->cFileName, name)
             ? Lookup::kFound
             : Lookup::kOnlyAsAShortName;
}

Probe OpenByLongName(const std::string& path, DWORD access, HANDLE* file,
                     WIN32_FIND_DATAA* found) {
  switch (LookUpLongName(path, found)) {
    case Lookup::kFound:
      break;
    case Lookup::kCannotTell:
      return Probe::kCannotTell;
    case Lookup::kOnlyAsAShortName:
    case Lookup::kNotFound:
      return Probe::kNo;
  }
  *file = OpenToLookAt(path, access);
  if (*file != INVALID_HANDLE_VALUE) return Probe::kYes;
  return NotFound(GetLastError()) ? Probe::kNo : Probe::kCannotTell;
}

namespace {

// What a link to a directory counts as.
enum class DirectoryLink { kOther, kTheDirectory };

PathKind KindOfAttributes(DWORD attributes, DirectoryLink directory_link) {
  const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return link && directory_link == DirectoryLink::kOther
               ? PathKind::kOther
               : PathKind::kDirectory;
  if (link) return PathKind::kOther;
  return (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? PathKind::kReadOnlyFile
                                                     : PathKind::kWritableFile;
}

// Whether `name` could be an 8.3 short name: at most eight characters and
// at most one dot followed by at most three.
bool HasShortNameShape(const std::string& name) {
  const size_t dot = name.find('.');
  if (dot == std::string::npos) return !name.empty() && name.size() <= 8;
  return dot > 0 && dot <= 8 && name.size() - dot - 1 <= 3 &&
         name.find('.', dot + 1) == std::string::npos;
}

}  // namespace

PathKind KindAt(PlatformRun*, const std::string& path) {
  // Such names are set aside: once filed, no ordinary Windows program could
  // open or delete the file, and a partial copy's name ends in a dot.
  if (EndsInDotOrBlank(LastComponent(path)) || NamesADevice(path))
    return PathKind::kOther;
  WIN32_FIND_DATAA found;
  switch (LookUpLongName(path, &found)) {
    case Lookup::kFound:
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
          IsUnixLink(path))
        return PathKind::kOther;
      return KindOfAttributes(found.dwFileAttributes, DirectoryLink::kOther);
    case Lookup::kOnlyAsAShortName:
      return PathKind::kOtherFilesShortName;
    case Lookup::kNotFound:
      return PathKind::kNothing;
    case Lookup::kCannotTell:
      break;
  }
  return PathKind::kCannotTell;
}

PathKind KindAtArea(PlatformRun* run, const std::string& file_echo,
                    const std::string& area_name) {
  // Each part the ticket names, from the first, as far as it stands: Win32
  // finds a directory by its short name too, and a part that finds one only
  // so reaches another area's directory. Only a name of the 8.3 shape can be
  // a short name.
  for (size_t start = 0; start <= area_name.size();) {
    size_t end = area_name.find_first_of("\\/", start);
    if (end == std::string::npos) end = area_name.size();
    const std::string part = area_name.substr(start, end - start);
    start = end + 1;
    if (!HasShortNameShape(part)) continue;
    WIN32_FIND_DATAA found;
    const Lookup lookup =
        LookUpLongName(file_echo + area_name.substr(0, end), &found);
    if (lookup == Lookup::kOnlyAsAShortName)
      return PathKind::kOtherFilesShortName;
    if (lookup == Lookup::kCannotTell) return PathKind::kCannotTell;
    if (lookup == Lookup::kNotFound) break;
  }
  return KindAtFollowingLinks(run, file_echo + area_name);
}

PathKind KindAtFollowingLinks(PlatformRun*, const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return NotFound(GetLastError()) ? PathKind::kNothing
                                    : PathKind::kCannotTell;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && NamesADevice(path))
    return PathKind::kOther;
  return KindOfAttributes(attributes, DirectoryLink::kTheDirectory);
}
