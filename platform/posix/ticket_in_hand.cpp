// The ticket the run read last, and its removal: after its file's copy onto
// another file system only while it is still the ticket that stood there
// when the copy began.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "platform/posix/kept_directories.h"
#include "platform/posix/moves_internal.h"
#include "platform/posix/posix_shared.h"

namespace {

// Its file's copy onto another file system, which can take long, looks at
// what stands under the ticket's name as it begins; the ticket's removal
// after that copy removes it only while it is still that ticket, so that one
// delivered again under the same name meanwhile is kept. What was looked at
// is held open (O_PATH: no access to its contents) until the removal: an
// inode number is another file's only once the file is gone, and a file
// system such as ext4 gives a freed number to the next new file at once.
struct TicketInHand {
  std::string path;
  bool copied = false;  // its file's copy began
  int pinned = -1;      // what stood under its name then, held open
  int look_error = 0;   // why nothing is held, where the look failed
  struct stat before {};
};
TicketInHand& InHand() {
  static TicketInHand ticket;
  return ticket;
}

void LetGo(TicketInHand& ticket) {
  if (ticket.pinned >= 0) close(ticket.pinned);
  ticket.pinned = -1;
  ticket.look_error = 0;
  ticket.copied = false;
}

}  // namespace

void LookAtTicketInHand() {
  TicketInHand& ticket = InHand();
  // A copy begun again for the same ticket (its name was found taken at the
  // end of the first, and what stands there is to be replaced) keeps the
  // first look: a ticket delivered again since is not the one read.
  if (ticket.path.empty() || ticket.copied) return;
  ticket.copied = true;
  const PathAt at = AtKeptDirectory(ticket.path);
  ticket.pinned =
      openat(at.directory, at.name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (ticket.pinned < 0) {
    ticket.look_error = errno;
  } else if (fstat(ticket.pinned, &ticket.before) != 0) {
    ticket.look_error = errno;
    close(ticket.pinned);
    ticket.pinned = -1;
  }
}

void NoteTicketRead(const std::string& path) {
  TicketInHand& ticket = InHand();
  LetGo(ticket);
  ticket.path = path;
}

OperationOutcome DeleteTicketFile(const std::string& path) {
  TicketInHand& ticket = InHand();
  if (ticket.copied && path == ticket.path) {
    // Could not tell what stood there: the ticket waits.
    OperationOutcome removed =
        OperationFailed(OperationStep::kCompare, ticket.look_error);
    if (ticket.pinned >= 0 &&
        RemoveNameOf(path, ticket.before, OtherName::kNone, &removed) ==
            NameRemoval::kRemoved)
      removed = {};
    LetGo(ticket);
    return removed;
  }
  // After a rename in one file system, by its name: the window since the
  // ticket was read is that of one ticket's moves (see docs/reliability.md).
  if (UnlinkAt(path)) return {};
  return OperationFailed(OperationStep::kRemove, errno);
}
