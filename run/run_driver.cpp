#include "run/run_driver.h"

#include "platform/platform.h"
#include "run/run_failure.h"
#include "run/run_lock.h"
#include "run/run_paths.h"
#include "run/run_record.h"
#include "ticket/disposal_acting.h"
#include "ticket/ticket_disposal.h"
#include "ticket/ticket_reader.h"

namespace {

int EndRunAt(const void* code_address, int error) {
  int ignored;
  WriteRunOutput(
      FormatErrorReport(RunModuleName(), ExecutableCodeOffset(code_address),
                        IoErrorMessage(error)),
      &ignored);
  return 1;
}

// Writes the error report for a platform error code as the run's output,
// and gives the run's exit status, 1. The code location reported is the
// caller's.
__attribute__((noinline)) int EndRunWithIoError(int error) {
  return EndRunAt(__builtin_return_address(0), error);
}

}  // namespace

int RunAllTickets() {
  PrepareProcess();
  const RunPaths paths = ReadRunPaths();
  PlatformRun* const run = StartPlatformRun();
  TakeInbound(run, paths);
  const int status = DisposeOfTickets(run, paths);
  EndPlatformRun(run);
  return status;
}

void TakeInbound(PlatformRun* run, const RunPaths& paths) {
  // One run at a time. The run keeps the inbound it waited for, and on POSIX
  // works in that directory from here on, whatever its path names later.
  if (InboundDirectory* inbound = WaitForInboundLock(paths.inbound + "*.tic"))
    KeepInboundDirectory(run, inbound);
}

int DisposeOfTickets(PlatformRun* run, const RunPaths& paths) {
  if (DirectorySearch* search =
          StartDirectorySearch(run, paths.inbound + "*.tic")) {
    DisposalRun disposal;
    disposal.platform = run;
    TicketFacts facts;
    SearchEntry entry;
    while (NextSearchEntry(search, &entry)) {
      if (!PassesAttributeTest(entry.attributes)) {
        RecordPassedOver(entry.name);
        continue;
      }
      int error;
      TicketRefusal refused;
      if (!ReadTicketFacts(run, paths.inbound + entry.name, &facts, &error,
                           &refused)) {
        RecordStop(entry.name, error, refused, search);
        EndDirectorySearch(search);
        EndDisposalRun(&disposal);
        return EndRunWithIoError(error);
      }
      RecordTicketRead(entry.name);
      RecordDisposal(entry.name, facts,
                     DisposeTicket(&disposal, paths, facts, entry.name));
    }
    EndDirectorySearch(search);
    EndDisposalRun(&disposal);
  }

  int error;
  if (!WriteRunOutput("ok\r\n", &error)) return EndRunWithIoError(error);
  return 0;
}
