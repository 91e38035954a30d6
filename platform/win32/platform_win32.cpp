// Windows side of the platform layer: the ANSI Win32 API. The profile, the
// search, the ticket file, errors and the console; the lock is in
// lock_win32.cpp, and moving files in moves_win32.cpp and the files that
// share moves_win32.h.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "platform/win32/moves_win32.h"
#include "platform/win32/paths_win32.h"

const char kDefaultInboundPath[] = "c:\\mail\\Inbound\\";
const char kDefaultFileEchoPath[] = "c:\\mail\\Fileecho\\";
const char kPathSeparator[] = "\\";
const size_t kLongestPath = MAX_PATH - 1;
const ErrorNumbering kSystemErrorNumbering = ErrorNumbering::kWindowsLastError;

namespace {

HANDLE ToHandle(TicketFile file) {
  return reinterpret_cast<HANDLE>(file.handle);
}

}  // namespace

void PrepareProcess() {
  // Unattended: a missing drive or a crash must never wait for a click.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX |
               SEM_NOOPENFILEERRORBOX);
}

namespace {

constexpr char kProfileName[] = "KOB_tic.ini";

// Where the private-profile functions look for a bare file name: in the
// Windows directory.
std::string ProfilePath() {
  char directory[MAX_PATH + 1];
  const UINT n = GetWindowsDirectoryA(directory, sizeof directory);
  if (n == 0 || n >= sizeof directory) return kProfileName;
  std::string path(directory, n);
  if (path.back() != '\\') path += '\\';
  return path + kProfileName;
}

}  // namespace

std::string ReadProfileString(const char* section, const char* key,
                              const char* default_value) {
  // The private-profile functions read the whole file, whatever it is: they
  // would wait on a pipe and crash on a file of gigabytes. So the file is
  // looked at first, and held while they read it: not shared for deleting,
  // no other file can take its name meanwhile.
  const HANDLE file = CreateFileA(
      ProfilePath().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return default_value;
  LARGE_INTEGER size;
  const bool plain = GetFileType(file) == FILE_TYPE_DISK &&
                     GetFileSizeEx(file, &size) &&
                     static_cast<uint64_t>(size.QuadPart) <= kLargestProfile;
  char value[2048];
  if (plain) {
    GetPrivateProfileStringA(section, key, default_value, value, sizeof value,
                             kProfileName);
  }
  CloseHandle(file);
  return plain ? std::string(value) : std::string(default_value);
}

struct DirectorySearch {
  std::string pattern;
  HANDLE handle;
  WIN32_FIND_DATAA found;
  bool found_unread;
};

DirectorySearch* StartDirectorySearch(PlatformRun*,
                                      const std::string& pattern) {
  DirectorySearch* search = new DirectorySearch{};
  search->pattern = pattern;
  search->handle = FindFirstFileA(pattern.c_str(), &search->found);
  if (search->handle == INVALID_HANDLE_VALUE) {
    delete search;
    return nullptr;
  }
  search->found_unread = true;
  return search;
}

namespace {

// A name that no Win32 path can name: under Wine a Linux name may hold a
// separator or a character that Win32 refuses, and on Windows a character
// outside the ANSI code page comes back as '?'. Opened, it would name
// another file or fail in every run.
bool NoPathCanName(const char* name) {
  for (const char* c = name; *c != '\0'; ++c) {
    if (static_cast<unsigned char>(*c) < 0x20 ||
        std::strchr("\\/:*?\"<>|", *c) != nullptr)
      return true;
  }
  return false;
}

}  // namespace

bool NextSearchEntry(DirectorySearch* search, SearchEntry* entry) {
  do {
    if (!search->found_unread &&
        !FindNextFileA(search->handle, &search->found)) {
      return false;
    }
    search->found_unread = false;
  } while (NoPathCanName(search->found.cFileName));
  entry->name = search->found.cFileName;
  entry->attributes = search->found.dwFileAttributes;
  // Under Wine a link to a file shows the file's attributes: it is marked
  // as Windows marks a link, so that it is passed over like one.
  if ((entry->attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
      IsUnixLink(DirectoryPartOf(search->pattern, kWindowsDirectorySeparators) +
                 entry->name))
    entry->attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  return true;
}

void EndDirectorySearch(DirectorySearch* search) {
  FindClose(search->handle);
  delete search;
}

HANDLE OpenPlainFileOnDisk(const std::string& path, DWORD share,
                           BY_HANDLE_FILE_INFORMATION* info, int* error,
                           TicketRefusal* refused) {
  // A link or junction is opened itself, not followed.
  const std::string literal = LiteralPath(path);
  const HANDLE handle = CreateFileA(
      literal.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
      FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *error = static_cast<int>(GetLastError());
    if (refused == nullptr) return INVALID_HANDLE_VALUE;
    if (*error == ERROR_SHARING_VIOLATION) {
      refused->met = TicketMet::kBeingWritten;
    } else if (*error == ERROR_ACCESS_DENIED) {
      // A directory opens only with backup semantics: what stands there, as
      // the refusal leaves it.
      const DWORD attributes = GetFileAttributesA(literal.c_str());
      refused->met = attributes != INVALID_FILE_ATTRIBUTES &&
                             (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                         ? TicketMet::kDirectory
                         : TicketMet::kNotReadable;
    }
    return INVALID_HANDLE_VALUE;
  }
  // A link put under the name, or under Wine a pipe or a device (which Wine
  // reaches through a Unix link), is refused as a directory is. A device or
  // a pipe would never end.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    *error = ERROR_ACCESS_DENIED;
    if (refused != nullptr) refused->met = TicketMet::kNotPlainFile;
  } else if (!GetFileInformationByHandle(handle, info)) {
    *error = static_cast<int>(GetLastError());
  } else if ((info->dwFileAttributes &
              (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    *error = ERROR_ACCESS_DENIED;
    if (refused != nullptr)
      refused->met =
          (info->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
              ? TicketMet::kLink
              : TicketMet::kDirectory;
  } else {
    return handle;
  }
  CloseHandle(handle);
  return INVALID_HANDLE_VALUE;
}

bool OpenTicketFile(PlatformRun*, const std::string& path, TicketFile* file,
                    int* error, TicketRefusal* refused) {
  // Others may read the ticket while it is open here, but not write it. Only
  // a file on disk without a reparse point is a ticket, as the search's
  // attribute test has it.
  BY_HANDLE_FILE_INFORMATION info;
  const HANDLE handle =
      OpenPlainFileOnDisk(path, FILE_SHARE_READ, &info, error, refused);
  if (handle == INVALID_HANDLE_VALUE) return false;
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

ReportedError ReportedErrorNumber(int error) { return {error}; }

OperationOutcome CreateOneDirectory(PlatformRun*, const std::string& path) {
  if (CreateDirectoryA(path.c_str(), nullptr)) return {};
  return FailedWith(OperationStep::kMakeDirectory, GetLastError());
}

bool WriteStandardOutput(const std::string& bytes, int* error) {
  // A process without standard output has a null handle, on which the write
  // fails with its own error.
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == INVALID_HANDLE_VALUE) {
    *error = static_cast<int>(GetLastError());
    return false;
  }
  // A write that takes only part gives no error: the rest is written again,
  // and a failure of that write has its own.
  for (size_t done = 0; done < bytes.size();) {
    DWORD written = 0;
    if (!WriteFile(output, bytes.data() + done,
                   static_cast<DWORD>(bytes.size() - done), &written,
                   nullptr)) {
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
