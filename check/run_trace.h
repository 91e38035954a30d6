// KOB_tic-check --run, and the trace program it starts: a run of KOB_tic's
// own steps that writes one dated line per ticket saying what it did.
#pragma once

enum class RetryBad { kNo, kFirst };

// KOB_tic-check --run: starts the trace program (with --retry-bad for
// RetryBad::kFirst), whose lines go straight to standard output; returns
// its exit status, the run's.
int TraceRun(RetryBad retry);

// The trace program: takes the inbound as a run does, renames back first
// (RetryBad::kFirst) the .bad tickets whose file has arrived, runs, and
// writes what each step did, with its cause, from what the steps returned.
// Returns the run's exit status, or kTraceNeedsYou where the run's is 0 and
// a line of the trace's own is marked "!" (a filed file that is not what its
// ticket says).
constexpr int kTraceNeedsYou = 3;
int TraceOwnRun(RetryBad retry);
