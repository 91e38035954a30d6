#pragma once

#include <cstdint>
#include <string>

// The attribute bits a ticket may carry: read-only, hidden, system, volume
// label, directory, archive.
constexpr uint32_t TicketAttributeMask = 0x3F;

constexpr bool PassesAttributeTest(uint32_t attributes) {
  return (attributes & TicketAttributeMask) == attributes;
}

// "Exception EInOutError in module M at 0000ABCD." LF "Message." CR LF
std::string FormatErrorReport(const std::string& module_name,
                              uint32_t code_offset, const std::string& message);

// Writes the error report for a platform error code and ends the process with
// status 1. The code location reported is the caller's.
[[noreturn]] void EndRunWithIoError(int error);

// The whole run; returns the process exit status.
int RunAllTickets();
