/*
 * Swaps a name's last four characters for the other ending without checking what they were, so
 * callers must pass names that already end as expected.
 */
#include "ticket/ticket_names.h"

namespace {

constexpr size_t kEndingSize = 4;  // ".tic", ".bad"

// A name under four characters gives an empty stem: "ab" becomes ".bad".
std::string Stem(const std::string& name) {
  return name.size() >= kEndingSize ? name.substr(0, name.size() - kEndingSize)
                                    : std::string();
}

}  // namespace

std::string BadTicketName(const std::string& ticket_name) {
  return Stem(ticket_name) + ".bad";
}

bool EndsInBad(const std::string& name) {
  if (name.size() < kEndingSize) return false;
  std::string ending = name.substr(name.size() - kEndingSize);
  // Folds ASCII letters only, whatever the locale.
  for (char& c : ending) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ending == ".bad";
}

std::string TicketNameOfBad(const std::string& bad_name) {
  return Stem(bad_name) + ".tic";
}
