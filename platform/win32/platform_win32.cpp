// Windows side of the platform layer: the ANSI Win32 API.
#include <windows.h>

#include <cstring>

#include "platform/platform.h"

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
      CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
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

bool DirectoryExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool CreateOneDirectory(const std::string& path) {
  return CreateDirectoryA(path.c_str(), nullptr) != 0;
}

bool RegularFileExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return false;
  }
  // A device name such as NUL, CON or COM1 (also "nul.txt") has attributes in
  // every directory; its full path is in the device namespace.
  char full[4096];
  const DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  return !(n > 0 && n < sizeof full && std::strncmp(full, "\\\\.\\", 4) == 0);
}

bool DeleteRegularFileIfPresent(const std::string& path) {
  return !RegularFileExists(path) || DeleteFileA(path.c_str()) != 0;
}

bool DeleteTicketFile(const std::string& path) {
  // A read-only ticket whose file has been filed is done with all the same.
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

namespace {

// A move onto another volume: the copy is made under a temporary name in the
// destination directory, flushed, and renamed to its final name without
// replacing; only then is the source deleted. A run killed on the way leaves
// at most the temporary, which the next move into that directory removes;
// never a partial file under its final name.
bool CopyAcrossVolumes(const std::string& from, const std::string& to) {
  const std::string temporary =
      to.substr(0, to.find_last_of("\\/") + 1) + ".KOB_tic.part";
  DeleteFileA(temporary.c_str());  // what a killed run left
  bool ok = CopyFileA(from.c_str(), temporary.c_str(), TRUE) != 0;
  if (ok) {
    // A read-only copy cannot be opened for the flush; it is whole all the
    // same.
    const HANDLE copy = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (copy != INVALID_HANDLE_VALUE) {
      ok = FlushFileBuffers(copy) != 0;
      CloseHandle(copy);
    }
  }
  if (!ok ||
      !MoveFileExA(temporary.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
    DeleteFileA(temporary.c_str());
    return false;
  }
  if (!DeleteFileA(from.c_str())) {
    DeleteFileA(to.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool MoveFileNoReplace(const std::string& from, const std::string& to) {
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  return GetLastError() == ERROR_NOT_SAME_DEVICE && CopyAcrossVolumes(from, to);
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
