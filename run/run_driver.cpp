#include "run/run_driver.h"

#include "platform/platform.h"
#include "run/run_failure.h"
#include "run/run_lock.h"
#include "run/run_paths.h"
#include "ticket/ticket_disposal.h"
#include "ticket/ticket_reader.h"

int RunAllTickets() {
  PrepareProcess();
  const RunPaths paths = ReadRunPaths();

  const std::string pattern = paths.inbound + "*.tic";
  // One run at a time. The run keeps the inbound it waited for, and on POSIX
  // works in that directory from here on, whatever its path names later.
  if (InboundDirectory* inbound = WaitForInboundLock(pattern))
    KeepInboundDirectory(inbound);
  if (DirectorySearch* search = StartDirectorySearch(pattern)) {
    TicketFacts facts;
    SearchEntry entry;
    while (NextSearchEntry(search, &entry)) {
      if (!PassesAttributeTest(entry.attributes)) continue;
      int error;
      if (!ReadTicketFacts(paths.inbound + entry.name, &facts, &error))
        EndRunWithIoError(error);
      DisposeTicket(paths, facts, entry.name);
    }
    EndDirectorySearch(search);
  }

  int error;
  if (!WriteStandardOutput("ok\r\n", &error)) EndRunWithIoError(error);
  return 0;
}
