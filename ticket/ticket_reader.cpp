/*
 * Feeds a ticket to the scanner block by block, which fills the caller's facts directly, until it
 * wants no more or the text or read limit ends.
 */
#include "ticket/ticket_reader.h"

#include <algorithm>

#include "platform/platform.h"
#include "ticket/ticket_scan.h"

namespace {

constexpr size_t kTicketBlockSize = 65536;

}  // namespace

bool ReadTicketFacts(PlatformRun* run, const std::string& path,
                     TicketFacts* facts, int* error, TicketRefusal* refused) {
  *facts = TicketFacts{};
  if (refused != nullptr) *refused = {};
  TicketFile file;
  if (!OpenTicketFile(run, path, &file, error, refused)) return false;

  // Shared by all calls, so two must not run at once.
  static char block[kTicketBlockSize];
  TicketScan scan;
  StartTicketScan(&scan, facts, kLongestPath);
  size_t read_so_far = 0;
  for (;;) {
    // Tested before reading, so a ticket of exactly the limit counts as cut short.
    if (read_so_far == kTicketReadLimit) {
      FinishTicketScan(&scan, TicketEnd::kReadLimit);
      break;
    }
    const size_t wanted =
        std::min(sizeof block, kTicketReadLimit - read_so_far);
    size_t got;
    if (!ReadTicketFile(file, block, wanted, &got, error)) {
      // Keeps the read's error from being overwritten.
      int ignored;
      CloseTicketFile(file, &ignored);
      return false;
    }
    if (got == 0) {
      FinishTicketScan(&scan, TicketEnd::kEndOfFile);
      break;
    }
    read_so_far += got;
    if (ScanTicketBlock(&scan, block, got)) break;
  }
  return CloseTicketFile(file, error);
}
