#pragma once

#include <string>

#include "platform/platform.h"
#include "ticket/ticket_reader.h"

// The two directories of a run, taken from the profile. Each is used as a
// prefix: every path of the run is one of them immediately followed by a name.
struct RunPaths {
  std::string inbound;    // key "input"
  std::string file_echo;  // key "output"
};

// Files the ticket's data file into its area directory and deletes the
// ticket, or sets the ticket aside as "<name>.bad". Reports nothing: whatever
// fails leaves things as they were, for the next run.
void DisposeTicket(const RunPaths& paths, const TicketFacts& facts,
                   const std::string& ticket_name);

// A file name names a file of the inbound directory only if it has no
// directory part and no drive.
bool NamesInboundFile(const std::string& file_name);

// The decisions of disposal, apart from the acting on them, so that a
// program that only looks (the check companion) predicts a run from the same
// rules the run follows.
enum class Action {
  kGoOn,            // nothing decided yet: take the next step
  kMove,            // move the data file into its area
  kReplace,         // move it onto the older copy, replacing it in one step
  kDropSecondName,  // filed already: remove the inbound name if it is a
                    // second name of the filed file, then the ticket
  kSetAside,        // rename the ticket to "<name>.bad"
  kWait,            // leave ticket and file for the next run
};
enum class Reason {
  kNone,
  kLacksAreaLine,
  kLacksFileLine,
  kHoldsNul,
  kUnsafeFileName,
  kFileMissing,
  kNotAPlainFile,
  kNewArea,
  kAreaNotADirectory,
  kCannotTell,  // the system could not say what stands at a path
  kOlderCopy,
  kOlderCopyReadOnly,
  kInTheWay,  // a directory, link or device, or another file's short name
  kAlreadyInPlace,
  kMoveFailed,  // still being written, in use, no permission, no room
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
// From what stands at the area directory's path (before it is made): go on
// (with kNewArea when it is to be made) or wait.
Decision JudgeArea(PathKind area);
// From the ticket's file line: set aside, or go on to look for the file.
Decision JudgeFileName(const TicketFacts& facts);
// From what stands at the data file's path in the inbound: move it, set the
// ticket aside, or wait.
Decision JudgeSource(PathKind source);
// The move found the destination taken: from what stands there and whether
// it is the data file itself.
Decision JudgeTakenDestination(PathKind destination, Probe same_file);
// The older copy to be replaced is spelled otherwise than the ticket's file
// name: from whether it came into the area during this run, set aside (both
// files were delivered, as on a Linux file system that tells case), wait, or
// go on to replace it.
Decision JudgeOtherSpelling(Probe came_during_run);

// The paths a ticket's disposal works on.
std::string AreaDirectory(const RunPaths& paths, const TicketFacts& facts);
std::string DestinationPath(const RunPaths& paths, const TicketFacts& facts);
std::string BadTicketName(const std::string& ticket_name);
