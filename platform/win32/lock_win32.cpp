// Windows: one run at a time per inbound directory, by a named mutex.
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace {

// How long a run waits for the one before; after that it goes on without the
// mutex, which costs only the work done twice: every move is safe when two
// runs make it at once. So no user (every user may take the mutex) can stall
// a run for longer.
constexpr DWORD kLockWaitMilliseconds = 5000;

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
  const ULONGLONG deadline = GetTickCount64() + kLockWaitMilliseconds;
  for (;;) {
    const std::string canonical = CanonicalDirectory(directory);
    if (canonical.empty()) return;  // no directory: nothing to search
    HANDLE mutex = OpenInboundMutex(canonical);
    if (mutex == nullptr) return;
    const ULONGLONG now = GetTickCount64();
    const DWORD waited = WaitForSingleObject(
        mutex, now < deadline ? static_cast<DWORD>(deadline - now) : 0);
    // Held until the process ends; an abandoned mutex is a run that died.
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return;
    // The path still names the directory whose mutex this is (the inbound
    // may have been set aside and made anew while the run waited): else it
    // starts over on the new one.
    if (CanonicalDirectory(directory) == canonical ||
        GetTickCount64() >= deadline) {
      return;
    }
    ReleaseMutex(mutex);
    CloseHandle(mutex);
  }
}
