// The trace program's record of its run: one dated line for each ticket,
// written from what the run's own steps did and returned, and a last line
// with the counts and the run's output.
#include <algorithm>
#include <string>

#include "check/report_parts.h"
#include "check/run_trace.h"
#include "check/ticket_claims.h"
#include "platform/check_platform.h"
#include "platform/platform.h"
#include "run/run_driver.h"
#include "run/run_failure.h"
#include "run/run_paths.h"
#include "run/run_record.h"
#include "ticket/disposal_acting.h"
#include "ticket/ticket_disposal.h"
#include "ticket/ticket_names.h"
#include "ticket/ticket_reader.h"

namespace {

// The lines go out in pieces of this size, so that a long trace is not held.
constexpr size_t kWrittenAtOnce = 64 * 1024;

enum Outcome {
  kFiled,
  kReplaced,
  kSetAside,
  kWaits,
  kStopped,
  kNotReached,
  kPassedOver,
  kTaken,  // another run or program took ticket or file from under the run
  kOutcomes,
};
// Each ticket's line begins with its outcome's word, before any text from
// outside.
const char* const kOutcomeWords[kOutcomes] = {
    "filed",   "replaced",    "set-aside",   "waits",
    "stopped", "not-reached", "passed-over", "taken"};

// What the record holds while the run goes on. The record's calls come from
// the run driver, which passes no state of theirs.
struct Trace {
  RunPaths paths;
  PlatformRun* platform = nullptr;  // the run's, from its start to its end
  std::string pending;
  std::string output;  // what the run gave as its output
  int counts[kOutcomes] = {};
  int tickets = 0;
  TicketClaims claims;  // of the ticket the run has in hand
  // A line is marked "!": a filed file is not what its ticket says, or a
  // ticket stays or is set aside for what only the sysop can mend.
  bool marked = false;
};
Trace trace;

void Flush() {
  if (trace.pending.empty()) return;
  int error;
  WriteStandardOutput(trace.pending, &error);
  trace.pending.clear();
}

void TraceLine(const std::string& text) {
  trace.pending += LocalTimeNow();
  trace.pending += ' ';
  trace.pending += text;
  trace.pending += kCheckLineEnd;
  if (trace.pending.size() >= kWrittenAtOnce) Flush();
}

// A line's head: the outcome's word, the ticket's name and, where it was
// read, its two lines.
std::string Head(const char* word, const std::string& ticket_name,
                 const TicketFacts* facts) {
  std::string head = word;
  head += ' ';
  AppendQuoted(&head, ticket_name);
  if (facts != nullptr) {
    head += " file ";
    if (facts->has_file)
      AppendQuoted(&head, facts->file_name);
    else
      head += "(no line)";
    head += " area ";
    if (facts->has_area)
      AppendQuoted(&head, facts->area_name);
    else
      head += "(no line)";
  }
  return head;
}

void TicketLine(Outcome outcome, const std::string& ticket_name,
                const TicketFacts* facts, const std::string& detail) {
  ++trace.counts[outcome];
  ++trace.tickets;
  std::string line = Head(kOutcomeWords[outcome], ticket_name, facts);
  line += ": ";
  line += detail;
  TraceLine(line);
}

// The step inside an operation that failed, in words.
std::string StepWords(OperationStep step) {
  switch (step) {
    case OperationStep::kNone:
      return "it";
    case OperationStep::kMakeDirectory:
      return "making the directory";
    case OperationStep::kSyncDirectory:
      return "syncing the directory the new name is in";
    case OperationStep::kOpenSource:
      return "opening the file";
    case OperationStep::kLease:
      return "the lease on the file";
    case OperationStep::kLookAtDestination:
      return "looking at the destination";
    case OperationStep::kRename:
      return "the rename";
    case OperationStep::kLink:
      return "the hard link";
    case OperationStep::kCreateCopy:
      return "creating the copy";
    case OperationStep::kRead:
      return "reading the file";
    case OperationStep::kWrite:
      return "writing the copy";
    case OperationStep::kKeepAttributes:
      return "giving the copy the file's attributes";
    case OperationStep::kSyncCopy:
      return "syncing the copy";
    case OperationStep::kNameCopy:
      return "naming the copy";
    case OperationStep::kCloseCopy:
      return "closing the copy";
    case OperationStep::kTakeAside:
      return "taking the name aside";
    case OperationStep::kCompare:
      return "telling that the name still names the file looked at";
    case OperationStep::kRemove:
      return "removing the name";
  }
  return "step " + std::to_string(static_cast<int>(step));
}

// Where a step failed without an error number, why.
std::string NoErrorWhy(OperationStep step) {
  switch (step) {
    case OperationStep::kOpenSource:
      return "no plain file stands there";
    case OperationStep::kLease:
      return "a writer broke the lease: the file is still being written";
    case OperationStep::kWrite:
      return "a write took nothing";
    case OperationStep::kCompare:
      return "another file stands there than the one looked at, and is kept";
    case OperationStep::kNone:
    case OperationStep::kMakeDirectory:
    case OperationStep::kSyncDirectory:
    case OperationStep::kLookAtDestination:
    case OperationStep::kRename:
    case OperationStep::kLink:
    case OperationStep::kCreateCopy:
    case OperationStep::kRead:
    case OperationStep::kKeepAttributes:
    case OperationStep::kSyncCopy:
    case OperationStep::kNameCopy:
    case OperationStep::kCloseCopy:
    case OperationStep::kTakeAside:
    case OperationStep::kRemove:
      break;
  }
  return "the system gave no error";
}

// "<what> failed at <step>: <the system's words>".
std::string Failed(const std::string& what, const OperationOutcome& outcome) {
  return what + " failed at " + StepWords(outcome.step) + ": " +
         (outcome.error.number == 0 ? NoErrorWhy(outcome.step)
                                    : SystemErrorText(outcome.error.number));
}

bool NameDiffers(const std::string& path, const std::string& name) {
  return path.size() < name.size() ||
         path.compare(path.size() - name.size(), name.size(), name) != 0;
}

// The data file is where the run put it (or found it put): where, spelled
// as the run found or made each part.
Outcome FiledWhere(const Disposal& done, const TicketFacts& facts,
                   const std::string& ticket, std::string* detail) {
  const Decision& decision = done.decision;
  Outcome outcome = kFiled;
  if (decision.action == Action::kReplace) {
    outcome = kReplaced;
    *detail = (NameDiffers(done.destination, facts.file_name)
                   ? "the older copy in another case "
                   : "the older copy ") +
              Quoted(done.destination);
  } else if (decision.action == Action::kDropSecondName) {
    *detail = "already in place at " + Quoted(done.destination) +
              ": its second name " + Quoted(done.source) + " is removed";
  } else if (decision.action == Action::kDropCopiedSource) {
    *detail = "already filed at " + Quoted(done.destination) +
              " by a run stopped after copying it: " + Quoted(done.source) +
              " is removed";
  } else {
    *detail = (done.area.action == Action::kMakeArea ? "into a new area, "
                                                     : "into ") +
              Quoted(done.destination);
  }
  // Found in another case than the ticket's.
  if (!done.source.empty() && NameDiffers(done.source, facts.file_name) &&
      decision.action != Action::kDropSecondName &&
      decision.action != Action::kDropCopiedSource)
    *detail = "from " + Quoted(done.source) + " " + *detail;
  if (done.source_gone) {
    // Another run may have filed it too: told once, by the run that removed
    // the source.
    outcome = kTaken;
    *detail = "its copy stands at " + Quoted(done.destination) + ", but " +
              Quoted(done.source) +
              " was gone when the run came to remove it: another run or "
              "program took it meanwhile";
  }
  if (done.failed != Step::kDeleteTicket) return outcome;
  if (done.failure.source_missing)
    *detail += ", and the ticket was gone: another run or program deleted it";
  else
    *detail += ", but the ticket stays: " +
               Failed("deleting " + Quoted(ticket), done.failure);
  return outcome;
}

Outcome SetAsideHow(const Disposal& done, const TicketFacts& facts,
                    const std::string& ticket, std::string* detail) {
  // Set aside, the ticket's lines are read under its new name.
  const std::string why = SetAsideWhy(
      done.decision.reason, done.source, facts,
      done.failed == Step::kNone ? done.bad_ticket : ticket, Wording::kTrace);
  const std::string bad = Quoted(done.bad_ticket.substr(std::min(
      DirectoryOfPath(done.bad_ticket).size(), done.bad_ticket.size())));
  if (done.failed == Step::kNone) {
    *detail = "as " + bad + ": " + why;
    return kSetAside;
  }
  if (done.moved.result == OperationResult::kDestinationTaken) {
    *detail = why + ", but " + bad +
              " is taken, so it keeps its name: move that one away";
    return kWaits;
  }
  if (done.failure.source_missing) {
    *detail = why +
              ", but the ticket was gone when the run renamed it: "
              "another run or program took it";
    return kTaken;
  }
  *detail = why + ", but it keeps its name: " +
            Failed("renaming it to " + bad, done.failure);
  return kWaits;
}

// The outcome of a ticket's disposal, and in `*detail` where its file went
// or why it stays: from the decisions taken and what each step returned.
Outcome Recorded(const Disposal& done, const TicketFacts& facts,
                 const std::string& ticket, std::string* detail) {
  const Decision& decision = done.decision;
  if (decision.action == Action::kSetAside)
    return SetAsideHow(done, facts, ticket, detail);
  if (decision.action == Action::kWait && done.failed == Step::kNone) {
    // Nothing looked at beyond the area, or the file is there and the area
    // cannot take it: the wait is the area's.
    const bool at_area =
        done.source.empty() || decision.reason == Reason::kAreaNotADirectory;
    *detail =
        WaitWhy(decision.reason, at_area ? done.area_directory : done.source,
                Wording::kTrace);
    return kWaits;
  }
  switch (done.failed) {
    case Step::kMove:
      if (done.area_made.result != OperationResult::kDone) {
        *detail = Failed("making the area " + Quoted(done.area_directory),
                         done.area_made);
        return kWaits;
      }
      if (done.failure.source_missing) {
        *detail = "its file " + Quoted(done.source) +
                  " was gone when the run moved it: another run or program "
                  "took it";
        return kTaken;
      }
      *detail = Failed(
          "moving " + Quoted(done.source) + " to " + Quoted(done.destination),
          done.failure);
      return kWaits;
    case Step::kSettleTaken:
      if (decision.action == Action::kWait) {
        *detail = WaitWhy(decision.reason, done.destination, Wording::kTrace);
        return kWaits;
      }
      if (done.failure.source_missing) {
        *detail = "its file " + Quoted(done.source) +
                  " was gone when the run came to settle " +
                  Quoted(done.destination) + ": another run or program took it";
        return kTaken;
      }
      *detail =
          Failed(decision.action == Action::kReplace
                     ? "replacing the older copy " + Quoted(done.destination) +
                           " with " + Quoted(done.source)
                     : "removing " + Quoted(done.source) + ", filed at " +
                           Quoted(done.destination) + ",",
                 done.failure);
      return kWaits;
    case Step::kNone:
    case Step::kSetAside:
    case Step::kDeleteTicket:
      break;
  }
  return FiledWhere(done, facts, ticket, detail);
}

// Whether what became of a ticket needs the sysop, as the check marks it: a
// ticket set aside that can never be filed as it is (not one whose file is
// yet to come), one that waits on what stands in its way, a ticket that
// stays after its file was filed, and a step that failed for another reason
// than a file open in another program or still being written, which passes
// by itself. Windows refuses a file held open without leave to delete it
// with "access denied", as it refuses a user without the right: that is
// marked, for only a look could tell the two apart.
bool NeedsTheSysop(Outcome outcome, const Disposal& done) {
  // A name longer than the system takes names no file that could come.
  if (outcome == kSetAside)
    return done.decision.reason != Reason::kFileMissing ||
           DirectoryNameRefusal(done.source) == NameRefusal::kTooLong;
  const bool failed =
      done.failed != Step::kNone && !(done.failed == Step::kSettleTaken &&
                                      done.decision.action == Action::kWait);
  if (outcome != kWaits && !(failed && done.failed == Step::kDeleteTicket))
    return false;
  if (!failed || done.failed == Step::kDeleteTicket) return true;
  const OperationOutcome& step =
      done.area_made.result != OperationResult::kDone &&
              done.failed == Step::kMove
          ? done.area_made
          : done.failure;
  return ReportedErrorNumber(step.error.number).number !=
         kWindowsSharingViolation;
}

// The run's output on one line: "ok\r\n" is "ok".
std::string OneLine(const std::string& output) {
  std::string line;
  for (const char c : output) {
    if (c == '\r') continue;
    line += c == '\n' ? ' ' : c;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line.empty() ? "nothing" : Quoted(line);
}

// Renames back each .bad ticket whose file has arrived, never onto a
// ticket, as KOB_tic-check --retry-bad does, under the lock the run then
// goes on with.
int RenameBackArrived() {
  int renamed = 0;
  DisposalRun looks;  // only looks: it holds no ticket
  looks.platform = trace.platform;
  for (const BadTicket& bad :
       WalkBadTickets(&looks, trace.paths, RenameBack::kLockHeld)) {
    const char* word = "waits";
    std::string detail;
    switch (bad.state) {
      case BadTicketState::kUnreadable:
      case BadTicketState::kCannotBeFiled:
      case BadTicketState::kArrived:
        continue;
      case BadTicketState::kOtherCaseInArea:
        detail = "its file has arrived, but the area holds " +
                 Quoted(bad.other_case) +
                 ", which differs only in case: left as it is";
        break;
      case BadTicketState::kNamedByAnotherTicket:
        detail = "its file has arrived, but " + Quoted(bad.other_ticket) +
                 " names the same file: left as it is";
        break;
      case BadTicketState::kAnotherTicketUnreadable:
        detail = "its file has arrived, but " + Quoted(bad.other_ticket) +
                 " cannot be read and may name the same file: left as it is";
        break;
      case BadTicketState::kRenamedBack:
        ++renamed;
        word = "renamed-back";
        detail = "to " + Quoted(bad.ticket_name) + ": its file has arrived";
        break;
      case BadTicketState::kTicketNameTaken:
        detail = "its file has arrived, but " + Quoted(bad.ticket_name) +
                 " is taken: left as it is";
        break;
      case BadTicketState::kRenameFailed:
        detail = "its file has arrived, but renaming it to " +
                 Quoted(bad.ticket_name) + " failed";
        break;
    }
    TraceLine(Head(word, bad.name, &bad.facts) + ": " + detail);
  }
  return renamed;
}

}  // namespace

void RecordPassedOver(const std::string& ticket_name) {
  TicketLine(kPassedOver, ticket_name, nullptr,
             "a run handles only plain files and directories without "
             "further attributes");
}

void RecordTicketRead(const std::string& ticket_name) {
  int error;
  ReadTicketClaims(trace.platform, trace.paths.inbound + ticket_name,
                   &trace.claims, &error);
}

void RecordDisposal(const std::string& ticket_name, const TicketFacts& facts,
                    const Disposal& done) {
  std::string detail;
  const Outcome outcome =
      Recorded(done, facts, trace.paths.inbound + ticket_name, &detail);
  const bool filed = outcome == kFiled || outcome == kReplaced;
  if (filed && trace.claims.has_desc)
    detail += "; Desc " + Quoted(trace.claims.desc);
  TicketLine(outcome, ticket_name, &facts, detail);
  if (NeedsTheSysop(outcome, done)) {
    trace.marked = true;
    TraceLine("! ticket " + Quoted(ticket_name) + " " + kOutcomeWords[outcome] +
              ": " + detail);
  }
  if (!filed) return;
  // Read where the run put it, so that what is told is what was filed.
  const std::string differs =
      ClaimsDiffer(trace.platform, done.destination, "the file filed",
                   done.source, trace.claims, NameQuoting::kQuoted);
  if (differs.empty()) return;
  trace.marked = true;
  TraceLine("! differs " + Quoted(ticket_name) + " file " +
            Quoted(facts.file_name) + ": " + differs);
}

void RecordStop(const std::string& ticket_name, int error,
                const TicketRefusal& refused, DirectorySearch* rest) {
  const std::string path = trace.paths.inbound + ticket_name;
  const std::string why = WhyTicketRefused(refused);
  TicketLine(kStopped, ticket_name, nullptr,
             "reading " + Quoted(path) +
                 " failed: " + (why.empty() ? SystemErrorText(error) : why) +
                 "; KOB_tic reports " + Quoted(IoErrorMessage(error) + ".") +
                 " with status 1");
  SearchEntry entry;
  while (NextSearchEntry(rest, &entry)) {
    if (!PassesAttributeTest(entry.attributes))
      RecordPassedOver(entry.name);
    else
      TicketLine(kNotReached, entry.name, nullptr,
                 "the run stopped at " + Quoted(ticket_name));
  }
}

bool WriteRunOutput(const std::string& bytes, int*) {
  trace.output += bytes;
  return true;
}

std::string RunModuleName() { return kRunProgramFileName; }

namespace {

// The profile, and the inbound and file echo the run took from it or built
// in.
std::string WhatTheRunUsed() {
  const std::string profile = ProfileFilePath();
  std::string used = "profile ";
  AppendQuoted(&used, profile);
  const TextFile file = LookAtTextFile(profile);
  switch (file.kind) {
    case TextFileKind::kPlainFile:
      used += ARunReadsProfile(file) ? " (read)"
                                     : " (not read: the built-in paths)";
      break;
    case TextFileKind::kMissing:
      used += " (not there: the built-in paths)";
      break;
    case TextFileKind::kNotPlainFile:
    case TextFileKind::kUnreadable:
      used += " (not read: the built-in paths)";
      break;
  }
  used += " input ";
  AppendQuoted(&used, trace.paths.inbound);
  used += " output ";
  AppendQuoted(&used, trace.paths.file_echo);
  return used;
}

}  // namespace

int TraceOwnRun(RetryBad retry) {
  PrepareProcess();
  trace.paths = ReadRunPaths();
  trace.platform = StartPlatformRun();
  TakeInbound(trace.platform, trace.paths);
  const int renamed_back = retry == RetryBad::kFirst ? RenameBackArrived() : 0;
  const int status = DisposeOfTickets(trace.platform, trace.paths);

  std::string last = "ended status " + std::to_string(status) + ": " +
                     WhatTheRunUsed() + "; " + std::to_string(trace.tickets) +
                     (trace.tickets == 1 ? " ticket: " : " tickets: ");
  for (int outcome = 0; outcome < kOutcomes; ++outcome) {
    if (outcome >= kPassedOver && trace.counts[outcome] == 0) continue;
    last += (outcome == 0 ? "" : ", ") + std::to_string(trace.counts[outcome]) +
            " " + kOutcomeWords[outcome];
  }
  if (retry == RetryBad::kFirst)
    last += "; " + std::to_string(renamed_back) + " renamed-back first";
  last += "; KOB_tic printed " + OneLine(trace.output);
  TraceLine(last);
  Flush();
  EndPlatformRun(trace.platform);
  trace.platform = nullptr;
  return status == 0 && trace.marked ? kNeedsTheSysop : status;
}
