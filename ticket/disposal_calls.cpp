// The run's side of disposal's calls: each is the platform's own.
#include "platform/name_case.h"
#include "platform/platform.h"
#include "ticket/disposal_acting.h"

// A failed look must stay apart from absence: JudgeSource sets the ticket aside on kNothing but
// waits on kCannotTell.
PathKind DisposalKindAt(DisposalRun* run, const std::string& path) {
  return KindAt(run->platform, path);
}

PathKind DisposalKindAtFollowingLinks(DisposalRun* run,
                                      const std::string& path) {
  return KindAtFollowingLinks(run->platform, path);
}

PathKind DisposalKindAtArea(DisposalRun* run, const std::string& file_echo,
                            const std::string& area_name) {
  return KindAtArea(run->platform, file_echo, area_name);
}

OperationOutcome DisposalCreateOneDirectory(DisposalRun* run,
                                            const std::string& path) {
  return CreateOneDirectory(run->platform, path);
}

// Unlike the moves of the data file, this rename is not told the ticket in hand, because here the
// ticket itself is what moves.
OperationOutcome DisposalSetTicketAside(DisposalRun* run,
                                        const std::string& ticket,
                                        const std::string& bad_ticket) {
  return MoveFileNoReplace(run->platform, ticket, bad_ticket);
}

// Hands over the ticket in hand, so DisposalTakeTicket must have run for this file's ticket first;
// otherwise the move is told an earlier ticket, or an empty one.
OperationOutcome DisposalMoveFileNoReplace(DisposalRun* run,
                                           const std::string& from,
                                           const std::string& to) {
  return MoveFileNoReplace(run->platform, from, to, &run->in_hand);
}

TakenDestination DisposalLookAtTakenDestination(
    DisposalRun* run, const std::string& source,
    const std::string& destination) {
  return LookAtTakenDestination(run->platform, source, destination);
}

OperationOutcome DisposalMoveFileReplacing(DisposalRun* run,
                                           const std::string& from,
                                           const std::string& to) {
  return MoveFileReplacing(run->platform, from, to, &run->in_hand);
}

OperationOutcome DisposalRemoveSecondName(DisposalRun* run,
                                          const std::string& from,
                                          const std::string& to) {
  return RemoveSecondName(run->platform, from, to);
}

// Only kYes, with a read-only source, lets JudgeReadOnlyCopy drop the source; kCannotTell waits
// just as kNo does.
Probe DisposalIsTwinCopy(DisposalRun* run, const std::string& source,
                         const std::string& copy) {
  return IsTwinCopy(run->platform, source, copy);
}

OperationOutcome DisposalRemoveCopiedSource(DisposalRun* run,
                                            const std::string& source,
                                            const std::string& copy) {
  return RemoveCopiedSource(run->platform, source, copy);
}

void DisposalTakeTicket(DisposalRun* run, const std::string& ticket) {
  // The previous ticket is let go before its record is overwritten, since afterwards nothing here
  // could reach what that record held.
  EndDisposalRun(run);
  // Assigning a whole new value also puts every member but the path back to its default, so
  // nothing of ticket a.tic carries over to b.tic.
  run->in_hand = {.path = ticket};
}

// Takes no path: what is deleted is the ticket last given to DisposalTakeTicket.
OperationOutcome DisposalDeleteTicketFile(DisposalRun* run) {
  return DeleteTicketFile(run->platform, &run->in_hand);
}

// Also runs before the first ticket is taken, on a record still at its defaults. The platform
// pointer is left as it is.
void EndDisposalRun(DisposalRun* run) { LetGoOfTicket(&run->in_hand); }

std::string DisposalPathAsFound(DisposalRun* run, const std::string& path,
                                size_t first) {
  return PathAsFound(run->platform, path, first);
}

std::string DisposalDestinationAsFound(DisposalRun* run,
                                       const std::string& destination) {
  return DestinationAsFound(run->platform, destination);
}

void DisposalNoteNewEntry(DisposalRun* run, const std::string& path) {
  NoteNewEntry(run->platform, path);
}

// The spelling is looked up without any state of the run; the parameter is there because both
// programs share the signature.
std::string DisposalSpellingAt(DisposalRun*, const std::string& path) {
  return SpellingAt(path);
}

Probe DisposalCameDuringRun(DisposalRun* run, const std::string& path) {
  return CameDuringRun(run->platform, path);
}

// Decides about an older copy that came during the run: JudgeOtherSpelling replaces it on kYes,
// sets the ticket aside on kNo and waits on kCannotTell.
Probe DisposalFilesHoldTheSameBytes(DisposalRun* run, const std::string& a,
                                    const std::string& b) {
  return FilesHoldTheSameBytes(run->platform, a, b);
}

// Null until the program that owns the run has set it.
PlatformRun* DisposalPlatformRun(DisposalRun* run) { return run->platform; }
