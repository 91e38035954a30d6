// What a run did with each ticket, for whoever keeps a record of it, and the
// run's output. KOB_tic keeps no record: its output goes to standard output
// and the rest is dropped (run/run_unrecorded.cpp). The trace program writes
// a line for each, from what the run did and returned (check/). Chosen at
// link time.
#pragma once

#include <string>

#include "platform/platform.h"
#include "ticket/ticket_disposal.h"
#include "ticket/ticket_reader.h"

// A ticket that fails the attribute test, which the run passes over.
void RecordPassedOver(const std::string& ticket_name);
// A ticket read, before the run disposes of it.
void RecordTicketRead(const std::string& ticket_name);
// A ticket read and disposed of.
void RecordDisposal(const std::string& ticket_name, const TicketFacts& facts,
                    const Disposal& done);
// The ticket that cannot be read, which ends the run, with what its open
// met; `rest` is the search the run leaves there, at the tickets after it.
void RecordStop(const std::string& ticket_name, int error,
                const TicketRefusal& refused, DirectorySearch* rest);
// The run's output: "ok", or the error report.
bool WriteRunOutput(const std::string& bytes, int* error);
// The module the error report names: KOB_tic's own file name.
std::string RunModuleName();
