#pragma once

#include <string>

#include "run/run_paths.h"
#include "ticket/ticket_reader.h"

// Files the ticket's data file into its area directory and deletes the
// ticket, or sets the ticket aside as "<name>.bad". Reports nothing: whatever
// fails leaves things as they were, for the next run.
void DisposeTicket(const RunPaths& paths, const TicketFacts& facts,
                   const std::string& ticket_name);

// A file name names a file of the inbound directory only if it has no
// directory part and no drive.
bool NamesInboundFile(const std::string& file_name);
