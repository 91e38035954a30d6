// The names a ticket goes by in the inbound: "<name>.tic" while it waits to
// be handled, "<name>.bad" once set aside.
#pragma once

#include <string>

// The ticket's name with its last four characters (".tic" in any case)
// replaced by ".bad", always in lower case.
std::string BadTicketName(const std::string& ticket_name);
// Whether a name ends in ".bad", in any case, as a search for "*.bad" finds
// it.
bool EndsInBad(const std::string& name);
// The name a ".bad" ticket is renamed back to: its last four characters
// replaced by ".tic".
std::string TicketNameOfBad(const std::string& bad_name);
