// The scanner inside the ticket reader, on its own for its tests and fuzzing.
#pragma once

#include <cstddef>

#include "ticket/ticket_reader.h"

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
