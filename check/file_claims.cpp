// A ticket's claims read from its file, and a data file held against them.
#include <algorithm>
#include <cstdio>

#include "check/crc32.h"
#include "check/report_parts.h"
#include "check/ticket_claims.h"
#include "platform/check_platform.h"
#include "platform/platform.h"
#include "ticket/ticket_reader.h"

namespace {

constexpr size_t kBlockSize = 256 * 1024;
// binkd numbers a second delivery of a name on from ".1"; a gap ends the
// look, and so does this many.
constexpr int kMostKeptNames = 100;

std::string Hex8(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

std::string Figures(const TicketClaims& claims, const FileAgainstClaims& file) {
  std::string figures = std::to_string(file.size) + " bytes";
  if (claims.has_crc) figures += ", CRC-32 " + Hex8(file.crc);
  return figures;
}

}  // namespace

bool ReadTicketClaims(PlatformRun* run, const std::string& path,
                      TicketClaims* claims, int* error) {
  ClaimsScan scan;
  StartClaimsScan(&scan, claims);
  // The run has read it already, under its lease.
  TicketFile file;
  uint64_t size;
  if (!OpenFileToRead(run, path, &file, &size, error)) return false;
  static char block[64 * 1024];
  size_t read_so_far = 0;
  bool read = true;
  while (read_so_far < kTicketReadLimit && !scan.text_ended) {
    size_t got;
    read = ReadTicketFile(
        file, block, std::min(sizeof block, kTicketReadLimit - read_so_far),
        &got, error);
    if (!read || got == 0) break;
    read_so_far += got;
    ScanClaimsBlock(&scan, block, got);
    // Read as it stood when opened: no read more to find its end.
    if (read_so_far >= size) break;
  }
  int ignored;
  CloseTicketFile(file, &ignored);
  if (!read) {
    *claims = TicketClaims{};
    return false;
  }
  // A line cut at the limit counts as lacking, as the run's reader has it.
  if (read_so_far < kTicketReadLimit) FinishClaimsScan(&scan);
  return true;
}

FileAgainstClaims HoldAgainstClaims(PlatformRun* run, const std::string& path,
                                    const TicketClaims& claims) {
  FileAgainstClaims held;
  if (!claims.has_size && !claims.has_crc) return held;
  TicketFile file;
  int error;
  if (!OpenFileToRead(run, path, &file, &held.size, &error)) {
    held.matches = false;
    return held;
  }
  held.read = true;
  if (claims.has_crc) {
    static char block[kBlockSize];
    uint64_t read_so_far = 0;
    uint32_t crc = 0;
    for (;;) {
      size_t got;
      if (!ReadTicketFile(file, block, sizeof block, &got, &error)) {
        held.read = false;
        break;
      }
      if (got == 0) break;
      crc = Crc32(crc, block, got);
      read_so_far += got;
      if (read_so_far >= held.size) break;
    }
    held.crc = crc;
    // A file cut meanwhile is told by what was read of it.
    held.size = read_so_far;
  }
  CloseTicketFile(file, &error);
  held.matches = held.read && (!claims.has_size || held.size == claims.size) &&
                 (!claims.has_crc || held.crc == claims.crc);
  return held;
}

std::string ClaimsDiffer(PlatformRun* run, const std::string& path,
                         const std::string& the_file,
                         const std::string& delivered,
                         const TicketClaims& claims, NameQuoting quote) {
  const FileAgainstClaims held = HoldAgainstClaims(run, path, claims);
  if (!held.read || held.matches) return "";
  std::string text = "the ticket says";
  if (claims.has_size) text += " Size " + std::to_string(claims.size);
  if (claims.has_crc) text += " Crc " + Hex8(claims.crc);
  text += "; " + the_file + " has " + Figures(claims, held);
  for (int number = 1; number <= kMostKeptNames; ++number) {
    const std::string kept = delivered + "." + std::to_string(number);
    const FileAgainstClaims beside = HoldAgainstClaims(run, kept, claims);
    if (!beside.read) break;
    text += "; beside it the mailer kept ";
    if (quote == NameQuoting::kQuoted) {
      AppendQuoted(&text, kept);
    } else {
      text += '"';
      text += Shown(kept);
      text += '"';
    }
    text += ", which has ";
    text += Figures(claims, beside);
    text += beside.matches ? " and matches the ticket"
                           : " and does not match the ticket either";
  }
  return text;
}
