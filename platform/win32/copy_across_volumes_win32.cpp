// Windows side of the platform layer: a move onto another volume, as a copy
// that gets its final name only when it is whole.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/moves_win32.h"
#include "platform/win32/paths_win32.h"

namespace {

bool CopyAllBytes(HANDLE in, HANDLE out) {
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    DWORD got = 0, put = 0;
    if (!ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &got,
                  nullptr))
      return false;
    if (got == 0) return true;
    if (!WriteFile(out, buffer.data(), got, &put, nullptr) || put != got)
      return false;
  }
}

// The attributes a copy takes over from its source.
constexpr DWORD kCopiedAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
    FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

}  // namespace

// The copy is written under a partial name of its own in the destination
// directory, opened to be deleted when it is closed, so a run that dies at
// any moment leaves nothing of it under that name. With its times and
// attributes, flushed, it gets its final name as a second link (replacing
// only when asked), which outlives the first; only then is the source
// deleted. The source is held open all along, sharing only reading: no
// writer, no other run can change, move or delete it meanwhile.
MoveResult CopyAcrossVolumes(HANDLE in,
                             const BY_HANDLE_FILE_INFORMATION& source,
                             const std::string& to,
                             AtDestination at_destination) {
  if (at_destination == AtDestination::kKept) {
    if (GetFileAttributesA(to.c_str()) != INVALID_FILE_ATTRIBUTES)
      return MoveResult::kDestinationTaken;
    if (!NotFound(GetLastError())) return MoveResult::kFailed;
  }
  const HANDLE out = CreatePartialCopy(DirectoryToOpen(to));
  if (out == INVALID_HANDLE_VALUE) return MoveResult::kFailed;
  LookAtTicketInHand();

  // The attributes before the final name, so that no moment shows the copy
  // without them; where the volume keeps only read-only, that one.
  const DWORD attributes = source.dwFileAttributes & kCopiedAttributes;
  const bool copied =
      CopyAllBytes(in, out) &&
      SetFileTime(out, &source.ftCreationTime, &source.ftLastAccessTime,
                  &source.ftLastWriteTime) &&
      (SetAttributes(out, attributes) ||
       SetAttributes(out, attributes & FILE_ATTRIBUTE_READONLY)) &&
      FlushFileBuffers(out);
  const Naming linked =
      copied ? NameOpenFile(out, to, NewName::kSecondLink, at_destination)
             : Naming::kFailed;
  if (linked != Naming::kNamed) {
    CloseHandle(out);
    return linked == Naming::kNameTaken ? MoveResult::kDestinationTaken
                                        : MoveResult::kFailed;
  }

  // The copy stands under its final name and is never deleted from here on:
  // it may be the only copy. A source that cannot be deleted stays, with its
  // ticket, for the next run.
  const bool source_gone =
      DeleteOpenName(in, source.dwFileAttributes, INVALID_HANDLE_VALUE);
  CloseHandle(out);
  return source_gone ? MoveResult::kMoved : MoveResult::kFailed;
}
