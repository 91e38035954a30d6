// What the Windows platform keeps for one run (platform/platform.h's
// PlatformRun), from StartPlatformRun to EndPlatformRun.
#pragma once

#include <windows.h>

#include <set>
#include <string>

struct PlatformRun {
  // The entries this run made, by their full path in upper case, as the file
  // system compares names (platform/win32/name_case_win32.cpp).
  std::set<std::string> entries_made;
  // The directories swept of dead partial copies, once each in a run.
  std::set<std::string> swept;
  ULONGLONG began = 0;  // in file-time units
};
