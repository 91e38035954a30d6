// Windows side of the platform layer: paths as Win32 takes them, for the
// moves and the rest alike.
#include "platform/win32/paths_win32.h"

#include <windows.h>

#include <map>

#include "platform/platform.h"

namespace {

constexpr char kLiteralPrefix[] = "\\\\?\\";

// The \\?\ form of a full path, in which no name is changed on the way.
std::string LiteralOfFull(const std::string& full) {
  if (full.rfind("\\\\", 0) == 0)
    return kLiteralPrefix + ("UNC" + full.substr(1));
  return kLiteralPrefix + full;
}

}  // namespace

std::string FullPath(const std::string& path) {
  char full[4096];
  const DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  return n > 0 && n < sizeof full ? std::string(full, n) : std::string();
}

bool IsLiteral(const std::string& path) {
  return path.rfind(kLiteralPrefix, 0) == 0;
}

std::string LastComponent(const std::string& path) {
  return path.substr(DirectoryPartOf(path, kWindowsDirectorySeparators).size());
}

std::string DirectoryPart(const std::string& path) {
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
  if (IsLiteral(directory))
    return directory + (directory.back() == '\\' ? "" : "\\") + name;
  const std::string full = FullPath(directory);
  if (full.empty()) return std::string();
  return LiteralOfFull(full) + (full.back() == '\\' ? "" : "\\") + name;
}

std::string LiteralPath(const std::string& path) {
  if (IsLiteral(path)) return path;
  const std::string name = LastComponent(path);
  if (!EndsInDotOrBlank(name) && !NamesADevice(path)) return path;
  const std::string literal = LiteralPathIn(DirectoryPart(path), name);
  return literal.empty() ? path : literal;
}

namespace {

bool RunsUnderWine() {
  static const bool wine = GetProcAddress(GetModuleHandleA("ntdll.dll"),
                                          "wine_get_version") != nullptr;
  return wine;
}

std::string FinalPathOf(HANDLE file) {
  char path[4096];
  const DWORD n = GetFinalPathNameByHandleA(file, path, sizeof path, 0);
  return n > 0 && n < sizeof path ? std::string(path, n) : std::string();
}

// The final path of a directory, asked once per run: the directories a run
// works in are few, and stay.
std::string FinalPathOfDirectory(const std::string& directory) {
  static std::map<std::string, std::string> known;
  const auto it = known.find(directory);
  if (it != known.end()) return it->second;
  const HANDLE handle =
      CreateFileA(directory.c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::string();
  std::string final_path = FinalPathOf(handle);
  CloseHandle(handle);
  if (!final_path.empty() && final_path.back() != '\\') final_path += '\\';
  return known.emplace(directory, final_path).first->second;
}

bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
  return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.data(),
                        static_cast<int>(a.size()), b.data(),
                        static_cast<int>(b.size())) == CSTR_EQUAL;
}

}  // namespace

bool OpenedThroughUnixLink(HANDLE file, const std::string& path) {
  if (!RunsUnderWine()) return false;
  const std::string directory =
      FinalPathOfDirectory(LiteralPathIn(DirectoryPart(path), ""));
  const std::string final_path = FinalPathOf(file);
  // Where either cannot be told, it is taken for a link: nothing is moved
  // or deleted through it.
  return directory.empty() || final_path.empty() ||
         !SameTextIgnoringCase(final_path, directory + LastComponent(path));
}

bool IsUnixLink(const std::string& path) {
  if (!RunsUnderWine()) return false;
  const HANDLE file = CreateFileA(
      LiteralPath(path).c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
      nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool link = OpenedThroughUnixLink(file, path);
  CloseHandle(file);
  return link;
}
