// The run's side of disposal's calls: each is the platform's own.
#include "platform/name_case.h"
#include "platform/platform.h"
#include "ticket/disposal_acting.h"

PathKind DisposalKindAt(DisposalRun*, const std::string& path) {
  return KindAt(path);
}

PathKind DisposalKindAtFollowingLinks(DisposalRun*, const std::string& path) {
  return KindAtFollowingLinks(path);
}

PathKind DisposalKindAtArea(DisposalRun*, const std::string& file_echo,
                            const std::string& area_name) {
  return KindAtArea(file_echo, area_name);
}

OperationOutcome DisposalCreateOneDirectory(DisposalRun*,
                                            const std::string& path) {
  return CreateOneDirectory(path);
}

OperationOutcome DisposalSetTicketAside(DisposalRun*, const std::string& ticket,
                                        const std::string& bad_ticket) {
  return MoveFileNoReplace(ticket, bad_ticket);
}

OperationOutcome DisposalMoveFileNoReplace(DisposalRun* run,
                                           const std::string& from,
                                           const std::string& to) {
  return MoveFileNoReplace(from, to, &run->in_hand);
}

TakenDestination DisposalLookAtTakenDestination(
    DisposalRun*, const std::string& source, const std::string& destination) {
  return LookAtTakenDestination(source, destination);
}

OperationOutcome DisposalMoveFileReplacing(DisposalRun* run,
                                           const std::string& from,
                                           const std::string& to) {
  return MoveFileReplacing(from, to, &run->in_hand);
}

OperationOutcome DisposalRemoveSecondName(DisposalRun*, const std::string& from,
                                          const std::string& to) {
  return RemoveSecondName(from, to);
}

Probe DisposalIsTwinCopy(DisposalRun*, const std::string& source,
                         const std::string& copy) {
  return IsTwinCopy(source, copy);
}

OperationOutcome DisposalRemoveCopiedSource(DisposalRun*,
                                            const std::string& source,
                                            const std::string& copy) {
  return RemoveCopiedSource(source, copy);
}

void DisposalTakeTicket(DisposalRun* run, const std::string& ticket) {
  EndDisposalRun(run);
  run->in_hand = {.path = ticket};
}

OperationOutcome DisposalDeleteTicketFile(DisposalRun* run) {
  return DeleteTicketFile(&run->in_hand);
}

void EndDisposalRun(DisposalRun* run) { LetGoOfTicket(&run->in_hand); }

std::string DisposalPathAsFound(DisposalRun*, const std::string& path,
                                size_t first) {
  return PathAsFound(path, first);
}

std::string DisposalDestinationAsFound(DisposalRun*,
                                       const std::string& destination) {
  return DestinationAsFound(destination);
}

void DisposalNoteNewEntry(DisposalRun*, const std::string& path) {
  NoteNewEntry(path);
}

std::string DisposalSpellingAt(DisposalRun*, const std::string& path) {
  return SpellingAt(path);
}

Probe DisposalCameDuringRun(DisposalRun*, const std::string& path) {
  return CameDuringRun(path);
}

Probe DisposalFilesHoldTheSameBytes(DisposalRun*, const std::string& a,
                                    const std::string& b) {
  return FilesHoldTheSameBytes(a, b);
}
