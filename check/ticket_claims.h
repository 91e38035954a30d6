// What a ticket says of its data file beyond its name, which a run does not
// read: its Size, Crc and Desc lines. The companion reads them once, before
// the run disposes of the ticket, and holds the file against them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct PlatformRun;  // platform/platform.h

struct TicketClaims {
  bool has_size = false;
  uint64_t size = 0;  // decimal in the ticket
  bool has_crc = false;
  uint32_t crc = 0;  // hexadecimal, in either case, leading zeros or not
  bool has_desc = false;
  std::string desc;  // its first kLongestDesc bytes
};
constexpr size_t kLongestDesc = 1024;

// The line rules of the run's reader, fed block by block: lines end at an
// LF, a CR is never part of a line's text, a Ctrl-Z that begins a line ends
// the text. The keywords are matched as the field writes them ("Size ",
// "Crc ", "Desc "), and a later line replaces an earlier one of its kind; a
// Size or Crc whose value is no number of its kind counts as not given.
// No more of a line is held than a Desc keeps.
struct ClaimsScan {
  TicketClaims* claims = nullptr;
  std::string line;
  bool line_cut = false;  // the line ran past what is held
  bool text_ended = false;
};
void StartClaimsScan(ClaimsScan* scan, TicketClaims* claims);
void ScanClaimsBlock(ClaimsScan* scan, const char* data, size_t size);
// The last line needs no line end.
void FinishClaimsScan(ClaimsScan* scan);

// Reads the ticket at `path` as far as the run's reader would at most
// (kTicketReadLimit). False on an error opening or reading it, with the
// platform's code in `error`; `claims` then hold nothing.
bool ReadTicketClaims(PlatformRun* run, const std::string& path,
                      TicketClaims* claims, int* error);

// A data file held against its ticket's claims.
struct FileAgainstClaims {
  bool read = false;  // false: it could not be read through
  uint64_t size = 0;
  uint32_t crc = 0;  // computed only where the ticket gives a Crc
  bool matches = true;
};
// Nothing is read where the ticket claims neither Size nor Crc.
FileAgainstClaims HoldAgainstClaims(PlatformRun* run, const std::string& path,
                                    const TicketClaims& claims);

// Where the file at `path` differs from its ticket's claims, "the ticket
// says Size 99999 Crc DEADBEEF; <the_file> has 64000 bytes, CRC-32
// 1A2B3C4D", naming each file the mailer kept beside `delivered` (where the
// file was delivered) under its name with ".1", ".2"... added, as binkd keeps
// a second delivery of a name, with its size and whether it matches; "" where
// the file matches, or could not be read. Names are shown Quoted, or as the
// check's report shows them.
enum class NameQuoting { kQuoted, kShown };
std::string ClaimsDiffer(PlatformRun* run, const std::string& path,
                         const std::string& the_file,
                         const std::string& delivered,
                         const TicketClaims& claims, NameQuoting quote);
