// The run's side of disposal's calls: each is the platform's own.
#include "ticket/disposal_calls.h"

#include "platform/name_case.h"
#include "platform/platform.h"

PathKind DisposalKindAt(const std::string& path) { return KindAt(path); }

PathKind DisposalKindAtFollowingLinks(const std::string& path) {
  return KindAtFollowingLinks(path);
}

PathKind DisposalKindAtArea(const std::string& file_echo,
                            const std::string& area_name) {
  return KindAtArea(file_echo, area_name);
}

OperationOutcome DisposalCreateOneDirectory(const std::string& path) {
  return CreateOneDirectory(path);
}

OperationOutcome DisposalSetTicketAside(const std::string& ticket,
                                        const std::string& bad_ticket) {
  return MoveFileNoReplace(ticket, bad_ticket);
}

OperationOutcome DisposalMoveFileNoReplace(const std::string& from,
                                           const std::string& to,
                                           TicketInHand* ticket) {
  return MoveFileNoReplace(from, to, ticket);
}

TakenDestination DisposalLookAtTakenDestination(
    const std::string& source, const std::string& destination) {
  return LookAtTakenDestination(source, destination);
}

OperationOutcome DisposalMoveFileReplacing(const std::string& from,
                                           const std::string& to,
                                           TicketInHand* ticket) {
  return MoveFileReplacing(from, to, ticket);
}

OperationOutcome DisposalRemoveSecondName(const std::string& from,
                                          const std::string& to) {
  return RemoveSecondName(from, to);
}

Probe DisposalIsTwinCopy(const std::string& source, const std::string& copy) {
  return IsTwinCopy(source, copy);
}

OperationOutcome DisposalRemoveCopiedSource(const std::string& source,
                                            const std::string& copy) {
  return RemoveCopiedSource(source, copy);
}

OperationOutcome DisposalDeleteTicketFile(TicketInHand* ticket) {
  return DeleteTicketFile(ticket);
}

std::string DisposalPathAsFound(const std::string& path, size_t first) {
  return PathAsFound(path, first);
}

std::string DisposalDestinationAsFound(const std::string& destination) {
  return DestinationAsFound(destination);
}

void DisposalNoteNewEntry(const std::string& path) { NoteNewEntry(path); }

std::string DisposalSpellingAt(const std::string& path) {
  return SpellingAt(path);
}

Probe DisposalCameDuringRun(const std::string& path) {
  return CameDuringRun(path);
}

Probe DisposalFilesHoldTheSameBytes(const std::string& a,
                                    const std::string& b) {
  return FilesHoldTheSameBytes(a, b);
}
