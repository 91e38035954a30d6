// Names found as Windows finds them: the file system ignores case itself.
#include <windows.h>

#include <cstdint>
#include <set>

#include "platform/name_case.h"
#include "platform/win32/paths_win32.h"
#include "platform/win32/platform_run_win32.h"

std::string PathAsFound(PlatformRun*, const std::string& path, size_t) {
  return path;
}

std::string DestinationAsFound(PlatformRun*, const std::string& destination) {
  return destination;
}

namespace {

// The entries a run made, for its first kEntriesKept, are told without
// asking the file's times, which a volume may keep coarsely or not at all.
constexpr size_t kEntriesKept = 4096;

std::string EntryKey(const std::string& path) {
  std::string key = FullPath(path);
  if (key.empty()) key = path;
  if (!key.empty()) CharUpperBuffA(key.data(), static_cast<DWORD>(key.size()));
  return key;
}

}  // namespace

void NoteNewEntry(PlatformRun* run, const std::string& path) {
  if (run->entries_made.size() < kEntriesKept)
    run->entries_made.insert(EntryKey(path));
}

std::string SpellingAt(const std::string& path) {
  const std::string name = LastComponent(path);
  if (name.find_first_of("*?<>\"") != std::string::npos) return name;
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA(LiteralPath(path).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return name;
  FindClose(search);
  // Found through its short name: another file's, which is not this one.
  const std::string spelled = found.cFileName;
  return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, spelled.data(),
                        static_cast<int>(spelled.size()), name.data(),
                        static_cast<int>(name.size())) == CSTR_EQUAL
             ? spelled
             : name;
}

namespace {

constexpr ULONGLONG kSecond = 10000000;  // in file-time units

}  // namespace

Probe CameDuringRun(PlatformRun* run, const std::string& path) {
  if (!run->entries_made.empty() &&
      run->entries_made.count(EntryKey(path)) != 0)
    return Probe::kYes;
  const HANDLE file = CreateFileA(
      LiteralPath(path).c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
      nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
               ? Probe::kNo
               : Probe::kCannotTell;
  }
  // The change time moves with a rename, where the write time does not.
  FILE_BASIC_INFO basic;
  const bool got = GetFileInformationByHandleEx(file, FileBasicInfo, &basic,
                                                sizeof basic) != 0;
  CloseHandle(file);
  if (!got) return Probe::kCannotTell;
  // A volume that keeps no change time (FAT) cannot tell a second delivery
  // from an older copy: replaced, as before.
  const ULONGLONG changed = static_cast<ULONGLONG>(basic.ChangeTime.QuadPart);
  if (changed == 0) return Probe::kNo;
  // A time in whole seconds comes from a volume that keeps no finer ones:
  // counted from two seconds earlier.
  const ULONGLONG margin = changed % kSecond == 0 ? 2 * kSecond : 0;
  return changed + margin >= run->began ? Probe::kYes : Probe::kNo;
}

const size_t kMostNewEntriesNoted = SIZE_MAX;
