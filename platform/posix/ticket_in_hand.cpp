// The ticket in hand, and its removal: after its file's copy onto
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

void LookAtTicketInHand(PlatformRun* run, TicketInHand* ticket) {
  // A copy begun again for the same ticket (its name was found taken at the
  // end of the first, and what stands there is to be replaced) keeps the
  // first look: a ticket delivered again since is not the one read.
  if (ticket == nullptr || ticket->copied) return;
  ticket->copied = true;
  const PathAt at = AtKeptDirectory(run, ticket->path);
  const int pinned =
      openat(at.directory, at.name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  struct stat before;
  if (pinned < 0) {
    ticket->look_error = errno;
  } else if (fstat(pinned, &before) != 0) {
    ticket->look_error = errno;
    close(pinned);
  } else {
    ticket->pinned = pinned;
    ticket->known = true;
    ticket->volume = before.st_dev;
    ticket->file_index = before.st_ino;
  }
}

void LetGoOfTicket(TicketInHand* ticket) {
  if (ticket->pinned >= 0) close(static_cast<int>(ticket->pinned));
  ticket->pinned = -1;
}

namespace {

OperationOutcome DeleteTicketAsHeld(PlatformRun* run, TicketInHand* ticket) {
  const std::string& path = ticket->path;
  if (ticket->copied) {
    // Could not tell what stood there: the ticket waits.
    OperationOutcome removed =
        OperationFailed(OperationStep::kCompare, ticket->look_error);
    struct stat before {};
    before.st_dev = static_cast<dev_t>(ticket->volume);
    before.st_ino = static_cast<ino_t>(ticket->file_index);
    if (ticket->known && RemoveNameOf(run, path, before, OtherName::kNone,
                                      &removed) == NameRemoval::kRemoved)
      removed = {};
    LetGoOfTicket(ticket);
    return removed;
  }
  // After a rename in one file system, by its name: the window since the
  // ticket was read is that of one ticket's moves (see docs/reliability.md).
  if (UnlinkAt(run, path)) return {};
  return OperationFailed(OperationStep::kRemove, errno);
}

}  // namespace

OperationOutcome DeleteTicketFile(PlatformRun* run, TicketInHand* ticket) {
  return NotingSourceMissing(run, DeleteTicketAsHeld(run, ticket),
                             ticket->path);
}
