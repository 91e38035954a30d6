// The check companion's side of disposal's calls (ticket/disposal_calls.h):
// each answers as the run's call would, from what is on disk and what the
// earlier tickets of the same run will have changed, and changes nothing.
// What they foresee for one run is kept in that run's DisposalRun.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "platform/platform.h"
#include "ticket/disposal_calls.h"

// What the earlier tickets of the run change, by the system's key of each
// path: a name gone, or a name at which the file now on disk at another
// path will stand ("" for a directory the run makes).
struct Changes {
  std::set<std::string> gone;
  std::map<std::string, std::string> standing;
  // The names put there, as they are spelled, by their ASCII lower case:
  // a later ticket finds them regardless of case, as the run does.
  std::map<std::string, std::string> spelled;
  // Whether this user may change entries in a directory, asked once a run.
  std::map<std::string, Probe> may_change;
  // The inodes the directories and copies the run makes take.
  uint64_t inodes_taken = 0;
  // The entries the run makes, by their key in `spelled`: which of them the
  // run notes as its own (platform/name_case.h).
  std::map<std::string, size_t> made_as;
  size_t entries_made = 0;
};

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

// What the foresight keeps for one run foreseen (ticket/disposal_calls.h):
// a new one is a run with nothing foreseen changed yet.
struct DisposalRun {
  // What the platform keeps for the looks the foresight makes.
  PlatformRun* platform = nullptr;
  Changes changes;
  ForeseenFailure failure;
  std::string ticket;  // the ticket whose file is moved now
};

ForeseenFailure TakeForeseenFailure(DisposalRun* run);

// Where on disk the file that will stand at `path` is now ("" where none
// will), as the run will find it at that step.
std::string WhereNowOnDisk(const DisposalRun* run, const std::string& path);
