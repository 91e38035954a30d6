// Windows side of the platform layer: comparing files byte for byte, and the
// read-only twin that a move across volumes leaves when it is stopped after
// the copy got its name and before the source went.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/moves_win32.h"
#include "platform/win32/paths_win32.h"

namespace {

bool SameBytes(HANDLE a, HANDLE b) {
  std::vector<char> first(64 * 1024), second(first.size());
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(a, start, nullptr, FILE_BEGIN)) return false;
  for (;;) {
    DWORD got_a = 0, got_b = 0;
    if (!ReadFile(a, first.data(), static_cast<DWORD>(first.size()), &got_a,
                  nullptr) ||
        !ReadFile(b, second.data(), static_cast<DWORD>(second.size()), &got_b,
                  nullptr) ||
        got_a != got_b || std::memcmp(first.data(), second.data(), got_a) != 0)
      return false;
    if (got_a == 0) return true;
  }
}

// Whether `to` is, under its long name, another file, read-only, with the
// size, the modification time and the bytes of the open file `in`: its copy.
// `*error` is that of the look at `to` or its open, where it failed.
bool IsReadOnlyCopyOf(HANDLE in, const BY_HANDLE_FILE_INFORMATION& source,
                      const std::string& to, DWORD* error) {
  WIN32_FIND_DATAA found;
  const Lookup lookup = LookUpLongName(to, &found);
  // The search's own error: LookUpLongName makes no call after it.
  if (lookup == Lookup::kCannotTell) *error = GetLastError();
  if (lookup != Lookup::kFound ||
      (found.dwFileAttributes &
       (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY |
        FILE_ATTRIBUTE_REPARSE_POINT)) != FILE_ATTRIBUTE_READONLY ||
      found.nFileSizeHigh != source.nFileSizeHigh ||
      found.nFileSizeLow != source.nFileSizeLow ||
      CompareFileTime(&found.ftLastWriteTime, &source.ftLastWriteTime) != 0)
    return false;
  const HANDLE copy = CreateFileA(
      LiteralPath(to).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT,
      nullptr);
  if (copy == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return false;
  }
  const bool same =
      IsSameOpenFile(in, copy) == Probe::kNo && SameBytes(in, copy);
  CloseHandle(copy);
  return same;
}

}  // namespace

Probe IsTwinCopy(PlatformRun*, const std::string& source,
                 const std::string& copy) {
  BY_HANDLE_FILE_INFORMATION info;
  DWORD error = 0;
  const HANDLE file = CreateFileA(
      LiteralPath(source).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT,
      nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return NotFound(GetLastError()) ? Probe::kNo : Probe::kCannotTell;
  const bool twin =
      GetMoveFacts(file, &info) &&
      (info.dwFileAttributes &
       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
      IsReadOnlyCopyOf(file, info, copy, &error);
  CloseHandle(file);
  return twin ? Probe::kYes : Probe::kNo;
}

Probe FilesHoldTheSameBytes(PlatformRun*, const std::string& a,
                            const std::string& b) {
  HANDLE files[2];
  const std::string* paths[2] = {&a, &b};
  for (int i = 0; i < 2; ++i) {
    files[i] = CreateFileA(
        LiteralPath(*paths[i]).c_str(), GENERIC_READ,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT,
        nullptr);
    if (files[i] == INVALID_HANDLE_VALUE) {
      const Probe none =
          NotFound(GetLastError()) ? Probe::kNo : Probe::kCannotTell;
      if (i == 1) CloseHandle(files[0]);
      return none;
    }
  }
  LARGE_INTEGER size_a, size_b;
  const bool same =
      GetFileSizeEx(files[0], &size_a) && GetFileSizeEx(files[1], &size_b) &&
      size_a.QuadPart == size_b.QuadPart && SameBytes(files[0], files[1]);
  CloseHandle(files[0]);
  CloseHandle(files[1]);
  return same ? Probe::kYes : Probe::kNo;
}

namespace {

OperationOutcome RemoveCopiedSourceAsCompared(const std::string& source,
                                              const std::string& copy) {
  // Held open from the comparison to the deletion, sharing only reading:
  // the file deleted is the one compared.
  BY_HANDLE_FILE_INFORMATION info;
  DWORD error = 0;
  const HANDLE file = OpenToMove(source, &info, &error);
  if (file == INVALID_HANDLE_VALUE)
    return FailedWith(OperationStep::kOpenSource, error);
  OperationOutcome removed;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0 ||
      !IsReadOnlyCopyOf(file, info, copy, &error))
    removed = FailedWith(OperationStep::kCompare, error);
  else if (!DeleteOpenName(file, info.dwFileAttributes, INVALID_HANDLE_VALUE,
                           &error))
    removed = FailedWith(OperationStep::kRemove, error);
  CloseHandle(file);
  return removed;
}

}  // namespace

OperationOutcome RemoveCopiedSource(PlatformRun*, const std::string& source,
                                    const std::string& copy) {
  return NotingSourceMissing(RemoveCopiedSourceAsCompared(source, copy),
                             source);
}
