// The check companion's side of disposal's calls (ticket/disposal_calls.h):
// each answers as the run's call would, from what is on disk and what the
// earlier tickets of the same run will have changed, and changes nothing.
// What they foresee for one run is kept here until the next.
#pragma once

#include <string>

// A new run: nothing foreseen changed yet.
void ForgetForesight();

// Why the last step foreseen to fail fails, in words, and whether that needs
// the sysop; "" when no step has failed since the last ask, or the companion
// cannot tell why.
struct ForeseenFailure {
  std::string why;
  bool needs_sysop = true;
  // The step may come off or fail: the companion's look at what it needs
  // failed.
  bool cannot_tell = false;
  // The file it is filed onto is one that the run made past the entries it
  // notes as its own: the run may file beside it instead.
  bool past_noted_entries = false;
};
ForeseenFailure TakeForeseenFailure();

// Where on disk the file that will stand at `path` is now ("" where none
// will), as the run will find it at that step.
std::string WhereNowOnDisk(const std::string& path);
