// Windows side of the platform layer: the ANSI Win32 API.
#include <windows.h>
// After windows.h, which it needs.
#include <winternl.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

const char kDefaultInboundPath[] = "c:\\mail\\Inbound\\";
const char kDefaultFileEchoPath[] = "c:\\mail\\Fileecho\\";
const char kPathSeparator[] = "\\";

namespace {

HANDLE ToHandle(TicketFile file) {
  return reinterpret_cast<HANDLE>(file.handle);
}

std::string FullPath(const std::string& path) {
  char full[4096];
  const DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  return n > 0 && n < sizeof full ? std::string(full, n) : std::string();
}

// A device name such as NUL, CON, AUX or COM1, also with an extension
// ("aux.tic"), names the device in every directory.
bool NamesADevice(const std::string& path) {
  return FullPath(path).rfind("\\\\.\\", 0) == 0;
}

// The path of the file itself, also when its name is a device name: with
// the \\?\ prefix a name is taken as it stands.
std::string LiteralPath(const std::string& path) {
  if (!NamesADevice(path)) return path;
  const size_t separator = path.find_last_of("\\/:");
  const std::string directory = FullPath(
      separator == std::string::npos ? "." : path.substr(0, separator + 1));
  if (directory.empty()) return path;
  return "\\\\?\\" + directory + (directory.back() == '\\' ? "" : "\\") +
         path.substr(separator + 1);
}

}  // namespace

void PrepareProcess() {
  // Unattended: a missing drive or a crash must never wait for a click.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX |
               SEM_NOOPENFILEERRORBOX);
}

std::string ReadProfileString(const char* section, const char* key,
                              const char* default_value) {
  // A bare file name: the profile lies in the Windows directory.
  char value[2048];
  GetPrivateProfileStringA(section, key, default_value, value, sizeof value,
                           "KOB_tic.ini");
  return value;
}

struct DirectorySearch {
  HANDLE handle;
  WIN32_FIND_DATAA found;
  bool found_unread;
};

DirectorySearch* StartDirectorySearch(const std::string& pattern) {
  DirectorySearch* search = new DirectorySearch{};
  search->handle = FindFirstFileA(pattern.c_str(), &search->found);
  if (search->handle == INVALID_HANDLE_VALUE) {
    delete search;
    return nullptr;
  }
  search->found_unread = true;
  return search;
}

bool NextSearchEntry(DirectorySearch* search, SearchEntry* entry) {
  if (!search->found_unread && !FindNextFileA(search->handle, &search->found)) {
    return false;
  }
  search->found_unread = false;
  entry->name = search->found.cFileName;
  entry->attributes = search->found.dwFileAttributes;
  return true;
}

void EndDirectorySearch(DirectorySearch* search) {
  FindClose(search->handle);
  delete search;
}

bool OpenTicketFile(const std::string& path, TicketFile* file, int* error) {
  // Others may read the ticket while it is open here, but not write it.
  const HANDLE handle =
      CreateFileA(LiteralPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *error = static_cast<int>(GetLastError());
    return false;
  }
  file->handle = reinterpret_cast<intptr_t>(handle);
  return true;
}

bool ReadTicketFile(TicketFile file, char* buffer, size_t capacity, size_t* got,
                    int* error) {
  DWORD read = 0;
  if (!ReadFile(ToHandle(file), buffer, static_cast<DWORD>(capacity), &read,
                nullptr)) {
    *error = static_cast<int>(GetLastError());
    return false;
  }
  *got = read;
  return true;
}

bool CloseTicketFile(TicketFile file, int* error) {
  if (CloseHandle(ToHandle(file))) return true;
  *error = static_cast<int>(GetLastError());
  return false;
}

std::string IoErrorMessage(int error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return "File not found";
    case ERROR_PATH_NOT_FOUND:
      return "Invalid filename";
    case ERROR_TOO_MANY_OPEN_FILES:
      return "Too many open files";
    case ERROR_ACCESS_DENIED:
      return "File access denied";
    default:
      return "I/O error " + std::to_string(error);
  }
}

bool CreateOneDirectory(const std::string& path) {
  return CreateDirectoryA(path.c_str(), nullptr) != 0;
}

