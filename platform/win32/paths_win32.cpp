// Windows side of the platform layer: paths as Win32 takes them, for the
// moves and the rest alike.
#include "platform/win32/paths_win32.h"

#include <windows.h>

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
