/*
 * Swaps a name's last four characters for the other ending without checking what they were.
 */
#include "ticket/ticket_names.h"

#include "platform/ascii_case.h"

namespace {

constexpr size_t kEndingSize = 4;  // ".tic", ".bad"

std::string Stem(const std::string& name) {
  // A name under four characters leaves an empty stem, so "ab" becomes just ".bad".
  return name.size() >= kEndingSize ? name.substr(0, name.size() - kEndingSize)
                                    : std::string();
}

}  // namespace

std::string BadTicketName(const std::string& ticket_name) {
  return Stem(ticket_name) + ".bad";
}

bool EndsInBad(const std::string& name) {
  return name.size() >= kEndingSize &&
         FoldedName(name.substr(name.size() - kEndingSize)) == ".bad";
}

std::string TicketNameOfBad(const std::string& bad_name) {
  return Stem(bad_name) + ".tic";
}
