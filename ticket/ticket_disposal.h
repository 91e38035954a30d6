#pragma once

#include <string>

#include "platform/platform.h"
#include "ticket/disposal_calls.h"
#include "ticket/ticket_reader.h"

// The two directories of a run, taken from the profile. Each is used as a
// prefix: every path of the run is one of them immediately followed by a name.
struct RunPaths {
  std::string inbound;    // key "input"
  std::string file_echo;  // key "output"
};

// A file name names a file of the inbound directory only if it has no
// directory part and no drive.
bool NamesInboundFile(const std::string& file_name);

// The decisions of disposal, apart from the acting on them, so that a
// program that only looks (the check companion) predicts a run from the same
// rules the run follows.
enum class Action {
  kGoOn,                // nothing decided yet: take the next step
  kMakeArea,            // make the missing area directory, then go on
  kWaitUnlessSetAside,  // the area cannot take the file: set the ticket aside
                        // if its file line or file says so, else wait
  kMove,                // move the data file into its area
  kReplace,             // move it onto the older copy, replacing it in one step
  kDropSecondName,      // filed already: remove the inbound name if it is a
                        // second name of the filed file, then the ticket
  kDropCopiedSource,    // filed already by a run stopped after its copy: remove
                        // the source if it still is the copy's twin, then the
                        // ticket
  kSetAside,            // rename the ticket to "<name>.bad"
  kWait,                // leave ticket and file for the next run
};
enum class Reason {
  kNone,
  kLacksAreaLine,
  kLacksFileLine,
  kNameTooLong,    // the line's name is longer than any path
  kTicketTooLong,  // the line is not within the bytes a ticket is read for
  kHoldsNul,
  kAreaNameWindowsWouldChange,  // a part ends in a blank or a dot, holds a
                                // character no Windows name holds, or is a
                                // device name
  kUnsafeFileName,
  kFileMissing,
  kNotAPlainFile,
  kNewArea,
  kAreaNotADirectory,
  kAreaThroughShortName,  // the area path finds a directory of another long
                          // name through its short (8.3) name
  kCannotTell,            // the system could not say what stands at a path
  kOlderCopy,
  kOlderCopyReadOnly,
  kInTheWay,  // a directory, link or device, or another file's short name
  kAlreadyInPlace,
  kCopiedBeforeStop,  // a read-only twin a stopped copy left in the area
  kMoveFailed,        // still being written, in use, no permission, no room
  // The older copy differs from the file's name only in letter case and
  // came into the area during this run: another delivery, which replacing
  // would lose.
  kOtherCaseFiledThisRun,
};
struct Decision {
  Action action = Action::kGoOn;
  Reason reason = Reason::kNone;
};

// From the ticket's area line: set aside, or go on.
Decision JudgeFacts(const TicketFacts& facts);
// From the area name as it stands: set aside a name that Windows would
// change on the way (a part ending in a blank or a dot, which Win32 drops)
// or could not make (a part holding a character no Windows name holds, or a
// device name such as NUL or COM1), on every platform alike. Both `\` and
// `/` separate the parts of a nested area.
Decision JudgeAreaName(const std::string& area_name);
// From what stands at the area directory's path (before it is made): go on,
// make it, wait, or wait unless the ticket is set aside (a file in the way:
// a ticket whose file is missing is still set aside).
Decision JudgeArea(PathKind area);
// From the ticket's file line: set aside, or go on to look for the file.
Decision JudgeFileName(const TicketFacts& facts);
// From what stands at the data file's path in the inbound: move it, set the
// ticket aside, or wait.
Decision JudgeSource(PathKind source);
// The move found the destination taken: from what stands there and whether
// it is the data file itself.
Decision JudgeTakenDestination(PathKind destination, Probe same_file);
// The destination is a read-only file in the way (kOlderCopyReadOnly), but
// perhaps the copy a run stopped between filing it and removing its source
// left: such a copy took the source's attributes, so it is only that when
// the source is read-only too and `twin` (another file of the source's size,
// modification time and bytes) holds. Asked of the data file's move alone:
// never of a ticket set aside or renamed back.
Decision JudgeReadOnlyCopy(PathKind source, Probe twin);
// The older copy to be replaced is spelled otherwise than the ticket's file
// name: from whether it came into the area during this run and whether it
// holds the data file's own bytes, set aside (both files were delivered, as
// on a Linux file system that tells case), wait, or go on to replace it (an
// older copy, or this very file's copy that a stopped or parallel run
// filed: replacing it loses nothing).
Decision JudgeOtherSpelling(Probe came_during_run, Probe same_bytes);

// The paths a ticket's disposal works on.
std::string AreaDirectory(const RunPaths& paths, const TicketFacts& facts);
std::string DestinationPath(const RunPaths& paths, const TicketFacts& facts);

// The step of disposal that did not come off. The ticket stays where it is,
// and so does its file unless it was filed before the step.
enum class Step {
  kNone,
  kSetAside,      // the rename to the bad name
  kMove,          // the move into the area
  kSettleTaken,   // replacing the older copy, or removing the second name
  kDeleteTicket,  // the file is filed, the ticket stays
};
// What a ticket's disposal did and why, for whoever asks: the run goes on
// whatever it was, the check companion puts it into words.
struct Disposal {
  Decision decision;  // the last decision taken, and acted on
  Decision area;      // from what stood at the area directory
  // Of making the area directory, where it was missing (kMakeArea): where it
  // was not made, the move into it fails too.
  OperationOutcome area_made;
  Step failed = Step::kNone;
  OperationOutcome moved;  // of the set-aside or the move
  // Of the step that failed: the step inside its operation and the error the
  // system gave there. None where the step was a decision to wait
  // (kSettleTaken on a read-only older copy, say).
  OperationOutcome failure;
  // Filed as a copy onto another file system, whose source was gone when it
  // was to go (OperationOutcome::source_gone).
  bool source_gone = false;
  std::string area_directory;
  std::string source;
  std::string destination;
  std::string bad_ticket;
};

// Files the ticket's data file into its area directory and deletes the
// ticket, or sets the ticket aside as "<name>.bad". Reports nothing. A
// failed step undoes none before it: an area directory made stays when the
// ticket then waits or is set aside, and a file filed (or an inbound name
// removed as a second name or a copied source) stays so when the ticket then
// cannot be deleted, which the next run finds without its file. Short of
// that, ticket and file stay where they were, for the next run. Its calls on
// the system are those of ticket/disposal_calls.h, each told `run`, what
// their side keeps for this run.
Disposal DisposeTicket(DisposalRun* run, const RunPaths& paths,
                       const TicketFacts& facts,
                       const std::string& ticket_name);
// DisposeTicket's sequence up to the first step that would change anything,
// for a program that asks whether a ticket would be filed now: the decisions
// on its lines, its area and its file, as the sequence finds them, and
// where kMove, the destination the move would take. A missing area counts
// as made (kMakeArea); nothing is set aside, made or moved.
Disposal LookBeforeDisposing(DisposalRun* run, const RunPaths& paths,
                             const TicketFacts& facts);
