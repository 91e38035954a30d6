// Windows side of the platform layer: the ticket the run read last, and its
// deletion: after its file's copy onto another volume only while it is
// still the ticket that stood there when the copy began.
#include <windows.h>

#include <string>

#include "platform/platform.h"
#include "platform/win32/moves_win32.h"
#include "platform/win32/paths_win32.h"

namespace {

// Its file's copy onto another volume, which can take long, looks at what
// stands under the ticket's name as it begins; the deletion after that copy
// deletes it only while it is still that file, so that one delivered again
// under the same name meanwhile is kept. Not held open meanwhile: a file
// that another program has open cannot be replaced or, on older Windows,
// made anew under its name until it is closed, which would stop the mail
// program's delivery. An NTFS file ID carries a sequence number, so a new
// file never gets an old one's.
struct TicketInHand {
  std::string path;
  bool copied = false;   // its file's copy began
  bool known = false;    // and `before` is what stood under its name then
  DWORD look_error = 0;  // why not, where the look failed
  BY_HANDLE_FILE_INFORMATION before{};
};
TicketInHand& InHand() {
  static TicketInHand ticket;
  return ticket;
}

// The ticket opened as a deletion needs it: with leave to delete it and to
// take its read-only attribute off.
HANDLE OpenTicketToDelete(const std::string& path, DWORD access) {
  return CreateFileA(LiteralPath(path).c_str(), access,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                     nullptr);
}

}  // namespace

void NoteTicketRead(const std::string& path) {
  TicketInHand& ticket = InHand();
  ticket.path = path;
  ticket.copied = false;
}

void LookAtTicketInHand() {
  TicketInHand& ticket = InHand();
  // A copy begun again for the same ticket keeps the first look: a ticket
  // delivered again since is not the one read.
  if (ticket.path.empty() || ticket.copied) return;
  ticket.copied = true;
  const HANDLE file = OpenTicketToDelete(ticket.path, FILE_READ_ATTRIBUTES);
  ticket.known = file != INVALID_HANDLE_VALUE &&
                 GetFileInformationByHandle(file, &ticket.before);
  ticket.look_error = ticket.known ? 0 : GetLastError();
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

OperationOutcome DeleteTicketFile(const std::string& path) {
  TicketInHand& ticket = InHand();
  if (ticket.copied && path == ticket.path) {
    ticket.copied = false;
    // Could not tell what stood there: the ticket waits.
    if (!ticket.known)
      return FailedWith(OperationStep::kCompare, ticket.look_error);
    const HANDLE file = OpenTicketToDelete(
        path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
    if (file == INVALID_HANDLE_VALUE)
      return FailedWith(OperationStep::kOpenSource, GetLastError());
    BY_HANDLE_FILE_INFORMATION now;
    DWORD error = 0;
    OperationOutcome deleted;
    if (!GetFileInformationByHandle(file, &now))
      deleted = FailedWith(OperationStep::kCompare, GetLastError());
    else if (!SameIdentity(now, ticket.before))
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
