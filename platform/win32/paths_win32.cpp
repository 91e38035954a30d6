// Windows side of the platform layer: paths as Win32 takes them, for the
// moves and the rest alike.
#include "platform/win32/paths_win32.h"

#include <windows.h>

#include <cstring>
#include <map>

#include "platform/platform.h"

namespace {

constexpr char kLiteralPrefix[] = "\\\\?\\";

}  // namespace

std::string FullPath(const std::string& path) {
  char full[4096];
  const DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  return n > 0 && n < sizeof full ? std::string(full, n) : std::string();
}

bool IsLiteral(const std::string& path) {
  return path.rfind(kLiteralPrefix, 0) == 0;
}

std::string LiteralFullPath(const std::string& path) {
  if (IsLiteral(path)) return path;
  // The \\?\ form of the full path, in which no name is changed on the way.
  const std::string full = FullPath(path);
  if (full.empty()) return std::string();
  if (full.rfind("\\\\", 0) == 0)
    return kLiteralPrefix + ("UNC" + full.substr(1));
  return kLiteralPrefix + full;
}

std::string LastComponent(const std::string& path) {
  return path.substr(DirectoryPartOf(path, kWindowsDirectorySeparators).size());
}

std::string DirectoryOfPath(const std::string& path) {
  return DirectoryPartOf(path, kWindowsDirectorySeparators);
}

std::string WithoutTrailingSeparators(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 &&
         (trimmed.back() == '\\' || trimmed.back() == '/'))
    trimmed.pop_back();
  return trimmed;
}

std::string DirectoryToOpen(const std::string& path) {
  const std::string directory =
      DirectoryPartOf(path, kWindowsDirectorySeparators);
  return directory.empty() ? std::string(".") : directory;
}

bool NamesADevice(const std::string& path) {
  return !IsLiteral(path) && FullPath(path).rfind("\\\\.\\", 0) == 0;
}

bool EndsInDotOrBlank(const std::string& name) {
  return !name.empty() && (name.back() == '.' || name.back() == ' ') &&
         name != "." && name != "..";
}

std::string LiteralPathIn(const std::string& directory,
                          const std::string& name) {
  const std::string literal = LiteralFullPath(directory);
  if (literal.empty()) return std::string();
  return literal + (literal.back() == '\\' ? "" : "\\") + name;
}

std::string LiteralPath(const std::string& path) {
  if (IsLiteral(path)) return path;
  const std::string name = LastComponent(path);
  if (!EndsInDotOrBlank(name) && !NamesADevice(path)) return path;
  const std::string literal = LiteralPathIn(DirectoryToOpen(path), name);
  return literal.empty() ? path : literal;
}

namespace {

// The path of the open file on its volume, as the system names it (under
// Wine the target's, for a link); "" when it cannot tell. Half the cost of
// GetFinalPathNameByHandle under Wine, which also looks up the volume.
std::wstring NameOnVolume(HANDLE file) {
  using QueryInformation = LONG(WINAPI*)(HANDLE, void*, void*, ULONG, int);
  static const auto query_information =
      reinterpret_cast<QueryInformation>(reinterpret_cast<void*>(GetProcAddress(
          GetModuleHandleA("ntdll.dll"), "NtQueryInformationFile")));
  constexpr int kFileNameInformation = 9;
  alignas(ULONG) char buffer[8192];
  void* status[2];  // IO_STATUS_BLOCK
  if (query_information == nullptr ||
      query_information(file, status, buffer, sizeof buffer,
                        kFileNameInformation) < 0)
    return std::wstring();
  ULONG length;
  std::memcpy(&length, buffer, sizeof length);
  if (length > sizeof buffer - sizeof length) return std::wstring();
  std::wstring name(length / sizeof(wchar_t), L'\0');
  std::memcpy(name.data(), buffer + sizeof length,
              name.size() * sizeof(wchar_t));
  return name;
}

// The name on its volume of a directory, asked once per process and kept by
// its path, outside any PlatformRun: the directories a run works in are few.
// A directory made anew at that path meanwhile is not asked again.
std::wstring DirectoryNameOnVolume(const std::string& directory) {
  static std::map<std::string, std::wstring> known;
  const auto it = known.find(directory);
  if (it != known.end()) return it->second;
  const HANDLE handle =
      CreateFileA(directory.c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::wstring();
  std::wstring name = NameOnVolume(handle);
  CloseHandle(handle);
  if (!name.empty() && name.back() != L'\\') name += L'\\';
  return known.emplace(directory, name).first->second;
}

}  // namespace

bool RunsUnderWine() {
  static const bool wine = GetProcAddress(GetModuleHandleA("ntdll.dll"),
                                          "wine_get_version") != nullptr;
  return wine;
}

std::wstring WideName(const std::string& text) {
  const int size = static_cast<int>(text.size());
  std::wstring wide(
      MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(),
                      static_cast<int>(wide.size()));
  return wide;
}

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  const std::wstring wide_a = WideName(a), wide_b = WideName(b);
  return CompareStringOrdinal(wide_a.data(), static_cast<int>(wide_a.size()),
                              wide_b.data(), static_cast<int>(wide_b.size()),
                              TRUE) == CSTR_EQUAL;
}

bool OpenedThroughUnixLink(HANDLE file, const std::string& path) {
  if (!RunsUnderWine()) return false;
  const std::wstring directory =
      DirectoryNameOnVolume(LiteralPathIn(DirectoryToOpen(path), ""));
  const std::wstring name = NameOnVolume(file);
  // Where either cannot be told, it is taken for a link: nothing is moved
  // or deleted through it.
  if (directory.empty() || name.empty()) return true;
  std::string last = LastComponent(path);
  const auto names = [&](const std::string& entry) {
    const std::wstring expected = directory + WideName(entry);
    return CompareStringOrdinal(
               name.data(), static_cast<int>(name.size()), expected.data(),
               static_cast<int>(expected.size()), TRUE) == CSTR_EQUAL;
  };
  if (names(last)) return false;
  // Wine gives a name that ends in dots or blanks without them.
  while (!last.empty() && (last.back() == '.' || last.back() == ' '))
    last.pop_back();
  return !names(last);
}

bool IsUnixLink(const std::string& path) {
  if (!RunsUnderWine()) return false;
  const HANDLE file = OpenToLookAt(path, FILE_READ_ATTRIBUTES);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool link = OpenedThroughUnixLink(file, path);
  CloseHandle(file);
  return link;
}

HANDLE OpenToLookAt(const std::string& path, DWORD access) {
  return CreateFileA(LiteralPath(path).c_str(), access,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                     nullptr);
}
