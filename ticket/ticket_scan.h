// The scanner inside the ticket reader, on its own for its tests and fuzzing.
#pragma once

#include <cstddef>

#include "ticket/ticket_reader.h"

// The line rules, fed block by block, so that no line but a keyword line is
// ever held in memory, and of that no more than `longest_name` bytes.
enum class TicketLineKind { kDeciding, kSkipping, kArea, kFile };
struct TicketScan {
  TicketFacts* facts = nullptr;
  size_t longest_name = 0;
  TicketLineKind kind = TicketLineKind::kDeciding;
  char head[5] = {};
  size_t head_size = 0;
  // The keyword line's name has run past `longest_name`: what came of it is
  // dropped, and the line counts as lacking.
  bool name_too_long = false;
  bool text_ended = false;
};

// A name longer than `longest_name` bytes counts as not given.
void StartTicketScan(TicketScan* scan, TicketFacts* facts, size_t longest_name);
// Returns true once no more text is wanted: both facts are found or a Ctrl-Z
// ended the text.
bool ScanTicketBlock(TicketScan* scan, const char* data, size_t size);
// Where the text stopped short of what the scan wanted: at the end of the
// file, where the last line needs no line end; or at the limit of what is
// read, where a line not ended by then counts as lacking.
enum class TicketEnd { kEndOfFile, kReadLimit };
void FinishTicketScan(TicketScan* scan, TicketEnd end);
