#include "ticket/ticket_reader.h"

#include "platform/platform.h"
#include "run/run_failure.h"

namespace {

constexpr size_t kTicketBlockSize = 65536;

}  // namespace

void ReadTicket(const std::string& path, TicketFacts* facts) {
  *facts = TicketFacts{};
  TicketFile file;
  int error;
  if (!OpenTicketFile(path, &file, &error)) EndRunWithIoError(error);

  static char block[kTicketBlockSize];
  TicketScan scan;
  StartTicketScan(&scan, facts);
  for (;;) {
    size_t got;
    if (!ReadTicketFile(file, block, sizeof block, &got, &error)) {
      EndRunWithIoError(error);
    }
    if (got == 0) {
      FinishTicketScan(&scan);
      break;
    }
    if (ScanTicketBlock(&scan, block, got)) break;
  }

  if (!CloseTicketFile(file, &error)) EndRunWithIoError(error);
}
