// A run's own state on Windows (platform/win32/platform_run_win32.h).
#include "platform/win32/platform_run_win32.h"

#include "platform/platform.h"

// Allocates a run's state, stamped with the system time, which the caller owns until
// EndPlatformRun frees it.
PlatformRun* StartPlatformRun() {
  PlatformRun* const run = new PlatformRun;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  // Widened before the shift: shifting a 32-bit DWORD by 32 is undefined.
  run->began = (ULONGLONG{now.dwHighDateTime} << 32) | now.dwLowDateTime;
  return run;
}

void EndPlatformRun(PlatformRun* run) { delete run; }
