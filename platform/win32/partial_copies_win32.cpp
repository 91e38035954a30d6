// Windows side of the platform layer: the partial copies of a move across
// volumes, under names of the run's own, and the sweep of those a dead run
// left.
#include <windows.h>

#include <set>
#include <string>

#include "platform/win32/moves_win32.h"
#include "platform/win32/paths_win32.h"
#include "platform/win32/platform_run_win32.h"

namespace {

constexpr char kPartialHead[] = ".KOB_tic.";
constexpr char kPartialTail[] = ".partial.";

}  // namespace

// ".KOB_tic.<process>.<n>.partial.": the final dot makes it a name that only
// a \\?\ path can give, and that no data file is filed under (a name ending
// in a dot is set aside).
bool IsPartialCopyName(const std::string& name) {
  const size_t head = sizeof kPartialHead - 1, tail = sizeof kPartialTail - 1;
  if (name.size() <= head + tail || name.rfind(kPartialHead, 0) != 0 ||
      name.compare(name.size() - tail, tail, kPartialTail) != 0)
    return false;
  const std::string middle = name.substr(head, name.size() - head - tail);
  const size_t dot = middle.find('.');
  return dot != std::string::npos && dot > 0 && dot + 1 < middle.size() &&
         middle.find_first_not_of("0123456789.") == std::string::npos &&
         middle.find('.', dot + 1) == std::string::npos;
}

namespace {

// A killed run's partial copy goes when its handle closes; a crash of the
// whole machine leaves it. Removed here, once per directory and run, when
// nobody holds it: a live run keeps its own open, sharing nothing.
void RemoveDeadPartialCopies(PlatformRun* run, const std::string& directory) {
  if (!run->swept.insert(directory).second) return;
  const std::string pattern =
      LiteralPathIn(directory, std::string(kPartialHead) + "*");
  if (pattern.empty()) return;
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (!IsPartialCopyName(found.cFileName)) continue;
    const HANDLE file = CreateFileA(
        LiteralPathIn(directory, found.cFileName).c_str(),
        DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) continue;
    BY_HANDLE_FILE_INFORMATION info;
    DWORD not_deleted;  // one that cannot go stays, as one held open does
    // A crash after the copy got its final name leaves the two names of one
    // file: only the partial one goes.
    if (GetFileInformationByHandle(file, &info) &&
        (info.dwFileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0)
      DeleteOpenName(file, info.dwFileAttributes,
                     info.nNumberOfLinks > 1 ? file : INVALID_HANDLE_VALUE,
                     &not_deleted);
    CloseHandle(file);
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

}  // namespace

HANDLE CreatePartialCopy(PlatformRun* run, const std::string& directory,
                         DWORD* error) {
  RemoveDeadPartialCopies(run, directory);
  // A name no other run uses now; one that a file has already is skipped.
  HANDLE out = INVALID_HANDLE_VALUE;
  *error = 0;
  for (unsigned n = 0; n < kOwnNameTries && out == INVALID_HANDLE_VALUE; ++n) {
    const std::string partial = LiteralPathIn(
        directory, kPartialHead + std::to_string(GetCurrentProcessId()) + "." +
                       std::to_string(n) + kPartialTail);
    if (partial.empty()) break;
    out = CreateFileA(partial.c_str(),
                      GENERIC_WRITE | DELETE | FILE_WRITE_ATTRIBUTES, 0,
                      nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN |
                          FILE_FLAG_DELETE_ON_CLOSE,
                      nullptr);
    if (out != INVALID_HANDLE_VALUE) break;
    *error = GetLastError();
    if (*error != ERROR_FILE_EXISTS) break;
  }
  return out;
}
