// For the tests only: runs that never wait for each other, linked into
// KOB_tic_unlocked.exe to show that overlapping runs lose nothing. No
// inbound opens for the lock, so a run goes on without it at once.
#include "platform/platform.h"

const BusyLockWait kBusyLockWait = BusyLockWait::kInTheTry;

InboundDirectory* OpenInboundDirectory(const std::string&) { return nullptr; }
LockTry TryInboundLock(InboundDirectory*) { return LockTry::kCannotLock; }
bool LookAtInboundTimes(const InboundDirectory*, DirectoryTimes*) {
  return false;
}
bool PathNamesAnotherDirectory(const InboundDirectory*) { return false; }
void CloseInboundDirectory(InboundDirectory*) {}
void KeepInboundDirectory(PlatformRun*, InboundDirectory*) {}
