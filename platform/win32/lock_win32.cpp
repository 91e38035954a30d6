// Windows: one run at a time per inbound directory, by a named mutex.
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace {

// How long a run waits for the one before: as long as the inbound keeps
// changing (a run at work deletes tickets and moves files out of it), until
// it has not changed for kQuietWait, and never longer than kLongestWait.
// Then the run goes on without the mutex, which costs only work done twice:
// every move is safe when two runs make it at once. So a user who may take
// the mutex (every user may) but not change the inbound delays a run by
// kQuietWait at most.
constexpr ULONGLONG kQuietWait = 5000;
constexpr ULONGLONG kLongestWait = 10 * 60 * 1000;
constexpr DWORD kPollMilliseconds = 50;

std::string FullPath(const std::string& path) {
  char full[4096];
  const DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  return n > 0 && n < sizeof full ? std::string(full, n) : std::string();
}

// FNV-1a: a short, fixed-length name for any path.
uint64_t HashOf(const std::string& text) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

// The directory as the system resolves it, in upper case, so that every
// spelling of one directory (relative, short names, other case) gives one
// name.
std::string CanonicalDirectory(const std::string& directory) {
  std::string name;
  const HANDLE handle =
      CreateFileA(directory.c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return name;
  char final_path[4096];
  const DWORD n =
      GetFinalPathNameByHandleA(handle, final_path, sizeof final_path, 0);
  CloseHandle(handle);
  name = n > 0 && n < sizeof final_path ? std::string(final_path, n)
                                        : FullPath(directory);
  if (!name.empty())
    CharUpperBuffA(name.data(), static_cast<DWORD>(name.size()));
  return name;
}

// When the directory's entries last changed, as far as it can be seen.
ULONGLONG LastChange(const std::string& directory) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(directory.c_str(), GetFileExInfoStandard, &data))
    return 0;
  return (ULONGLONG{data.ftLastWriteTime.dwHighDateTime} << 32) |
         data.ftLastWriteTime.dwLowDateTime;
}

// Waits for the mutex until the directory has been quiet for kQuietWait or
// `give_up` has come; false when the run goes on without.
bool WaitWhileBusy(HANDLE mutex, const std::string& directory,
                   ULONGLONG give_up) {
  ULONGLONG last = LastChange(directory);
  ULONGLONG quiet_until = GetTickCount64() + kQuietWait;
  for (;;) {
    const DWORD waited = WaitForSingleObject(mutex, kPollMilliseconds);
    // An abandoned mutex is a run that died.
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return true;
    if (waited != WAIT_TIMEOUT) return false;
    const ULONGLONG now = GetTickCount64();
    const ULONGLONG seen = LastChange(directory);
    if (seen != last) {
      last = seen;
      quiet_until = now + kQuietWait;
    }
    if (now >= quiet_until || now >= give_up) return false;
  }
}

HANDLE OpenInboundMutex(const std::string& canonical) {
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx",
                static_cast<unsigned long long>(HashOf(canonical)));
  // Every user may wait for it and release it, and do nothing else with it.
  SECURITY_ATTRIBUTES security{sizeof security, nullptr, FALSE};
  ConvertStringSecurityDescriptorToSecurityDescriptorA(
      "D:(A;;0x00100001;;;WD)", SDDL_REVISION_1, &security.lpSecurityDescriptor,
      nullptr);
  HANDLE mutex = nullptr;
  for (const char* scope : {"Global\\", "Local\\"}) {
    const std::string name = std::string(scope) + "KOB_tic-inbound-" + hash;
    mutex = CreateMutexExA(&security, name.c_str(), 0,
                           SYNCHRONIZE | MUTEX_MODIFY_STATE);
    if (mutex != nullptr) break;
  }
  LocalFree(security.lpSecurityDescriptor);
  return mutex;
}

}  // namespace

void HoldDirectoryLock(const std::string& pattern) {
  // A named mutex rather than a lock file: it leaves nothing in the inbound
  // that a ticket could name or a mail program could deliver, the system
  // releases it when the process ends in any way, and in the Global
  // namespace it is shared by every session, a scheduled task's included.
  const size_t separator = pattern.find_last_of("\\/:");
  const std::string directory =
      separator == std::string::npos ? "." : pattern.substr(0, separator + 1);
  const ULONGLONG give_up = GetTickCount64() + kLongestWait;
  // Held until the process ends, and only while the path still names the
  // directory whose mutex it is: the inbound may have been set aside and made
  // anew while the run waited, and then it starts over on the new one (a
  // few times at most, should the path keep changing).
  for (int attempt = 1;; ++attempt) {
    const std::string canonical = CanonicalDirectory(directory);
    if (canonical.empty()) return;  // no directory: nothing to search
    const HANDLE mutex = OpenInboundMutex(canonical);
    if (mutex == nullptr) return;
    const bool held = WaitWhileBusy(mutex, directory, give_up);
    if (attempt == 4 || CanonicalDirectory(directory) == canonical) return;
    if (held) ReleaseMutex(mutex);
    CloseHandle(mutex);
  }
}
