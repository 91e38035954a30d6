#pragma once

#include <string>

// What a ticket says: the area (dots already turned into underscores) and the
// data file's name, and which of the two lines the ticket had.
struct TicketFacts {
  std::string area_name;
  std::string file_name;
  bool has_area = false;
  bool has_file = false;
};

// Reads the ticket at `path` into `facts`, which start empty for every ticket.
// False on an error opening, reading or closing the ticket, with the
// platform's code in `error`; what to do about it is the caller's.
bool ReadTicketFacts(const std::string& path, TicketFacts* facts, int* error);
