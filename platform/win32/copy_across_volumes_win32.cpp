// Windows side of the platform layer: a move onto another volume, as a copy
// that gets its final name only when it is whole.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/moves_win32.h"
#include "platform/win32/paths_win32.h"

namespace {

// A write that takes only part is given the rest again; one that takes
// nothing gives no error number.
OperationOutcome CopyAllBytes(HANDLE in, HANDLE out) {
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &got,
                  nullptr))
      return FailedWith(OperationStep::kRead, GetLastError());
    if (got == 0) return {};
    for (DWORD done = 0; done < got;) {
      DWORD put = 0;
      if (!WriteFile(out, buffer.data() + done, got - done, &put, nullptr))
        return FailedWith(OperationStep::kWrite, GetLastError());
      if (put == 0) return OperationFailed(OperationStep::kWrite, 0);
      done += put;
    }
  }
}

// The attributes a copy takes over from its source.
constexpr DWORD kCopiedAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
    FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The copy's bytes, times and attributes (where the volume keeps only
// read-only, that one), flushed to the disk.
OperationOutcome WriteFlushedCopy(HANDLE in, HANDLE out,
                                  const BY_HANDLE_FILE_INFORMATION& source) {
  const OperationOutcome copied = CopyAllBytes(in, out);
  if (copied.result != OperationResult::kDone) return copied;
  const DWORD attributes = source.dwFileAttributes & kCopiedAttributes;
  if (!SetFileTime(out, &source.ftCreationTime, &source.ftLastAccessTime,
                   &source.ftLastWriteTime) ||
      (!SetAttributes(out, attributes) &&
       !SetAttributes(out, attributes & FILE_ATTRIBUTE_READONLY)))
    return FailedWith(OperationStep::kKeepAttributes, GetLastError());
  if (!FlushFileBuffers(out))
    return FailedWith(OperationStep::kSyncCopy, GetLastError());
  return {};
}

}  // namespace

// The copy is written under a partial name of its own in the destination
// directory, opened to be deleted when it is closed, so a run that dies at
// any moment leaves nothing of it under that name. With its times and
// attributes, flushed, it gets its final name as a second link (replacing
// only when asked), which outlives the first; only then is the source
// deleted. The source is held open all along, sharing only reading: no
// writer, no other run can change, move or delete it meanwhile.
OperationOutcome CopyAcrossVolumes(PlatformRun* run, HANDLE in,
                                   const BY_HANDLE_FILE_INFORMATION& source,
                                   const std::string& to,
                                   AtDestination at_destination,
                                   TicketInHand* ticket) {
  if (at_destination == AtDestination::kKept) {
    if (GetFileAttributesA(to.c_str()) != INVALID_FILE_ATTRIBUTES)
      return DestinationTaken(OperationStep::kLookAtDestination, 0);
    const DWORD error = GetLastError();
    if (!NotFound(error))
      return FailedWith(OperationStep::kLookAtDestination, error);
  }
  // Before the partial copy stands: a ticket delivered again once it is
  // there is never the one looked at.
  LookAtTicketInHand(ticket);
  DWORD error = 0;
  const HANDLE out = CreatePartialCopy(run, DirectoryToOpen(to), &error);
  if (out == INVALID_HANDLE_VALUE)
    return FailedWith(OperationStep::kCreateCopy, error);

  // The attributes before the final name, so that no moment shows the copy
  // without them.
  OperationOutcome moved = WriteFlushedCopy(in, out, source);
  if (moved.result == OperationResult::kDone) {
    switch (
        NameOpenFile(out, to, NewName::kSecondLink, at_destination, &error)) {
      case Naming::kNamed:
        break;
      case Naming::kNameTaken:
        moved =
            DestinationTaken(OperationStep::kNameCopy, static_cast<int>(error));
        break;
      case Naming::kOtherVolume:
      case Naming::kFailed:
        moved = FailedWith(OperationStep::kNameCopy, error);
        break;
    }
  }
  if (moved.result != OperationResult::kDone) {
    CloseHandle(out);
    return moved;
  }

  // The copy stands under its final name and is never deleted from here on:
  // it may be the only copy. A source that cannot be deleted stays, with its
  // ticket, for the next run.
  if (!DeleteOpenName(in, source.dwFileAttributes, INVALID_HANDLE_VALUE,
                      &error))
    moved = FailedWith(OperationStep::kRemove, error);
  CloseHandle(out);
  return moved;
}
