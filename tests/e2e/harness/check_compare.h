// The check companion against the run: what KOB_tic-check predicts for each
// ticket, read from its report, and whether the run then did that.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "process.h"
#include "program.h"
#include "sandbox.h"

namespace e2e {

// The companion beside the program it checks.
Stage CheckStage(const Stage& run);

struct Predicted {
  std::string ticket;    // the name the search returned
  std::string category;  // filed, set aside, waits, stops the run, ...
  std::string report;    // for "stops the run": the message the run prints
};

// The ticket section of the report: a ticket's name indented by two, its
// outcome by four ("! " before it when it needs the sysop).
std::vector<Predicted> ParsePredictions(const std::string& out);

// What became of each predicted ticket, from the trees before and after the
// run, in the same words.
void ExpectPredictionsKept(const std::vector<Predicted>& predicted,
                           const std::map<std::string, Node>& before,
                           const std::map<std::string, Node>& after,
                           const Outcome& run, const Outcome& check);

}  // namespace e2e
