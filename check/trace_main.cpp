// The trace program that KOB_tic-check --run starts: a run of KOB_tic's own
// steps, traced. Not meant to be run by hand.
#include <cstring>
#include <string>

#include "check/run_trace.h"

int main(int argc, char** argv) {
  RetryBad retry = RetryBad::kNo;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--retry-bad") != 0) return 2;
    retry = RetryBad::kFirst;
  }
  return TraceOwnRun(retry);
}
