#pragma once

#include <cstddef>
#include <string>

struct PlatformRun;    // platform/platform.h
struct TicketRefusal;  // platform/platform.h

// What a ticket says: the area (dots already turned into underscores) and the
// data file's name, and which of the two lines the ticket had.
struct TicketFacts {
  std::string area_name;
  std::string file_name;
  bool has_area = false;
  bool has_file = false;
  // Why a line counts as lacking though the ticket may hold one: its name is
  // longer than any path the system takes (kLongestPath), or reading stopped
  // at kTicketReadLimit before the line was given.
  bool area_too_long = false;
  bool file_too_long = false;
  bool cut_short = false;
};

// Reading a ticket stops after this many bytes, far above any real ticket (a
// few KiB), so that a ticket without end (a sparse file, a device) costs a
// run a fraction of a second.
constexpr size_t kTicketReadLimit = size_t{100} << 20;  // 100 MiB

// Reads the ticket at `path` into `facts`, which start empty for every ticket.
// False on an error opening, reading or closing the ticket, with the
// platform's code in `error`; what to do about it is the caller's. A ticket
// that is not a plain file (a link, a device, a pipe) cannot be opened;
// `refused`, where given, tells what the open met.
bool ReadTicketFacts(PlatformRun* run, const std::string& path,
                     TicketFacts* facts, int* error,
                     TicketRefusal* refused = nullptr);
