#pragma once

#include <cstdint>

// The attribute bits a ticket may carry: read-only, hidden, system, volume
// label, directory, archive.
constexpr uint32_t TicketAttributeMask = 0x3F;

constexpr bool PassesAttributeTest(uint32_t attributes) {
  return (attributes & TicketAttributeMask) == attributes;
}

// The whole run; returns the process exit status.
int RunAllTickets();
