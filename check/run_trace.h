// KOB_tic-check --run: a run of the KOB_tic beside the companion, and one
// dated line per ticket saying what it did.
#pragma once

enum class RetryBad { kNo, kFirst };

// Runs KOB_tic with the same profile (with RetryBad::kFirst after renaming
// back the .bad tickets whose file has arrived), then writes what it did,
// from what stands afterwards held against what stood before. Returns
// KOB_tic's exit status.
int TraceRun(RetryBad retry);
