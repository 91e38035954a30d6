#include "run/run_lock.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

// How long a run waits for the one before: as long as the inbound keeps
// changing (a run at work deletes tickets and moves files out of it), until
// it has not changed for kQuietWait, and never longer than kLongestWait.
// Then the run goes on without the lock, which costs only work done twice:
// every move is safe when two runs make it at once. So a user who may take
// the lock (on POSIX whoever may read the inbound, on Windows every user)
// but not change the inbound delays a run by kQuietWait at most.
constexpr auto kQuietWait = std::chrono::seconds(5);
constexpr auto kLongestWait = std::chrono::minutes(10);
// Where the run pauses between tries: short at first, for a run that is
// about to end, then no more often than every kLongestPause.
constexpr auto kFirstPause = std::chrono::milliseconds(1);
constexpr auto kLongestPause = std::chrono::milliseconds(50);
// Should the path keep naming another directory, the run starts over on the
// new one this many times at most.
constexpr int kMostAttempts = 4;

using Clock = std::chrono::steady_clock;

// Tries to lock `inbound` until it has been quiet for kQuietWait or
// `give_up` has come; false when the run goes on without.
bool LockWhileBusy(InboundDirectory* inbound, Clock::time_point give_up) {
  auto pause = kFirstPause;
  auto quiet_until = Clock::now() + kQuietWait;
  DirectoryTimes last;
  LookAtInboundTimes(inbound, &last);
  for (;;) {
    switch (TryInboundLock(inbound)) {
      case LockTry::kTaken:
        return true;
      case LockTry::kCannotLock:
        return false;  // runs without
      case LockTry::kBusy:
        break;
    }
    const auto now = Clock::now();
    DirectoryTimes seen;
    if (LookAtInboundTimes(inbound, &seen) && seen != last) {
      last = seen;
      quiet_until = now + kQuietWait;
    }
    if (now >= quiet_until || now >= give_up) return false;
    if (kBusyLockWait == BusyLockWait::kBetweenTries) {
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, kLongestPause);
    }
  }
}

}  // namespace

InboundDirectory* WaitForInboundLock(const std::string& pattern) {
  const auto give_up = Clock::now() + kLongestWait;
  // The run works in the directory it opened (and locked, if it could), and
  // only while the path still names it: the inbound may have been set aside
  // and made anew while the run waited, and then it starts over on the new
  // one.
  for (int attempt = 1;; ++attempt) {
    InboundDirectory* const inbound = OpenInboundDirectory(pattern);
    if (inbound == nullptr) return nullptr;
    LockWhileBusy(inbound, give_up);
    if (attempt == kMostAttempts || !PathNamesAnotherDirectory(inbound))
      return inbound;
    CloseInboundDirectory(inbound);
  }
}
