#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "ticket/ticket_disposal.h"

// The attribute bits a ticket may carry: read-only, hidden, system, volume
// label, directory, archive.
constexpr uint32_t TicketAttributeMask = 0x3F;

constexpr bool PassesAttributeTest(uint32_t attributes) {
  return (attributes & TicketAttributeMask) == attributes;
}

// The whole run; returns the process exit status.
int RunAllTickets();

// The run in its two parts, for a program that does more in between.
// Waits for the runs before on this inbound, and keeps the inbound (locked,
// unless the wait ran out) until the process ends.
void TakeInbound(PlatformRun* run, const RunPaths& paths);
// Disposes of every ticket, in the order the search gives them, and writes
// the run's output; returns the exit status. A ticket that cannot be read
// ends the run with the error report.
int DisposeOfTickets(PlatformRun* run, const RunPaths& paths);
