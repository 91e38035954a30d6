// The ticket the run read last, and its removal: after its file's copy onto
// another file system only while it is still the ticket that stood there
// when the copy began.
#include <sys/stat.h>

#include <string>

#include "platform/platform.h"
#include "platform/posix/moves_internal.h"
#include "platform/posix/posix_shared.h"

namespace {

// Its file's copy onto another file system, which can take long, looks at
// what stands under the ticket's name as it begins; the ticket's removal
// after that copy removes it only while it is still that ticket, so that one
// delivered again under the same name meanwhile is kept.
struct TicketInHand {
  std::string path;
  bool copied = false;  // its file's copy began
  bool known = false;   // and `before` is what stood under its name then
  struct stat before {};
};
TicketInHand& InHand() {
  static TicketInHand ticket;
  return ticket;
}

}  // namespace

void LookAtTicketInHand() {
  TicketInHand& ticket = InHand();
  if (ticket.path.empty()) return;
  ticket.copied = true;
  ticket.known = StatAt(ticket.path, &ticket.before);
}

void NoteTicketRead(const std::string& path) {
  TicketInHand& ticket = InHand();
  ticket.path = path;
  ticket.copied = false;
}

bool DeleteTicketFile(const std::string& path) {
  TicketInHand& ticket = InHand();
  if (ticket.copied && path == ticket.path) {
    ticket.copied = false;
    // Could not tell what stood there: the ticket waits.
    return ticket.known &&
           RemoveNameOf(path, ticket.before, OtherName::kNone) ==
               NameRemoval::kRemoved;
  }
  // After a rename in one file system, by its name: the window since the
  // ticket was read is that of one ticket's moves (see docs/reliability.md).
  return UnlinkAt(path);
}
