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

// What one side of these calls keeps for one run, passed to each call: the
// run's hold on the ticket in hand (ticket/disposal_acting.h), or what the
// foresight has foreseen the run to change (check/disposal_foresight.h).
// Each program defines it with the side it links.
struct DisposalRun;

// What the platform keeps for the run (platform/platform.h), for the calls
// of the platform's own that a caller makes beside these.
PlatformRun* DisposalPlatformRun(DisposalRun* run);

PathKind DisposalKindAt(DisposalRun* run, const std::string& path);
PathKind DisposalKindAtFollowingLinks(DisposalRun* run,
                                      const std::string& path);
PathKind DisposalKindAtArea(DisposalRun* run, const std::string& file_echo,
                            const std::string& area_name);
// Each call that changes anything returns what it came to, as the platform's
// own call does (platform/platform.h): the foresight gives the error number
// it foresees, or none.
OperationOutcome DisposalCreateOneDirectory(DisposalRun* run,
                                            const std::string& path);
// Renames the ticket to its bad name, never replacing anything there.
OperationOutcome DisposalSetTicketAside(DisposalRun* run,
                                        const std::string& ticket,
                                        const std::string& bad_ticket);
OperationOutcome DisposalMoveFileNoReplace(DisposalRun* run,
                                           const std::string& from,
                                           const std::string& to);
TakenDestination DisposalLookAtTakenDestination(DisposalRun* run,
                                                const std::string& source,
                                                const std::string& destination);
OperationOutcome DisposalMoveFileReplacing(DisposalRun* run,
                                           const std::string& from,
                                           const std::string& to);
OperationOutcome DisposalRemoveSecondName(DisposalRun* run,
                                          const std::string& from,
                                          const std::string& to);
Probe DisposalIsTwinCopy(DisposalRun* run, const std::string& source,
                         const std::string& copy);
OperationOutcome DisposalRemoveCopiedSource(DisposalRun* run,
                                            const std::string& source,
                                            const std::string& copy);
// The ticket whose file the next move concerns, until the next.
void DisposalTakeTicket(DisposalRun* run, const std::string& ticket);
// Deletes that ticket.
OperationOutcome DisposalDeleteTicketFile(DisposalRun* run);
// Names found regardless of letter case, as on Windows (platform/name_case.h).
std::string DisposalPathAsFound(DisposalRun* run, const std::string& path,
                                size_t first);
std::string DisposalDestinationAsFound(DisposalRun* run,
                                       const std::string& destination);
void DisposalNoteNewEntry(DisposalRun* run, const std::string& path);
std::string DisposalSpellingAt(DisposalRun* run, const std::string& path);
Probe DisposalCameDuringRun(DisposalRun* run, const std::string& path);
Probe DisposalFilesHoldTheSameBytes(DisposalRun* run, const std::string& a,
                                    const std::string& b);
