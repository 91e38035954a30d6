// How POSIX separates the names of a path.
#include "platform/platform.h"

std::string DirectoryOfPath(const std::string& path) {
  return DirectoryPartOf(path, kPathSeparator);
}

std::string WithoutTrailingSeparators(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  return trimmed;
}
