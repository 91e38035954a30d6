#pragma once

#include <cstddef>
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
// An error opening, reading or closing the ticket ends the run.
void ReadTicket(const std::string& path, TicketFacts* facts);
// The same, but an error is returned (the platform's code in `error`) and
// ends nothing: for a program that only looks.
bool ReadTicketFacts(const std::string& path, TicketFacts* facts, int* error);

// The line rules, fed block by block, so that no line but a keyword line is
// ever held in memory.
enum class TicketLineKind { kDeciding, kSkipping, kArea, kFile };
struct TicketScan {
  TicketFacts* facts = nullptr;
  TicketLineKind kind = TicketLineKind::kDeciding;
  char head[5] = {};
  size_t head_size = 0;
  bool text_ended = false;
};

void StartTicketScan(TicketScan* scan, TicketFacts* facts);
// Returns true once no more text is wanted: both facts are found or a Ctrl-Z
// ended the text.
bool ScanTicketBlock(TicketScan* scan, const char* data, size_t size);
// The end of the file: the last line needs no line end.
void FinishTicketScan(TicketScan* scan);
