// Windows: one run at a time per inbound directory, by a named mutex. The
// wait around these pieces is the run's (run/run_lock.cpp).
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "platform/win32/paths_win32.h"

struct InboundDirectory {
  std::string directory;  // as the pattern names it, "." for a bare name
  std::string canonical;  // as the system resolves it, which names the mutex
  HANDLE mutex;
  bool held;
};

const BusyLockWait kBusyLockWait = BusyLockWait::kInTheTry;

namespace {

// How long one try waits on the mutex before the run looks at the inbound
// again.
constexpr DWORD kPollMilliseconds = 50;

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

InboundDirectory* OpenInboundDirectory(const std::string& pattern) {
  // A named mutex rather than a lock file: it leaves nothing in the inbound
  // that a ticket could name or a mail program could deliver, the system
  // releases it when the process ends in any way, and in the Global
  // namespace it is shared by every session, a scheduled task's included.
  const std::string directory = DirectoryToOpen(pattern);
  std::string canonical = CanonicalDirectory(directory);
  if (canonical.empty()) return nullptr;  // no directory: nothing to search
  const HANDLE mutex = OpenInboundMutex(canonical);
  if (mutex == nullptr) return nullptr;
  return new InboundDirectory{.directory = directory,
                              .canonical = std::move(canonical),
                              .mutex = mutex,
                              .held = false};
}

LockTry TryInboundLock(InboundDirectory* inbound) {
  const DWORD waited = WaitForSingleObject(inbound->mutex, kPollMilliseconds);
  // An abandoned mutex is a run that died.
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
    inbound->held = true;
    return LockTry::kTaken;
  }
  return waited == WAIT_TIMEOUT ? LockTry::kBusy : LockTry::kCannotLock;
}

bool LookAtInboundTimes(const InboundDirectory* inbound,
                        DirectoryTimes* times) {
  // A directory that cannot be looked at reads as time 0: losing sight of it
  // is a change.
  WIN32_FILE_ATTRIBUTE_DATA data;
  *times = {};
  if (GetFileAttributesExA(inbound->directory.c_str(), GetFileExInfoStandard,
                           &data))
    times->modified = static_cast<int64_t>(
        (ULONGLONG{data.ftLastWriteTime.dwHighDateTime} << 32) |
        data.ftLastWriteTime.dwLowDateTime);
  return true;
}

bool PathNamesAnotherDirectory(const InboundDirectory* inbound) {
  return CanonicalDirectory(inbound->directory) != inbound->canonical;
}

void CloseInboundDirectory(InboundDirectory* inbound) {
  if (inbound->held) ReleaseMutex(inbound->mutex);
  CloseHandle(inbound->mutex);
  delete inbound;
}

void KeepInboundDirectory(PlatformRun*, InboundDirectory* inbound) {
  // The mutex handle stays open, and the mutex held, until the process ends.
  delete inbound;
}
