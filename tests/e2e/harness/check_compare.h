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
  std::string ticket;        // the name the search returned
  std::string category;      // filed, set aside, waits, stops the run, ...
  std::string why;           // what follows the category
  std::string report;        // for "stops the run": the message the run prints
  bool needs_sysop = false;  // marked "!"
  std::string file;          // the ticket's file line, as the report shows it
  std::string file_ends_at;  // for "filed": where, as the program names it
};

// The ticket section of the report: a ticket's name indented by two, its
// outcome by four ("! " before it when it needs the sysop).
std::vector<Predicted> ParsePredictions(const std::string& out);

// What became of each predicted ticket, from the trees before and after the
// run, in the same words.
// For a filed ticket also that its file stands where the check said, with
// the bytes it had in the inbound.
void ExpectPredictionsKept(const std::vector<Predicted>& predicted,
                           const std::map<std::string, Node>& before,
                           const std::map<std::string, Node>& after,
                           const Outcome& run, const Outcome& check,
                           const Stage& stage);

// Whether the tickets the check foretold as waiting need the sysop, against
// a second run with nothing else changed (a writer done by then): a ticket
// that still stays needs the sysop, one that the second run takes does not.
// A filed ticket never does.
void ExpectSysopNeedsKept(const std::vector<Predicted>& predicted,
                          const std::map<std::string, Node>& after_second);

}  // namespace e2e
