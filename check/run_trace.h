// KOB_tic-check --run, and the trace program it starts: a run of KOB_tic's
// own steps that writes one dated line per ticket saying what it did.
#pragma once

#include <string>
#include <vector>

enum class RetryBad { kNo, kFirst };

// Exit statuses of KOB_tic-check --run beyond the run's own 0 and 1.
constexpr int kNeedsTheSysop = 3;  // a line is marked "!"
constexpr int kNothingRun = 4;     // the trace program could not be started

struct TraceRequest {
  RetryBad retry = RetryBad::kNo;
  std::string log;  // "" for standard output
  // The check's findings about the setup that need the sysop, in words.
  std::vector<std::string> setup_problems;
  // Set when the run is held: binkd's unsecure sessions deliver into the
  // profile's input, and what to change.
  std::string unsafe_inbound;
};

// KOB_tic-check --run: writes the setup's findings, then starts the trace
// program (with --retry-bad for RetryBad::kFirst) unless the run is held;
// the trace program's lines go to standard output or, with a log, into it
// (then standard output gets only what needs the sysop, once a day).
// Returns 1 where the run stopped on a ticket, kNeedsTheSysop where a line is
// marked "!", kNothingRun, or 0.
int TraceRun(const TraceRequest& request);

// The trace program: takes the inbound as a run does, renames back first
// (RetryBad::kFirst) the .bad tickets whose file has arrived, runs, and
// writes what each step did, with its cause, from what the steps returned.
// Returns the run's exit status, or kNeedsTheSysop where the run's is 0 and
// a line of its own is marked "!" (a filed file that is not what its ticket
// says).
int TraceOwnRun(RetryBad retry);
