#include "run/run_driver.h"

#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"
#include "run/run_paths.h"
#include "ticket/ticket_disposal.h"
#include "ticket/ticket_reader.h"

std::string FormatErrorReport(const std::string& module_name,
                              uint32_t code_offset,
                              const std::string& message) {
  char location[16];
  std::snprintf(location, sizeof location, "%08X",
                static_cast<unsigned>(code_offset));
  std::string report = "Exception EInOutError in module " + module_name +
                       " at " + location + ".\n" + message;
  if (message.empty() || message.back() != '.') report += '.';
  report += "\r\n";
  return report;
}

namespace {

[[noreturn]] void EndRunAt(const void* code_address, int error) {
  int ignored;
  WriteStandardOutput(FormatErrorReport(ExecutableFileName(),
                                        ExecutableCodeOffset(code_address),
                                        IoErrorMessage(error)),
                      &ignored);
  std::exit(1);
}

}  // namespace

__attribute__((noinline)) void EndRunWithIoError(int error) {
  EndRunAt(__builtin_return_address(0), error);
}

int RunAllTickets() {
  PrepareProcess();
  const RunPaths paths = ReadRunPaths();

  const std::string pattern = paths.inbound + "*.tic";
  HoldDirectoryLock(pattern);
  if (DirectorySearch* search = StartDirectorySearch(pattern)) {
    TicketFacts facts;
    SearchEntry entry;
    while (NextSearchEntry(search, &entry)) {
      if (!PassesAttributeTest(entry.attributes)) continue;
      ReadTicket(paths.inbound + entry.name, &facts);
      DisposeTicket(paths, facts, entry.name);
    }
    EndDirectorySearch(search);
  }

  int error;
  if (!WriteStandardOutput("ok\r\n", &error)) EndRunWithIoError(error);
  return 0;
}
