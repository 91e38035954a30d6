// Windows side of the platform layer: moving data files, also across
// volumes, and the tests that moving needs.
#include <windows.h>
// After windows.h, which it needs.
#include <winternl.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "platform/win32/paths_win32.h"

namespace {

// The error says that nothing stands at the path, or can (a name too long
// or with wildcards): any other failure to look leaves it unknown.
bool NotFound(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_INVALID_NAME || error == ERROR_FILENAME_EXCED_RANGE ||
         error == ERROR_BAD_PATHNAME || error == ERROR_DIRECTORY ||
         error == ERROR_NO_MORE_FILES;
}

PathKind KindOfAttributes(DWORD attributes, bool follow_links) {
  const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return link && !follow_links ? PathKind::kOther : PathKind::kDirectory;
  if (link) return PathKind::kOther;
  return (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? PathKind::kReadOnlyFile
                                                     : PathKind::kWritableFile;
}

enum class Lookup { kFound, kOnlyAsAShortName, kNotFound, kCannotTell };

// Looks the last name of `path` up in its directory. Win32 finds a file by
// its short (8.3) name as well as by its long one; only a file whose long
// name is the name asked for counts as found.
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

// Whether `name` could be an 8.3 short name: at most eight characters and
// at most one dot followed by at most three.
bool HasShortNameShape(const std::string& name) {
  const size_t dot = name.find('.');
  if (dot == std::string::npos) return !name.empty() && name.size() <= 8;
  return dot > 0 && dot <= 8 && name.size() - dot - 1 <= 3 &&
         name.find('.', dot + 1) == std::string::npos;
}

bool SetDeleteOnClose(HANDLE file, bool delete_it) {
  FILE_DISPOSITION_INFO disposition{delete_it};
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                    sizeof disposition) != 0;
}

bool SetAttributes(HANDLE file, DWORD attributes) {
  FILE_BASIC_INFO basic{};  // zero times: left as they are
  basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
  return SetFileInformationByHandle(file, FileBasicInfo, &basic,
                                    sizeof basic) != 0;
}

// Deletes the name through which `file` was opened (with delete access and
// leave to write attributes), also when the file is read-only. Attributes
// belong to the file, not the name: they are given back afterwards through
// `keeper`, a handle to the file's other name, when there is one.
bool DeleteOpenName(HANDLE file, DWORD attributes, HANDLE keeper) {
  const bool read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  const bool deleted =
      (!read_only ||
       SetAttributes(file, attributes & ~FILE_ATTRIBUTE_READONLY)) &&
      SetDeleteOnClose(file, true);
  if (read_only && (!deleted || keeper != INVALID_HANDLE_VALUE))
    SetAttributes(deleted ? keeper : file, attributes);
  return deleted;
}

// The file that `path` names by its long name, open; kNo when there is
// none.
Probe OpenByLongName(const std::string& path, DWORD access, HANDLE* file,
                     WIN32_FIND_DATAA* found) {
  switch (LookUpLongName(path, found)) {
    case Lookup::kFound:
      break;
    case Lookup::kCannotTell:
      return Probe::kCannotTell;
    default:
      return Probe::kNo;
  }
  *file = OpenToLookAt(path, access);
  if (*file != INVALID_HANDLE_VALUE) return Probe::kYes;
  return NotFound(GetLastError()) ? Probe::kNo : Probe::kCannotTell;
}

bool SameIdentity(const BY_HANDLE_FILE_INFORMATION& a,
                  const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// Whether two open files are one. The file index first: the volume serial
// number that makes it unique is costly to ask for (under Wine four times
// the rest of a move), so only files of one index are asked.
Probe IsSameOpenFile(HANDLE a, HANDLE b) {
  using QueryInformation =
      LONG(WINAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, int);
  static const auto query_information =
      reinterpret_cast<QueryInformation>(reinterpret_cast<void*>(GetProcAddress(
          GetModuleHandleA("ntdll.dll"), "NtQueryInformationFile")));
  constexpr int kFileInternalInformation = 6;
  LARGE_INTEGER index_a{}, index_b{};
  IO_STATUS_BLOCK status{};
  if (query_information != nullptr &&
      query_information(a, &status, &index_a, sizeof index_a,
                        kFileInternalInformation) >= 0 &&
      query_information(b, &status, &index_b, sizeof index_b,
                        kFileInternalInformation) >= 0 &&
      index_a.QuadPart != index_b.QuadPart)
    return Probe::kNo;
  BY_HANDLE_FILE_INFORMATION first, second;
  if (!GetFileInformationByHandle(a, &first) ||
      !GetFileInformationByHandle(b, &second))
    return Probe::kCannotTell;
  return SameIdentity(first, second) ? Probe::kYes : Probe::kNo;
}

// Whether `path` still names the open file `file`.
bool IsStillNamed(const std::string& path, HANDLE file) {
  HANDLE named;
  WIN32_FIND_DATAA found;
  if (OpenByLongName(path, FILE_READ_ATTRIBUTES, &named, &found) != Probe::kYes)
    return false;
  const bool same = IsSameOpenFile(file, named) == Probe::kYes;
  CloseHandle(named);
  return same;
}

// What a move needs to know of the open file: attributes, times, size and
// number of names. Not its identity, whose volume serial number is costly to
// ask for (under Wine four times the rest of a move).
bool GetMoveFacts(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) {
  FILE_BASIC_INFO basic;
  FILE_STANDARD_INFO standard;
  if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic,
                                    sizeof basic) ||
      !GetFileInformationByHandleEx(file, FileStandardInfo, &standard,
                                    sizeof standard))
    return false;
  *info = BY_HANDLE_FILE_INFORMATION{};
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

// What NtSetInformationFile takes to give an open file a new name or one
// more name (the two records have one layout).
struct NameInformation {
  BOOLEAN replace_if_exists;
  HANDLE root_directory;
  ULONG file_name_length;
  WCHAR file_name[1];
};
constexpr int kFileRenameInformation = 10;
constexpr int kFileLinkInformation = 11;
constexpr LONG kStatusObjectNameCollision = static_cast<LONG>(0xC0000035);
constexpr LONG kStatusNotSameDevice = static_cast<LONG>(0xC00000D4);

enum class Naming { kNamed, kNameTaken, kOtherVolume, kFailed };

// Renames the open file `file` to `to`, or gives it `to` as one more hard
// link, replacing what stands there only when asked. Through the handle, so
// that the file renamed is the one opened.
Naming NameOpenFile(HANDLE file, const std::string& to, bool replace,
                    int information_class) {
  using SetInformation =
      LONG(WINAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, int);
  static const auto set_information =
      reinterpret_cast<SetInformation>(reinterpret_cast<void*>(GetProcAddress(
          GetModuleHandleA("ntdll.dll"), "NtSetInformationFile")));
  const std::string literal = LiteralFullPath(to);
  if (set_information == nullptr || literal.size() <= 4) return Naming::kFailed;
  // The \\?\ path as the system's own: \??\ in its place.
  const std::wstring nt_path = WideName("\\??\\" + literal.substr(4));
  const size_t length = nt_path.size() * sizeof(WCHAR);
  std::string buffer(sizeof(NameInformation) + length, '\0');
  auto* name = reinterpret_cast<NameInformation*>(buffer.data());
  name->replace_if_exists = replace;
  name->file_name_length = static_cast<ULONG>(length);
  std::memcpy(name->file_name, nt_path.data(), length);
  IO_STATUS_BLOCK status{};
  const LONG result =
      set_information(file, &status, name, static_cast<ULONG>(buffer.size()),
                      information_class);
  if (result >= 0) return Naming::kNamed;
  if (result == kStatusObjectNameCollision) return Naming::kNameTaken;
  if (result == kStatusNotSameDevice) return Naming::kOtherVolume;
  return Naming::kFailed;
}

bool CopyAllBytes(HANDLE in, HANDLE out) {
  static char buffer[256 * 1024];
  for (;;) {
    DWORD got = 0, put = 0;
    if (!ReadFile(in, buffer, sizeof buffer, &got, nullptr)) return false;
    if (got == 0) return true;
    if (!WriteFile(out, buffer, got, &put, nullptr) || put != got) return false;
  }
}

constexpr char kPartialHead[] = ".KOB_tic.";
constexpr char kPartialTail[] = ".partial.";

// ".KOB_tic.<process>.<n>.partial.": the final dot makes it a name that only
// a \\?\ path can give, and that no data file is filed under (a name ending
// in a dot is set aside).
bool IsPartialCopyName(const std::string& name) {
  const size_t head = sizeof kPartialHead - 1, tail = sizeof kPartialTail - 1;
  if (name.size() <= head + tail || name.rfind(kPartialHead, 0) != 0 ||
      name.compare(name.size() - tail, tail, kPartialTail) != 0)
    return false;
  const std::string middle = name.substr(head, name.size() - head - tail);
  const size_t dot = middle.find('.');
  return dot != std::string::npos && dot > 0 && dot + 1 < middle.size() &&
         middle.find_first_not_of("0123456789.") == std::string::npos &&
         middle.find('.', dot + 1) == std::string::npos;
}

// A killed run's partial copy goes when its handle closes; a crash of the
// whole machine leaves it. Removed here, once per directory and run, when
// nobody holds it: a live run keeps its own open, sharing nothing.
void RemoveDeadPartialCopies(const std::string& directory) {
  static std::set<std::string> swept;
  if (!swept.insert(directory).second) return;
  const std::string pattern = LiteralPathIn(directory, ".KOB_tic.*");
  if (pattern.empty()) return;
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (!IsPartialCopyName(found.cFileName)) continue;
    const HANDLE file = CreateFileA(
        LiteralPathIn(directory, found.cFileName).c_str(),
        DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) continue;
    BY_HANDLE_FILE_INFORMATION info;
    // A crash after the copy got its final name leaves the two names of one
    // file: only the partial one goes.
    if (GetFileInformationByHandle(file, &info) &&
        (info.dwFileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0)
      DeleteOpenName(file, info.dwFileAttributes,
                     info.nNumberOfLinks > 1 ? file : INVALID_HANDLE_VALUE);
    CloseHandle(file);
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

// The attributes a copy takes over from its source.
constexpr DWORD kCopiedAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
    FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// A move onto another volume, of the source open as `in`. The copy is
// written under a partial name of its own in the destination directory,
// opened to be deleted when it is closed, so a run that dies at any moment
// leaves nothing of it under that name. With its times and attributes,
// flushed, it gets its final name as a second link (replacing only when
// asked), which outlives the first; only then is the source deleted. The
// source is held open all along, sharing only reading: no writer, no other
// run can change, move or delete it meanwhile.
MoveResult CopyAcrossVolumes(HANDLE in,
                             const BY_HANDLE_FILE_INFORMATION& source,
                             const std::string& to, bool replace) {
  if (!replace) {
    if (GetFileAttributesA(to.c_str()) != INVALID_FILE_ATTRIBUTES)
      return MoveResult::kDestinationTaken;
    if (!NotFound(GetLastError())) return MoveResult::kFailed;
  }
  const std::string directory = DirectoryPart(to);
  RemoveDeadPartialCopies(directory);

  // A name no other run uses now; one that a file has already is skipped.
  HANDLE out = INVALID_HANDLE_VALUE;
  for (int n = 0; n < 100 && out == INVALID_HANDLE_VALUE; ++n) {
    const std::string partial = LiteralPathIn(
        directory, kPartialHead + std::to_string(GetCurrentProcessId()) + "." +
                       std::to_string(n) + kPartialTail);
    if (partial.empty()) break;
    out = CreateFileA(partial.c_str(),
                      GENERIC_WRITE | DELETE | FILE_WRITE_ATTRIBUTES, 0,
                      nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN |
                          FILE_FLAG_DELETE_ON_CLOSE,
                      nullptr);
    if (out == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
      break;
  }
  if (out == INVALID_HANDLE_VALUE) return MoveResult::kFailed;

  // The attributes before the final name, so that no moment shows the copy
  // without them; where the volume keeps only read-only, that one.
  const DWORD attributes = source.dwFileAttributes & kCopiedAttributes;
  const bool copied =
      CopyAllBytes(in, out) &&
      SetFileTime(out, &source.ftCreationTime, &source.ftLastAccessTime,
                  &source.ftLastWriteTime) &&
      (SetAttributes(out, attributes) ||
       SetAttributes(out, attributes & FILE_ATTRIBUTE_READONLY)) &&
      FlushFileBuffers(out);
  const Naming linked =
      copied ? NameOpenFile(out, to, replace, kFileLinkInformation)
             : Naming::kFailed;
  if (linked != Naming::kNamed) {
    CloseHandle(out);
    return linked == Naming::kNameTaken ? MoveResult::kDestinationTaken
                                        : MoveResult::kFailed;
  }

  // The copy stands under its final name and is never deleted from here on:
  // it may be the only copy. A source that cannot be deleted stays, with its
  // ticket, for the next run.
  const bool source_gone =
      DeleteOpenName(in, source.dwFileAttributes, INVALID_HANDLE_VALUE);
  CloseHandle(out);
  return source_gone ? MoveResult::kMoved : MoveResult::kFailed;
}

bool SameBytes(HANDLE a, HANDLE b) {
  static char first[64 * 1024], second[sizeof first];
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(a, start, nullptr, FILE_BEGIN)) return false;
  for (;;) {
    DWORD got_a = 0, got_b = 0;
    if (!ReadFile(a, first, sizeof first, &got_a, nullptr) ||
        !ReadFile(b, second, sizeof second, &got_b, nullptr) ||
        got_a != got_b || std::memcmp(first, second, got_a) != 0)
      return false;
    if (got_a == 0) return true;
  }
}

// Whether `to` is, under its long name, another file, read-only, with the
// size, the modification time and the bytes of the open file `in`: its copy.
bool IsReadOnlyCopyOf(HANDLE in, const BY_HANDLE_FILE_INFORMATION& source,
                      const std::string& to) {
  WIN32_FIND_DATAA found;
  if (LookUpLongName(to, &found) != Lookup::kFound ||
      (found.dwFileAttributes &
       (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY |
        FILE_ATTRIBUTE_REPARSE_POINT)) != FILE_ATTRIBUTE_READONLY ||
      found.nFileSizeHigh != source.nFileSizeHigh ||
      found.nFileSizeLow != source.nFileSizeLow ||
      CompareFileTime(&found.ftLastWriteTime, &source.ftLastWriteTime) != 0)
    return false;
  const HANDLE copy = CreateFileA(
      LiteralPath(to).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT,
      nullptr);
  if (copy == INVALID_HANDLE_VALUE) return false;
  const bool same =
      IsSameOpenFile(in, copy) == Probe::kNo && SameBytes(in, copy);
  CloseHandle(copy);
  return same;
}

// Opens the file to be moved with delete access, sharing only reading: a
// file that another program has open for writing (sharing delete or not)
// is not opened, and none can open it to write while it is moved. Links,
// junctions and directories are not moved.
HANDLE OpenToMove(const std::string& from, BY_HANDLE_FILE_INFORMATION* info) {
  const HANDLE file = CreateFileA(
      LiteralPath(from).c_str(), GENERIC_READ | DELETE | FILE_WRITE_ATTRIBUTES,
      FILE_SHARE_READ, nullptr, OPEN_EXISTING,
      FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return file;
  if (!GetMoveFacts(file, info) ||
      (info->dwFileAttributes &
       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
      OpenedThroughUnixLink(file, from)) {
    CloseHandle(file);
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

MoveResult MoveFileOpenedFrom(const std::string& from, const std::string& to,
                              bool replace) {
  BY_HANDLE_FILE_INFORMATION info;
  const HANDLE file = OpenToMove(from, &info);
  if (file == INVALID_HANDLE_VALUE) return MoveResult::kFailed;
  const std::string target = LiteralPath(to);
  MoveResult result = MoveResult::kFailed;
  switch (NameOpenFile(file, target, replace, kFileRenameInformation)) {
    case Naming::kNamed:
      // Renamed onto another name of itself, Wine (like POSIX) does nothing
      // and reports success: the source name is still there.
      result = info.nNumberOfLinks > 1 && IsStillNamed(from, file)
                   ? MoveResult::kDestinationTaken
                   : MoveResult::kMoved;
      break;
    case Naming::kNameTaken:
      result = MoveResult::kDestinationTaken;
      break;
    case Naming::kOtherVolume:
      result = CopyAcrossVolumes(file, info, target, replace);
      break;
    case Naming::kFailed:
      break;
  }
  CloseHandle(file);
  return result;
}

}  // namespace

PathKind KindAt(const std::string& path) {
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
      return KindOfAttributes(found.dwFileAttributes, false);
    case Lookup::kOnlyAsAShortName:
      return PathKind::kOtherFilesShortName;
    case Lookup::kNotFound:
      return PathKind::kNothing;
    case Lookup::kCannotTell:
      break;
  }
  return PathKind::kCannotTell;
}

PathKind KindAtArea(const std::string& file_echo,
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
  return KindAtFollowingLinks(file_echo + area_name);
}

Probe IsTwinCopy(const std::string& source, const std::string& copy) {
  BY_HANDLE_FILE_INFORMATION info;
  const HANDLE file = CreateFileA(
      LiteralPath(source).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT,
      nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return NotFound(GetLastError()) ? Probe::kNo : Probe::kCannotTell;
  const bool twin =
      GetMoveFacts(file, &info) &&
      (info.dwFileAttributes &
       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
      IsReadOnlyCopyOf(file, info, copy);
  CloseHandle(file);
  return twin ? Probe::kYes : Probe::kNo;
}

Probe FilesHoldTheSameBytes(const std::string& a, const std::string& b) {
  HANDLE files[2];
  const std::string* paths[2] = {&a, &b};
  for (int i = 0; i < 2; ++i) {
    files[i] = CreateFileA(
        LiteralPath(*paths[i]).c_str(), GENERIC_READ,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT,
        nullptr);
    if (files[i] == INVALID_HANDLE_VALUE) {
      const Probe none =
          NotFound(GetLastError()) ? Probe::kNo : Probe::kCannotTell;
      if (i == 1) CloseHandle(files[0]);
      return none;
    }
  }
  LARGE_INTEGER size_a, size_b;
  const bool same =
      GetFileSizeEx(files[0], &size_a) && GetFileSizeEx(files[1], &size_b) &&
      size_a.QuadPart == size_b.QuadPart && SameBytes(files[0], files[1]);
  CloseHandle(files[0]);
  CloseHandle(files[1]);
  return same ? Probe::kYes : Probe::kNo;
}

bool RemoveCopiedSource(const std::string& source, const std::string& copy) {
  // Held open from the comparison to the deletion, sharing only reading:
  // the file deleted is the one compared.
  BY_HANDLE_FILE_INFORMATION info;
  const HANDLE file = OpenToMove(source, &info);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool removed =
      (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 &&
      IsReadOnlyCopyOf(file, info, copy) &&
      DeleteOpenName(file, info.dwFileAttributes, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  return removed;
}

PathKind KindAtFollowingLinks(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return NotFound(GetLastError()) ? PathKind::kNothing
                                    : PathKind::kCannotTell;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && NamesADevice(path))
    return PathKind::kOther;
  return KindOfAttributes(attributes, true);
}

namespace {

Probe IsSameDirectory(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION first, second;
  for (const auto& [path, info] : {std::pair{&a, &first}, {&b, &second}}) {
    const HANDLE directory =
        OpenToLookAt(DirectoryPart(*path), FILE_READ_ATTRIBUTES);
    if (directory == INVALID_HANDLE_VALUE) return Probe::kCannotTell;
    const bool got = GetFileInformationByHandle(directory, info) != 0;
    CloseHandle(directory);
    if (!got) return Probe::kCannotTell;
  }
  return SameIdentity(first, second) ? Probe::kYes : Probe::kNo;
}

}  // namespace

Probe IsSameFile(const std::string& a, const std::string& b) {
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

TakenDestination LookAtTakenDestination(const std::string& source,
                                        const std::string& destination) {
  return {KindAt(destination), IsSameFile(source, destination)};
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

bool DeleteTicketFile(const std::string& ticket) {
  // A read-only ticket whose file has been filed is done with all the same.
  const std::string path = LiteralPath(ticket);
  const DWORD attributes = GetFileAttributesA(path.c_str());
  const bool read_only = attributes != INVALID_FILE_ATTRIBUTES &&
                         (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (read_only) {
    SetFileAttributesA(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  if (DeleteFileA(path.c_str())) return true;
  if (read_only) SetFileAttributesA(path.c_str(), attributes);
  return false;
}

MoveResult MoveFileNoReplace(const std::string& from, const std::string& to) {
  return MoveFileOpenedFrom(from, to, false);
}

bool MoveFileReplacing(const std::string& from, const std::string& to) {
  // Only a file of the name asked for is replaced, never one that stands
  // there only through its short name.
  WIN32_FIND_DATAA found;
  const Lookup standing = LookUpLongName(to, &found);
  if (standing != Lookup::kFound && standing != Lookup::kNotFound) return false;
  return MoveFileOpenedFrom(from, to, true) == MoveResult::kMoved;
}
