// The lines of a ticket that say what its data file is.
#include "check/ticket_claims.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char kEndOfText = 0x1A;  // Ctrl-Z

// Blanks and tabs only: ScanClaimsBlock has already dropped the CRs.
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

// Digits only, with no sign. UINT64_MAX has 20 digits, so longer text is refused, leading zeros
// included. `*value` is left alone on failure.
bool ReadDecimal(const std::string& text, uint64_t* value) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so the sum cannot wrap: at 1844674407370955161 a next digit 5 is
    // still taken, giving UINT64_MAX, and a 6 is refused.
    if (number > (UINT64_MAX - digit) / 10) return false;
    number = number * 10 + digit;
  }
  *value = number;
  return true;
}

// The value is limited, not the length: "0000001A2B" gives 0x1A2B, while "1FFFFFFFF" is refused at
// its ninth digit. `number` stays within 32 bits before each shift, so 64 bits have room.
bool ReadHexadecimal(const std::string& text, uint32_t* value) {
  if (text.empty()) return false;
  uint64_t number = 0;
  for (const char c : text) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return false;
    number = number << 4 | static_cast<uint64_t>(digit);
    if (number > UINT32_MAX) return false;
  }
  *value = static_cast<uint32_t>(number);
  return true;
}

// The case counts, and the keywords carry their blank, so "size 5" and "Sizes 5" are no Size line.
bool StartsWith(const std::string& line, const char* keyword) {
  return line.compare(0, std::strlen(keyword), keyword) == 0;
}

void TakeLine(ClaimsScan* scan) {
  TicketClaims& claims = *scan->claims;
  const std::string& line = scan->line;
  if (StartsWith(line, "Size ")) {
    // A cut line would give a wrong number, so it counts as none. The last Size line decides: an
    // unreadable one after a good one clears has_size but leaves the old number in `size`, so
    // has_size must be asked first.
    claims.has_size =
        !scan->line_cut && ReadDecimal(Trimmed(line.substr(5)), &claims.size);
  } else if (StartsWith(line, "Crc ")) {
    claims.has_crc = !scan->line_cut &&
                     ReadHexadecimal(Trimmed(line.substr(4)), &claims.crc);
  } else if (StartsWith(line, "Desc ")) {
    // A cut line will do here, as the part held covers all that is kept.
    claims.has_desc = true;
    claims.desc = line.substr(5, kLongestDesc);
  }
  scan->line.clear();
  scan->line_cut = false;
}

}  // namespace

void StartClaimsScan(ClaimsScan* scan, TicketClaims* claims) {
  *scan = ClaimsScan{};
  // The scan keeps this pointer and writes through it later, so `claims` must outlive the scan.
  scan->claims = claims;
  *claims = TicketClaims{};
}

// Blocks may end anywhere: "Si" and then "ze 5\n" give one Size line, since the unfinished part
// waits in scan->line.
void ScanClaimsBlock(ClaimsScan* scan, const char* data, size_t size) {
  // "Desc " and the part of it kept.
  constexpr size_t kLongestHeld = 5 + kLongestDesc;
  const char* p = data;
  const char* const end = data + size;
  while (p < end && !scan->text_ended) {
    const char* stop = static_cast<const char*>(std::memchr(p, '\n', end - p));
    const char* const line_end = stop == nullptr ? end : stop;
    for (const char* c = p; c < line_end && !scan->line_cut;) {
      if (*c == '\r') {
        ++c;
        continue;
      }
      // Only as the first character of a line, CRs aside.
      if (*c == kEndOfText && scan->line.empty()) {
        scan->text_ended = true;
        return;
      }
      const char* cr =
          static_cast<const char*>(std::memchr(c, '\r', line_end - c));
      const char* const run_end = cr == nullptr ? line_end : cr;
      // Cannot wrap, because the line never grows past kLongestHeld. Once a line is cut, the rest
      // of it is skipped up to its '\n', in later blocks too.
      const size_t room = kLongestHeld - scan->line.size();
      const size_t run = static_cast<size_t>(run_end - c);
      scan->line.append(c, std::min(run, room));
      scan->line_cut = run > room;
      c = run_end;
    }
    if (stop == nullptr) return;
    TakeLine(scan);
    p = stop + 1;
  }
}

void FinishClaimsScan(ClaimsScan* scan) {
  // Takes a last line that has no '\n'. It is to be called after the last block, or that line is
  // lost.
  if (!scan->text_ended && (!scan->line.empty() || scan->line_cut))
    TakeLine(scan);
}
