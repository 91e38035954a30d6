// A run's own state on POSIX (platform/posix/platform_run.h).
#include "platform/posix/platform_run.h"

#include <unistd.h>

#include "platform/platform.h"

// Allocates a run's state and stamps its wall-clock start; ending the run closes every descriptor
// in kept_directories before freeing the state that lists them.
PlatformRun* StartPlatformRun() {
  PlatformRun* const run = new PlatformRun;
  clock_gettime(CLOCK_REALTIME, &run->began);
  return run;
}

void EndPlatformRun(PlatformRun* run) {
  if (run == nullptr) return;
  for (const auto& [path, directory] : run->kept_directories)
    close(directory.fd);
  delete run;
}
