// The calls on the system that a ticket's disposal makes, apart from the
// platform layer's own, so that one order of steps serves two programs. The
// run links ticket/disposal_calls.cpp, which makes each call; the check
// companion links check/disposal_foresight.cpp, which foresees each from what
// is on disk and what the earlier tickets of the run will have changed, and
// changes nothing. A new call of disposal is added here and in both.
#pragma once

#include <cstddef>
#include <string>

#include "platform/platform.h"

PathKind DisposalKindAt(const std::string& path);
PathKind DisposalKindAtFollowingLinks(const std::string& path);
PathKind DisposalKindAtArea(const std::string& file_echo,
                            const std::string& area_name);
// Each call that changes anything returns what it came to, as the platform's
// own call does (platform/platform.h): the foresight gives the error number
// it foresees, or none.
OperationOutcome DisposalCreateOneDirectory(const std::string& path);
// Renames the ticket to its bad name, never replacing anything there.
OperationOutcome DisposalSetTicketAside(const std::string& ticket,
                                        const std::string& bad_ticket);
// The data file's moves and the ticket's deletion are told the ticket in
// hand.
OperationOutcome DisposalMoveFileNoReplace(const std::string& from,
                                           const std::string& to,
                                           TicketInHand* ticket);
TakenDestination DisposalLookAtTakenDestination(const std::string& source,
                                                const std::string& destination);
OperationOutcome DisposalMoveFileReplacing(const std::string& from,
                                           const std::string& to,
                                           TicketInHand* ticket);
OperationOutcome DisposalRemoveSecondName(const std::string& from,
                                          const std::string& to);
Probe DisposalIsTwinCopy(const std::string& source, const std::string& copy);
OperationOutcome DisposalRemoveCopiedSource(const std::string& source,
                                            const std::string& copy);
OperationOutcome DisposalDeleteTicketFile(TicketInHand* ticket);
// Names found regardless of letter case, as on Windows (platform/name_case.h).
std::string DisposalPathAsFound(const std::string& path, size_t first);
std::string DisposalDestinationAsFound(const std::string& destination);
void DisposalNoteNewEntry(const std::string& path);
std::string DisposalSpellingAt(const std::string& path);
Probe DisposalCameDuringRun(const std::string& path);
Probe DisposalFilesHoldTheSameBytes(const std::string& a, const std::string& b);