namespace {

// The error says that nothing stands at the path, or can (a name too long
// or with wildcards): any other failure to look leaves it unknown.
bool NotFound(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_INVALID_NAME || error == ERROR_FILENAME_EXCED_RANGE ||
         error == ERROR_BAD_PATHNAME || error == ERROR_DIRECTORY;
}

PathKind KindOfAttributes(const std::string& path, DWORD attributes,
                          bool follow_links) {
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return NotFound(GetLastError()) ? PathKind::kNothing
                                    : PathKind::kCannotTell;
  const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return link && !follow_links ? PathKind::kOther : PathKind::kDirectory;
  if (link || NamesADevice(path)) return PathKind::kOther;
  return (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? PathKind::kReadOnlyFile
                                                     : PathKind::kWritableFile;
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

// What NtSetInformationFile takes to give an open file one more name.
struct LinkInformation {
  BOOLEAN replace_if_exists;
  HANDLE root_directory;
  ULONG file_name_length;
  WCHAR file_name[1];
};
constexpr int kFileLinkInformation = 11;
constexpr LONG kStatusObjectNameCollision = static_cast<LONG>(0xC0000035);

// Gives the open file `file` the name `to` as one more hard link, replacing
// what stands there only when asked. The kernel call is the one way to do
// so that replaces in one step.
MoveResult LinkOpenFile(HANDLE file, const std::string& to, bool replace) {
  using SetInformation =
      LONG(WINAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, int);
  static const auto set_information =
      reinterpret_cast<SetInformation>(reinterpret_cast<void*>(GetProcAddress(
          GetModuleHandleA("ntdll.dll"), "NtSetInformationFile")));
  std::string full = to.rfind("\\\\?\\", 0) == 0 ? to.substr(4) : FullPath(to);
  if (set_information == nullptr || full.empty()) return MoveResult::kFailed;
  if (full.rfind("\\\\", 0) == 0) full = "UNC" + full.substr(1);
  const std::string nt_path = "\\??\\" + full;
  const int length = MultiByteToWideChar(
      CP_ACP, 0, nt_path.data(), static_cast<int>(nt_path.size()), nullptr, 0);
  if (length <= 0) return MoveResult::kFailed;
  std::string buffer(sizeof(LinkInformation) + length * sizeof(WCHAR), '\0');
  auto* link = reinterpret_cast<LinkInformation*>(buffer.data());
  link->replace_if_exists = replace;
  link->file_name_length = length * sizeof(WCHAR);
  MultiByteToWideChar(CP_ACP, 0, nt_path.data(),
                      static_cast<int>(nt_path.size()), link->file_name,
                      length);
  IO_STATUS_BLOCK status{};
  const LONG result =
      set_information(file, &status, link, static_cast<ULONG>(buffer.size()),
                      kFileLinkInformation);
  if (result >= 0) return MoveResult::kMoved;
  return result == kStatusObjectNameCollision ? MoveResult::kDestinationTaken
                                              : MoveResult::kFailed;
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

// A move onto another volume. The copy is written under a name of its own
// in the destination directory, opened to be deleted when it is closed, so a
// run that dies at any moment leaves nothing of it under that name. Flushed,
// it gets its final name as a second link (replacing only when asked), which
// outlives the first; only then is the source deleted. The source is held
// open against writers all along: a file still being written is not copied.
MoveResult CopyAcrossVolumes(const std::string& from, const std::string& to,
                             bool replace) {
  if (!replace && GetFileAttributesA(to.c_str()) != INVALID_FILE_ATTRIBUTES)
    return MoveResult::kDestinationTaken;
  const HANDLE in = CreateFileA(
      from.c_str(), GENERIC_READ | DELETE | FILE_WRITE_ATTRIBUTES,
      FILE_SHARE_READ, nullptr, OPEN_EXISTING,
      FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (in == INVALID_HANDLE_VALUE) return MoveResult::kFailed;
  BY_HANDLE_FILE_INFORMATION source;
  if (!GetFileInformationByHandle(in, &source) ||
      (source.dwFileAttributes &
       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    CloseHandle(in);
    return MoveResult::kFailed;
  }

  // A name no other run uses now; one that a file has already is skipped.
  const std::string directory = to.substr(0, to.find_last_of("\\/") + 1);
  HANDLE out = INVALID_HANDLE_VALUE;
  for (int n = 0; n < 100 && out == INVALID_HANDLE_VALUE; ++n) {
    const std::string partial = directory + ".KOB_tic." +
                                std::to_string(GetCurrentProcessId()) + "." +
                                std::to_string(n) + ".partial";
    out = CreateFileA(partial.c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                      CREATE_NEW,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN |
                          FILE_FLAG_DELETE_ON_CLOSE,
                      nullptr);
    if (out == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
      break;
  }
  if (out == INVALID_HANDLE_VALUE) {
    CloseHandle(in);
    return MoveResult::kFailed;
  }

  const bool copied =
      CopyAllBytes(in, out) &&
      SetFileTime(out, &source.ftCreationTime, &source.ftLastAccessTime,
                  &source.ftLastWriteTime) &&
      FlushFileBuffers(out);
  const MoveResult linked =
      copied ? LinkOpenFile(out, to, replace) : MoveResult::kFailed;
  if (linked != MoveResult::kMoved) {
    CloseHandle(out);
    CloseHandle(in);
    return linked;
  }

  // The copy stands; now the source goes, read-only or not.
  const DWORD attributes = source.dwFileAttributes;
  const bool read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if ((read_only &&
       !SetAttributes(in, attributes & ~FILE_ATTRIBUTE_READONLY)) ||
      !SetDeleteOnClose(in, true)) {
    if (read_only) SetAttributes(in, attributes);
    CloseHandle(out);
    DeleteFileA(to.c_str());
    CloseHandle(in);
    return MoveResult::kFailed;
  }
  CloseHandle(out);
  CloseHandle(in);
  // Last, so that no delete meets a read-only copy.
  SetFileAttributesA(to.c_str(), attributes);
  return MoveResult::kMoved;
}

}  // namespace

PathKind KindAt(const std::string& path) {
  return KindOfAttributes(path, GetFileAttributesA(path.c_str()), false);
}

PathKind KindAtFollowingLinks(const std::string& path) {
  return KindOfAttributes(path, GetFileAttributesA(path.c_str()), true);
}

namespace {

bool FileIdentity(const std::string& path, BY_HANDLE_FILE_INFORMATION* info,
                  DWORD* error) {
  const HANDLE file = CreateFileA(
      path.c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
      nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return false;
  }
  const bool got = GetFileInformationByHandle(file, info) != 0;
  *error = GetLastError();
  CloseHandle(file);
  return got;
}

bool SameIdentity(const BY_HANDLE_FILE_INFORMATION& a,
                  const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace

Probe IsSameFile(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION first, second;
  DWORD error = 0;
  if (!FileIdentity(a, &first, &error) || !FileIdentity(b, &second, &error))
    return NotFound(error) ? Probe::kNo : Probe::kCannotTell;
  return SameIdentity(first, second) ? Probe::kYes : Probe::kNo;
}

bool RemoveSecondName(const std::string& from, const std::string& to) {
  // One directory entry under two spellings is the file's only name.
  const std::string from_full = FullPath(from), to_full = FullPath(to);
  if (from_full.empty() || to_full.empty()) return false;
  if (CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, from_full.c_str(), -1,
                     to_full.c_str(), -1) == CSTR_EQUAL) {
    return true;
  }
  return DeleteFileA(LiteralPath(from).c_str()) ||
         GetLastError() == ERROR_FILE_NOT_FOUND;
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
  const std::string source = LiteralPath(from), target = LiteralPath(to);
  if (MoveFileExA(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH))
    return MoveResult::kMoved;
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
    return MoveResult::kDestinationTaken;
  if (error == ERROR_NOT_SAME_DEVICE)
    return CopyAcrossVolumes(source, target, false);
  return MoveResult::kFailed;
}

bool MoveFileReplacing(const std::string& from, const std::string& to) {
  const std::string source = LiteralPath(from), target = LiteralPath(to);
  if (MoveFileExA(source.c_str(), target.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  return GetLastError() == ERROR_NOT_SAME_DEVICE &&
         CopyAcrossVolumes(source, target, true) == MoveResult::kMoved;
}

bool WriteStandardOutput(const std::string& bytes, int* error) {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE) {
    *error = ERROR_INVALID_HANDLE;
    return false;
  }
  DWORD written = 0;
  if (!WriteFile(output, bytes.data(), static_cast<DWORD>(bytes.size()),
                 &written, nullptr)) {
    *error = static_cast<int>(GetLastError());
    return false;
  }
  if (written == bytes.size()) return true;
  *error = ERROR_DISK_FULL;
  return false;
}

std::string ExecutableFileName() {
  char path[MAX_PATH + 1];
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  if (n == 0 || n >= sizeof path) return "KOB_tic.exe";
  const std::string full(path, n);
  return full.substr(full.find_last_of("\\/") + 1);
}

uint32_t ExecutableCodeOffset(const void* code_address) {
  return static_cast<uint32_t>(
      reinterpret_cast<uintptr_t>(code_address) -
      reinterpret_cast<uintptr_t>(GetModuleHandleA(nullptr)));
}
