// Ticket text in, facts out, through the block scan the reader uses. The
// first byte picks the block size, since a block may end anywhere; the facts
// must not depend on it.
#include <cstdint>
#include <cstdlib>

#include "ticket/ticket_scan.h"

namespace {

TicketFacts ScanInBlocks(const char* text, size_t size, size_t block) {
  TicketFacts facts;
  TicketScan scan;
  StartTicketScan(&scan, &facts);
  bool done = false;
  for (size_t at = 0; !done && at < size; at += block) {
    done = ScanTicketBlock(&scan, text + at, std::min(block, size - at));
  }
  if (!done) FinishTicketScan(&scan);
  return facts;
}

bool HoldsLineBreak(const std::string& s) {
  return s.find_first_of("\r\n") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t block = data[0] % 64 + 1;
  const char* text = reinterpret_cast<const char*>(data + 1);
  const TicketFacts split = ScanInBlocks(text, size - 1, block);
  const TicketFacts whole = ScanInBlocks(text, size - 1, size);
  if (split.area_name != whole.area_name ||
      split.file_name != whole.file_name || split.has_area != whole.has_area ||
      split.has_file != whole.has_file) {
    std::abort();
  }
  if (whole.area_name.find('.') != std::string::npos ||
      HoldsLineBreak(whole.area_name) || HoldsLineBreak(whole.file_name)) {
    std::abort();
  }
  if ((!whole.has_area && !whole.area_name.empty()) ||
      (!whole.has_file && !whole.file_name.empty())) {
    std::abort();
  }
  return 0;
}
