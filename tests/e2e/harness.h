// What the tests that run the real programs share, the library in harness/:
// settings (what runs, where), child processes, Wine, sandboxes and their
// snapshots, the program on each platform, the error report's exact form,
// and the check companion's predictions against the run.
#pragma once

#include "harness/check_compare.h"
#include "harness/process.h"
#include "harness/program.h"
#include "harness/report.h"
#include "harness/sandbox.h"
#include "harness/settings.h"
#include "harness/wine.h"
