#include "ticket/ticket_reader.h"

#include "platform/platform.h"
#include "ticket/ticket_scan.h"

namespace {

constexpr size_t kTicketBlockSize = 65536;

}  // namespace

bool ReadTicketFacts(const std::string& path, TicketFacts* facts, int* error) {
  *facts = TicketFacts{};
  TicketFile file;
  if (!OpenTicketFile(path, &file, error)) return false;

  static char block[kTicketBlockSize];
  TicketScan scan;
  StartTicketScan(&scan, facts);
  for (;;) {
    size_t got;
    if (!ReadTicketFile(file, block, sizeof block, &got, error)) {
      int ignored;
      CloseTicketFile(file, &ignored);
      return false;
    }
    if (got == 0) {
      FinishTicketScan(&scan);
      break;
    }
    if (ScanTicketBlock(&scan, block, got)) break;
  }
  return CloseTicketFile(file, error);
}
