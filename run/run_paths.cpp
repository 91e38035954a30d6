/*
 * Reads the run's two directories from the profile's [paths] section, with built-in defaults.
 */
#include "run/run_paths.h"

#include "platform/platform.h"

RunPaths ReadRunPaths() {
  RunPaths paths;
  paths.inbound = ReadProfileString("paths", "input", kDefaultInboundPath);
  paths.file_echo = ReadProfileString("paths", "output", kDefaultFileEchoPath);
  return paths;
}
