// Windows side of what the check companion asks of the system.
#include <windows.h>

#include <string>

#include "platform/check_platform.h"
#include "platform/win32/paths_win32.h"

const char kCheckLineEnd[] = "\r\n";

namespace {

// Whether the current user is granted `rights` on what stands at `path`.
Probe Granted(const std::string& path, DWORD rights) {
  const SECURITY_INFORMATION wanted = OWNER_SECURITY_INFORMATION |
                                      GROUP_SECURITY_INFORMATION |
                                      DACL_SECURITY_INFORMATION;
  const char* name = path.empty() ? "." : path.c_str();
  DWORD size = 0;
  GetFileSecurityA(name, wanted, nullptr, 0, &size);
  if (size == 0) return Probe::kCannotTell;
  std::string descriptor(size, '\0');
  if (!GetFileSecurityA(name, wanted, descriptor.data(), size, &size))
    return Probe::kCannotTell;
  HANDLE token = nullptr, impersonation = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY,
                        &token))
    return Probe::kCannotTell;
  const bool duplicated =
      DuplicateToken(token, SecurityImpersonation, &impersonation) != 0;
  CloseHandle(token);
  if (!duplicated) return Probe::kCannotTell;
  GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE,
                             FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
  PRIVILEGE_SET privileges;
  DWORD privileges_size = sizeof privileges, granted = 0;
  BOOL allowed = FALSE;
  MapGenericMask(&rights, &mapping);
  const bool checked =
      AccessCheck(descriptor.data(), impersonation, rights, &mapping,
                  &privileges, &privileges_size, &granted, &allowed) != 0;
  CloseHandle(impersonation);
  if (!checked) return Probe::kCannotTell;
  return allowed ? Probe::kYes : Probe::kNo;
}

}  // namespace

std::string ProfileFilePath() {
  // A bare file name: the private-profile functions look in the Windows
  // directory.
  char directory[MAX_PATH + 1];
  const UINT n = GetWindowsDirectoryA(directory, sizeof directory);
  if (n == 0 || n >= sizeof directory) return "KOB_tic.ini";
  std::string path(directory, n);
  if (path.back() != '\\') path += '\\';
  return path + "KOB_tic.ini";
}

std::string UnreadProfileFilePath() {
  char module[MAX_PATH + 1];
  const DWORD n = GetModuleFileNameA(nullptr, module, sizeof module);
  if (n == 0 || n >= sizeof module) return "";
  const std::string beside =
      DirectoryPartOf(std::string(module, n), kWindowsDirectorySeparators) +
      "KOB_tic.ini";
  const DWORD attributes = GetFileAttributesA(beside.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return "";
  return beside;
}

Probe MayReadFile(const std::string& path) {
  const HANDLE file =
      CreateFileA(path.c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return Probe::kYes;
  }
  const DWORD error = GetLastError();
  return error == ERROR_ACCESS_DENIED || error == ERROR_FILE_NOT_FOUND ||
                 error == ERROR_PATH_NOT_FOUND
             ? Probe::kNo
             : Probe::kCannotTell;
}

Probe MayChangeEntriesIn(const std::string& path) {
  const DWORD attributes =
      GetFileAttributesA(path.empty() ? "." : path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return Probe::kNo;
  return Granted(path, FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY |
                           FILE_DELETE_CHILD | FILE_TRAVERSE);
}

std::string OwnerOf(const std::string&) { return ""; }

NameRefusal DirectoryNameRefusal(const std::string& path) {
  if (path.size() >= MAX_PATH) return NameRefusal::kTooLong;
  if (path.empty() || NamesADevice(path)) return NameRefusal::kNotTaken;
  std::string name = path;
  while (name.size() > 1 && (name.back() == '\\' || name.back() == '/'))
    name.pop_back();
  const std::string parent = DirectoryPartOf(name, kWindowsDirectorySeparators);
  if (name.size() == parent.size()) return NameRefusal::kNotTaken;
  // Windows drops a trailing dot or blank: the directory made has another
  // name, and nothing can be moved into the one asked for.
  if (EndsInDotOrBlank(name.substr(parent.size())))
    return NameRefusal::kNotTaken;
  return NameRefusal::kNone;
}

namespace {

// A pipe or a device (under Wine a FIFO or a socket) is no file to move or
// to replace: the run's move fails on it every time.
bool OpenedNoDiskFile(HANDLE file) {
  const bool disk = GetFileType(file) == FILE_TYPE_DISK;
  CloseHandle(file);
  return !disk;
}

}  // namespace

MoveHindrance WhatHindersMove(const std::string& from, const std::string& to) {
  // Opened as the move opens it: to read and delete it while others may
  // only read it, on one volume and across volumes alike. A writer, sharing
  // delete or not, keeps it from being moved.
  const HANDLE file = CreateFileA(
      LiteralPath(from).c_str(), GENERIC_READ | DELETE | FILE_WRITE_ATTRIBUTES,
      FILE_SHARE_READ, nullptr, OPEN_EXISTING,
      FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return GetLastError() == ERROR_SHARING_VIOLATION ? MoveHindrance::kWriter
                                                     : MoveHindrance::kNone;
  if (OpenedNoDiskFile(file)) return MoveHindrance::kNotAFile;
  const HANDLE standing = CreateFileA(
      LiteralPath(to).c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
      nullptr);
  if (standing != INVALID_HANDLE_VALUE && OpenedNoDiskFile(standing))
    return MoveHindrance::kDestinationNotAFile;
  return MoveHindrance::kNone;
}

std::string PathKey(const std::string& path) {
  // Windows finds a name in any case.
  std::string key = path;
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (char& c : key)
    if (c == '/') c = '\\';
  return key;
}

int NoSuchFileError() { return ERROR_FILE_NOT_FOUND; }

std::string DirectoryOfPath(const std::string& path) {
  return DirectoryPartOf(path, kWindowsDirectorySeparators);
}

Probe NameTaken(const std::string& path) {
  std::string literal = path;
  if (NamesADevice(path)) {
    literal = LiteralPathIn(DirectoryPart(path), LastComponent(path));
    if (literal.empty()) return Probe::kCannotTell;
  }
  if (GetFileAttributesA(literal.c_str()) != INVALID_FILE_ATTRIBUTES)
    return Probe::kYes;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
             ? Probe::kNo
             : Probe::kCannotTell;
}

bool EndsInSeparator(const std::string& path) {
  return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

std::string MailerConfigPath() { return ""; }
