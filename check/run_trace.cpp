// KOB_tic-check --run: the trace program beside the companion does the run
// and writes its lines.
#include "check/run_trace.h"

#include <string>
#include <vector>

#include "check/report_parts.h"
#include "platform/check_platform.h"
#include "platform/platform.h"

int TraceRun(RetryBad retry) {
  const std::string program = TraceProgramPath();
  std::vector<std::string> args;
  if (retry == RetryBad::kFirst) args.push_back("--retry-bad");
  int status = 1;
  int error = 0;
  if (RunWithOwnOutput(program, args, &status, &error)) return status;
  WriteStandardOutput(LocalTimeNow() + " not-started " + Quoted(program) +
                          ": " + SystemErrorText(error) + "; nothing was run" +
                          kCheckLineEnd,
                      &error);
  return 1;
}
