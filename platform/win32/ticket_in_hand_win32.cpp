// Windows side of the platform layer: the ticket in hand, and its
// deletion: after its file's copy onto another volume only while it is
// still the ticket that stood there when the copy began.
#include <windows.h>

#include <string>

#include "platform/platform.h"
#include "platform/win32/moves_win32.h"
#include "platform/win32/paths_win32.h"

namespace {

// The ticket opened as a deletion needs it: with leave to delete it and to
// take its read-only attribute off.
HANDLE OpenTicketToDelete(const std::string& path, DWORD access) {
  return CreateFileA(LiteralPath(path).c_str(), access,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                     nullptr);
}

// What the copy's look found under the ticket's name, as a file's facts.
BY_HANDLE_FILE_INFORMATION IdentityLookedAt(const TicketInHand& ticket) {
  BY_HANDLE_FILE_INFORMATION info{};
  info.dwVolumeSerialNumber = static_cast<DWORD>(ticket.volume);
  info.nFileIndexHigh = static_cast<DWORD>(ticket.file_index >> 32);
  info.nFileIndexLow = static_cast<DWORD>(ticket.file_index);
  return info;
}

}  // namespace

// Not held open until the deletion: a file that another program has open
// cannot be replaced or, on older Windows, made anew under its name until it
// is closed, which would stop the mail program's delivery. An NTFS file ID
// carries a sequence number, so a new file never gets an old one's.
void LookAtTicketInHand(TicketInHand* ticket) {
  // A copy begun again for the same ticket keeps the first look: a ticket
  // delivered again since is not the one read.
  if (ticket == nullptr || ticket->copied) return;
  ticket->copied = true;
  const HANDLE file = OpenTicketToDelete(ticket->path, FILE_READ_ATTRIBUTES);
  BY_HANDLE_FILE_INFORMATION before;
  ticket->known =
      file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &before);
  ticket->look_error = ticket->known ? 0 : static_cast<int>(GetLastError());
  if (ticket->known) {
    ticket->volume = before.dwVolumeSerialNumber;
    ticket->file_index = (static_cast<uint64_t>(before.nFileIndexHigh) << 32) |
                         before.nFileIndexLow;
  }
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

// Nothing is held open.
void LetGoOfTicket(TicketInHand*) {}

namespace {

OperationOutcome DeleteTicketAsHeld(TicketInHand* ticket) {
  const std::string& path = ticket->path;
  if (ticket->copied) {
    // Could not tell what stood there: the ticket waits.
    if (!ticket->known)
      return FailedWith(OperationStep::kCompare,
                        static_cast<DWORD>(ticket->look_error));
    const HANDLE file = OpenTicketToDelete(
        path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
    if (file == INVALID_HANDLE_VALUE)
      return FailedWith(OperationStep::kOpenSource, GetLastError());
    BY_HANDLE_FILE_INFORMATION now;
    DWORD error = 0;
    OperationOutcome deleted;
    if (!GetFileInformationByHandle(file, &now))
      deleted = FailedWith(OperationStep::kCompare, GetLastError());
    else if (!SameIdentity(now, IdentityLookedAt(*ticket)))
      deleted = OperationFailed(OperationStep::kCompare, 0);
    else if (!DeleteOpenName(file, now.dwFileAttributes, INVALID_HANDLE_VALUE,
                             &error))
      deleted = FailedWith(OperationStep::kRemove, error);
    CloseHandle(file);
    return deleted;
  }
  // A read-only ticket whose file has been filed is done with all the same.
  const std::string literal = LiteralPath(path);
  const DWORD attributes = GetFileAttributesA(literal.c_str());
  const bool read_only = attributes != INVALID_FILE_ATTRIBUTES &&
                         (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (read_only) {
    SetFileAttributesA(literal.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  if (DeleteFileA(literal.c_str())) return {};
  const DWORD error = GetLastError();
  if (read_only) SetFileAttributesA(literal.c_str(), attributes);
  return FailedWith(OperationStep::kRemove, error);
}

}  // namespace

OperationOutcome DeleteTicketFile(PlatformRun*, TicketInHand* ticket) {
  return NotingSourceMissing(DeleteTicketAsHeld(ticket), ticket->path);
}
