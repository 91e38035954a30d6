// Ticket text in, facts out, through the block scan the reader uses. The
// first byte picks the block size, since a block may end anywhere; the facts
// must not depend on it. Names are bounded low, so that the bound is met.
#include <cstdint>
#include <cstdlib>

#include "ticket/ticket_scan.h"

namespace {

constexpr size_t kLongestName = 24;

TicketFacts ScanInBlocks(const char* text, size_t size, size_t block,
                         TicketEnd end) {
  TicketFacts facts;
  TicketScan scan;
  StartTicketScan(&scan, &facts, kLongestName);
  bool done = false;
  for (size_t at = 0; !done && at < size; at += block) {
    done = ScanTicketBlock(&scan, text + at, std::min(block, size - at));
  }
  if (!done) FinishTicketScan(&scan, end);
  return facts;
}

bool Same(const TicketFacts& a, const TicketFacts& b) {
  return a.area_name == b.area_name && a.file_name == b.file_name &&
         a.has_area == b.has_area && a.has_file == b.has_file &&
         a.area_too_long == b.area_too_long &&
         a.file_too_long == b.file_too_long && a.cut_short == b.cut_short;
}

bool HoldsLineBreak(const std::string& s) {
  return s.find_first_of("\r\n") != std::string::npos;
}

// A lacking line leaves no name behind, a line too long to keep counts as
// lacking, and no name is ever longer than the bound.
bool Sound(const TicketFacts& facts) {
  return (facts.has_area || facts.area_name.empty()) &&
         (facts.has_file || facts.file_name.empty()) &&
         !(facts.has_area && facts.area_too_long) &&
         !(facts.has_file && facts.file_too_long) &&
         facts.area_name.size() <= kLongestName &&
         facts.file_name.size() <= kLongestName;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t block = data[0] % 64 + 1;
  const char* text = reinterpret_cast<const char*>(data + 1);
  const TicketFacts split =
      ScanInBlocks(text, size - 1, block, TicketEnd::kEndOfFile);
  const TicketFacts whole =
      ScanInBlocks(text, size - 1, size, TicketEnd::kEndOfFile);
  if (!Same(split, whole)) std::abort();
  if (whole.area_name.find('.') != std::string::npos ||
      HoldsLineBreak(whole.area_name) || HoldsLineBreak(whole.file_name)) {
    std::abort();
  }
  if (!Sound(whole)) std::abort();
  // Stopped at the read limit instead, the text gives no line the whole
  // text does not give alike.
  const TicketFacts cut =
      ScanInBlocks(text, size - 1, block, TicketEnd::kReadLimit);
  if (!Sound(cut) || (cut.has_area && cut.area_name != whole.area_name) ||
      (cut.has_file && cut.file_name != whole.file_name) ||
      (cut.has_area && !whole.has_area) || (cut.has_file && !whole.has_file))
    std::abort();
  return 0;
}
