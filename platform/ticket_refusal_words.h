// Why a ticket's open was refused, in the check's words, from what the open
// met: one wording, which each system's check_platform.h calls fill in.
#pragma once

#include <string>

#include "platform/platform.h"

// `holder` is what has a file open ("process" on POSIX, "program" on
// Windows); `owner_and_mode` is the ticket's owner and mode in parentheses,
// after a space, where the system keeps them, else "".
inline std::string WordedTicketRefusal(const TicketRefusal& refused,
                                       const char* holder,
                                       const std::string& owner_and_mode) {
  switch (refused.met) {
    case TicketMet::kDirectory:
      return "it is a directory";
    case TicketMet::kLink:
      return "it is a link, which a run never follows";
    case TicketMet::kNotPlainFile:
      return "it is a device or a pipe, not a plain file";
    case TicketMet::kBeingWritten:
      return std::string("another ") + holder +
             " has it open for writing (the mailer may still be delivering "
             "it)";
    case TicketMet::kNotReadable:
      return "you may not read it" + owner_and_mode;
    case TicketMet::kLeaseRefused:
      // Readable, but the lease that shows whether it is still being
      // written was refused (POSIX).
      return "it is not yours" + owner_and_mode +
             ", so a run as you may not take the lease that shows it is no "
             "longer being written: run as its owner, or give KOB_tic "
             "CAP_LEASE";
    case TicketMet::kError:
      break;
  }
  return "";
}
