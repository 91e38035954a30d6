// Windows side of the platform layer: the ANSI Win32 API. The profile, the
// lock, the search, the ticket file, errors and the console; moving files is
// in moves_win32.cpp.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "platform/win32/paths_win32.h"

const char kDefaultInboundPath[] = "c:\\mail\\Inbound\\";
const char kDefaultFileEchoPath[] = "c:\\mail\\Fileecho\\";
const char kPathSeparator[] = "\\";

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

std::string ReadProfileString(const char* section, const char* key,
                              const char* default_value) {
  // A bare file name: the profile lies in the Windows directory.
  char value[2048];
  GetPrivateProfileStringA(section, key, default_value, value, sizeof value,
                           "KOB_tic.ini");
  return value;
}

struct DirectorySearch {
  std::string pattern;
  HANDLE handle;
  WIN32_FIND_DATAA found;
  bool found_unread;
};

DirectorySearch* StartDirectorySearch(const std::string& pattern) {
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

ReportedError ReportedErrorNumber(int error) { return {error}; }

bool CreateOneDirectory(const std::string& path) {
  return CreateDirectoryA(path.c_str(), nullptr) != 0;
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
