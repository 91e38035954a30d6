// The order of disposal's steps: DisposeTicket linked with a recording side
// of ticket/disposal_calls.h, which notes each call with its paths and
// answers from a script of what stands where and what each step returns.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "ticket/disposal_calls.h"
#include "ticket/ticket_disposal.h"

// What the platform layer would give; this program is linked without it, so
// that its paths read the same on every platform.
const char kPathSeparator[] = "/";
// And the error numbers, as on POSIX.
const ErrorNumbering kSystemErrorNumbering = ErrorNumbering::kErrno;

// What the recording side keeps for a run: the ticket it was told.
struct DisposalRun {
  // DisposalTakeTicket stores the path here and DisposalDeleteTicketFile reads it back, because
  // the deletion is handed no path of its own. CheckRows makes a new DisposalRun for each row, so
  // no ticket carries over from the row before.
  std::string ticket;
};

namespace {

// What the recording calls answer. A path the script does not name holds
// nothing, is found only as it is spelled and is no second name. Every
// member has its initializer, so that a row names only what it sets.
struct Script {
  // Keyed by the whole path as DisposeTicket spells it, case included. KindAt,
  // KindAtFollowingLinks, KindAtArea and LookAtTakenDestination all answer from this one map, so a
  // path has the same kind whichever of them asks. No recorded step changes it: after a scripted
  // move or a created directory the map still holds what the row gave.
  std::map<std::string, PathKind> kind = {};
  // PathAsFound and DestinationAsFound: the spelling found in another case.
  std::map<std::string, std::string> found_as = {};
  // SpellingAt, where the entry's own spelling is not the path's last name
  // (as Windows finds a name regardless of case itself).
  std::map<std::string, std::string> spelled = {};
  // LookAtTakenDestination's same_file, by the taken destination.
  std::map<std::string, Probe> same_file = {};
  // Held as a result and not as an entry in `failing`, because a rename that must not replace has
  // three answers that matter: done, destination taken, and failed. The same goes for `move`.
  OperationResult set_aside = OperationResult::kDone;
  // A row that sets this to kDestinationTaken must also give the destination a kind, since the
  // look that follows asks the `kind` map and would otherwise be told that nothing stands there.
  OperationResult move = OperationResult::kDone;
  // One answer for the whole row, whatever paths are asked about. The paths are checked through
  // the log instead.
  Probe twin = Probe::kNo;
  Probe came_during_run = Probe::kNo;
  // The default kNo is itself used by rows: "CameDuringTheRunSetAside" sets only came_during_run
  // and relies on the bytes differing.
  Probe same_bytes = Probe::kNo;
  // The calls, as they are noted, that fail (those that answer true or
  // false).
  std::set<std::string> failing = {};
};

// The recording calls are free functions that get no script from their caller, so they read the
// current row's script from here. CheckRows must assign it before it calls the code under test.
Script script;
// The log that each row is compared with. It is shared by all rows, so it has to be emptied
// between them.
std::vector<std::string> calls;

// Hands the text back so that Outcome can log a call and look up the very same string in one
// expression.
std::string Noted(const std::string& call) {
  calls.push_back(call);
  return call;
}

// A call that fails says so as the system would, with an error of its own.
OperationOutcome Outcome(const std::string& call) {
  // Noted runs first, as the argument of count, so a call that fails is logged like one that
  // works. The match is on the full text: "DeleteTicketFile in/t.tic" fails that deletion alone,
  // and an entry in `failing` that differs by one blank fails nothing.
  if (script.failing.count(Noted(call)) == 0) return {};
  return OperationFailed(OperationStep::kNone, EIO);
}

// Uses find and not operator[], which would add a zero-valued entry for each path asked about
// instead of answering kNothing.
PathKind KindOf(const std::string& path) {
  const auto kind = script.kind.find(path);
  return kind == script.kind.end() ? PathKind::kNothing : kind->second;
}

// Giving back the path unchanged stands for "no other spelling was found". The rows with a missing
// area or data file depend on it: "out/A" comes back as "out/A", and the run goes on to make the
// directory.
std::string AsFound(const std::string& path) {
  const auto found = script.found_as.find(path);
  return found == script.found_as.end() ? path : found->second;
}

}  // namespace

// The kind is looked up apart from the logging, so the log shows that the look was made even where
// the answer is kNothing.
PathKind DisposalKindAt(DisposalRun*, const std::string& path) {
  Noted("KindAt " + path);
  return KindOf(path);
}

// Answers just as DisposalKindAt does, so the kind returned cannot show which of the two was
// called; only the name in the log does. A row that expects links to be followed must therefore
// spell out this name.
PathKind DisposalKindAtFollowingLinks(DisposalRun*, const std::string& path) {
  Noted("KindAtFollowingLinks " + path);
  return KindOf(path);
}

// The log keeps the two parts apart while the lookup joins them: "out/" and "A" are noted as
// "KindAtArea out/ A" and looked up as "out/A". Nothing is put between them, so file_echo has to
// end in its separator.
PathKind DisposalKindAtArea(DisposalRun*, const std::string& file_echo,
                            const std::string& area_name) {
  Noted("KindAtArea " + file_echo + " " + area_name);
  return KindOf(file_echo + area_name);
}

// Making the directory does not add it to script.kind. The rows that make "out/A" expect no second
// look at it, and one that came would still be told kNothing.
OperationOutcome DisposalCreateOneDirectory(DisposalRun*,
                                            const std::string& path) {
  return Outcome("CreateOneDirectory " + path);
}

// The step is given as kRename even when the result is kDone; the last member, left empty, carries
// no error details, unlike the EIO that Outcome reports.
OperationOutcome DisposalSetTicketAside(DisposalRun*, const std::string& ticket,
                                        const std::string& bad_ticket) {
  Noted("SetTicketAside " + ticket + " " + bad_ticket);
  return {script.set_aside, OperationStep::kRename, {}};
}

// A row chooses among the three results through script.move. An entry for this call in `failing`
// would have no effect, because the answer does not pass through Outcome.
OperationOutcome DisposalMoveFileNoReplace(DisposalRun*,
                                           const std::string& from,
                                           const std::string& to) {
  Noted("MoveFileNoReplace " + from + " " + to);
  return {script.move, OperationStep::kRename, {}};
}

// Both halves of the answer depend on the destination alone; the source is only logged. A
// destination that the row leaves out of same_file is a different file from the source, not an
// unknown one.
TakenDestination DisposalLookAtTakenDestination(
    DisposalRun*, const std::string& source, const std::string& destination) {
  Noted("LookAtTakenDestination " + source + " " + destination);
  const auto same = script.same_file.find(destination);
  return {KindOf(destination),
          same == script.same_file.end() ? Probe::kNo : same->second};
}

OperationOutcome DisposalMoveFileReplacing(DisposalRun*,
                                           const std::string& from,
                                           const std::string& to) {
  return Outcome("MoveFileReplacing " + from + " " + to);
}

OperationOutcome DisposalRemoveSecondName(DisposalRun*, const std::string& from,
                                          const std::string& to) {
  return Outcome("RemoveSecondName " + from + " " + to);
}

// Being asked at all is part of what the rows test: the log shows whether the run compared the
// bytes, even where the scripted answer would not have altered the outcome.
Probe DisposalIsTwinCopy(DisposalRun*, const std::string& source,
                         const std::string& copy) {
  Noted("IsTwinCopy " + source + " " + copy);
  return script.twin;
}

OperationOutcome DisposalRemoveCopiedSource(DisposalRun*,
                                            const std::string& source,
                                            const std::string& copy) {
  return Outcome("RemoveCopiedSource " + source + " " + copy);
}

// Not a step on the system: noted only by the deletion it names.
void DisposalTakeTicket(DisposalRun* run, const std::string& ticket) {
  run->ticket = ticket;
}

// Since the path comes from the run, the entry "DeleteTicketFile in/t.tic" also shows that
// DisposalTakeTicket was given that path beforehand. Had it not been called, the entry would end
// in a blank after the name.
OperationOutcome DisposalDeleteTicketFile(DisposalRun* run) {
  return Outcome("DeleteTicketFile " + run->ticket);
}

// Noted with a blank where the names matched regardless of case begin.
std::string DisposalPathAsFound(DisposalRun*, const std::string& path,
                                size_t first) {
  // For "out/A" with first = 4 the entry reads "PathAsFound out/ A", and for "in/F.ZIP" with first
  // = 3 it reads "PathAsFound in/ F.ZIP". A `first` beyond the end of the path makes substr throw
  // std::out_of_range, which fails the test.
  Noted("PathAsFound " + path.substr(0, first) + " " + path.substr(first));
  return AsFound(path);
}

// Takes its answer from the same found_as map as DisposalPathAsFound, keyed here by the full
// destination: {"out/A/F.ZIP", "out/A/f.zip"} redirects the move to the older copy's own name.
std::string DisposalDestinationAsFound(DisposalRun*,
                                       const std::string& destination) {
  Noted("DestinationAsFound " + destination);
  return AsFound(destination);
}

// Returns nothing, so the log is the only trace of it. The rows expect it right after a directory
// is made or a move is done, and not after either has failed nor after a replacement, which adds
// no new name.
void DisposalNoteNewEntry(DisposalRun*, const std::string& path) {
  Noted("NoteNewEntry " + path);
}

// Without a scripted spelling the entry is spelled as the path is, so "out/A/F.ZIP" gives "F.ZIP",
// the ticket's own name, and the run has no reason to ask when the copy came. If the path holds no
// slash, find_last_of gives npos, npos + 1 wraps to 0, and the whole path is returned.
std::string DisposalSpellingAt(DisposalRun*, const std::string& path) {
  Noted("SpellingAt " + path);
  const auto spelled = script.spelled.find(path);
  if (spelled != script.spelled.end()) return spelled->second;
  return path.substr(path.find_last_of('/') + 1);
}

// The answer does not depend on the path, so a row checks through the log that the question was
// put about the spelling found, "out/A/f.zip", and not about the ticket's.
Probe DisposalCameDuringRun(DisposalRun*, const std::string& path) {
  Noted("CameDuringRun " + path);
  return script.came_during_run;
}

// The log keeps the order of the two paths, so swapping the source and the older copy in the code
// under test fails the rows though the scripted answer stays the same.
Probe DisposalFilesHoldTheSameBytes(DisposalRun*, const std::string& a,
                                    const std::string& b) {
  Noted("FilesHoldTheSameBytes " + a + " " + b);
  return script.same_bytes;
}

namespace {

using A = Action;
using K = PathKind;
using P = Probe;
using R = Reason;
using S = Step;

// Both end in a separator because the paths expected in the rows come from plain joining: "in/"
// with "t.tic" gives "in/t.tic", and "out/" with "A" gives "out/A".
const RunPaths kPaths = {.inbound = "in/", .file_echo = "out/"};
// The default for each row's facts. A row that sets .facts replaces the whole structure and does
// not merge with this one, so it must name has_area and has_file again wherever they should be
// true.
const TicketFacts kTicket = {
    .area_name = "A", .file_name = "F.ZIP", .has_area = true, .has_file = true};

// A ticket "t.tic" in "in/" for area "A" under "out/" and file "F.ZIP", but
// where `facts` say otherwise.
struct Row {
  // Passed to SCOPED_TRACE, so a failed expectation says which row it came from; the line number
  // in CheckRows is the same for all rows. The members below are named in this order in each row,
  // since designated initializers must follow the order of declaration.
  const char* name;
  TicketFacts facts = kTicket;
  Script script = {};
  // The complete log, in order. An extra, missing or swapped call fails the row, which is how the
  // tests show that a step was not taken: it is simply absent here.
  std::vector<std::string> calls;
  Action action;
  Reason reason = R::kNone;
  // Tells apart two kinds of waiting. A ticket that waits before any move was tried leaves this at
  // kNone, while one that waits because the destination was found taken has kSettleTaken.
  Step failed = S::kNone;
  Action area = A::kGoOn;  // from what stood at the area directory
  // Only the looks before the first step that changes anything
  // (LookBeforeDisposing).
  bool looks_only = false;
};

// The calls up to a step, then those of the step.
std::vector<std::string> Then(std::vector<std::string> before,
                              const std::vector<std::string>& steps) {
  // `before` is taken by value, so the shared `moved` lists in the tests stay as they are and each
  // row extends a copy of its own.
  before.insert(before.end(), steps.begin(), steps.end());
  return before;
}

// Runs each row from a clean start: its own script, an empty log and a new run. The expectations
// are EXPECT and not ASSERT, so a row that fails still shows all its differences and the rows
// after it are run.
void CheckRows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    script = row.script;
    calls.clear();
    DisposalRun run;
    // The two entry points take the same paths and facts, but the looks alone are given no ticket
    // name, as they neither delete nor rename it. Both return a Disposal, so one set of
    // expectations serves for both.
    const Disposal done = row.looks_only
                              ? LookBeforeDisposing(&run, kPaths, row.facts)
                              : DisposeTicket(&run, kPaths, row.facts, "t.tic");
    // Compared before the decision, because a wrong log usually explains a wrong action: it shows
    // at which call the run left the expected path.
    EXPECT_EQ(calls, row.calls);
    EXPECT_EQ(done.decision.action, row.action);
    EXPECT_EQ(done.decision.reason, row.reason);
    EXPECT_EQ(done.failed, row.failed);
    EXPECT_EQ(done.area.action, row.area);
  }
}

// Set aside from the ticket's lines alone: the data file is never looked
// for, and a ticket without a usable area makes no directory.
TEST(DisposalOrder, SetAsideFromTheTicketsLines) {
  // The area is judged before the file name, except that a NUL in the file name stops the ticket
  // before any look at the area. The explicit length in std::string("F\0.ZIP", 6) keeps that NUL
  // and what follows it; built from the literal alone, the string would end after "F".
  CheckRows({
      {.name = "NoAreaLine",
       .facts = {.area_name = "", .file_name = "F.ZIP", .has_file = true},
       .calls = {"SetTicketAside in/t.tic in/t.bad"},
       .action = A::kSetAside,
       .reason = R::kLacksAreaLine},
      {.name = "AreaNameWindowsWouldChange",
       .facts = {.area_name = "A ",
                 .file_name = "F.ZIP",
                 .has_area = true,
                 .has_file = true},
       .calls = {"SetTicketAside in/t.tic in/t.bad"},
       .action = A::kSetAside,
       .reason = R::kAreaNameWindowsWouldChange},
      {.name = "NulInTheFileNameMakesNoArea",
       .facts = {.area_name = "A",
                 .file_name = std::string("F\0.ZIP", 6),
                 .has_area = true,
                 .has_file = true},
       .calls = {"SetTicketAside in/t.tic in/t.bad"},
       .action = A::kSetAside,
       .reason = R::kHoldsNul},
      // The area is made all the same: a bad ticket leaves its area.
      {.name = "NoFileLineStillMakesTheArea",
       .facts = {.area_name = "A", .file_name = "", .has_area = true},
       .calls = {"KindAtArea out/ A", "PathAsFound out/ A",
                 "CreateOneDirectory out/A", "NoteNewEntry out/A",
                 "SetTicketAside in/t.tic in/t.bad"},
       .action = A::kSetAside,
       .reason = R::kLacksFileLine,
       .area = A::kMakeArea},
      {.name = "FileLineWithASeparator",
       .facts = {.area_name = "A",
                 .file_name = "..\\F.ZIP",
                 .has_area = true,
                 .has_file = true},
       .script = {.kind = {{"out/A", K::kDirectory}}},
       .calls = {"KindAtArea out/ A", "SetTicketAside in/t.tic in/t.bad"},
       .action = A::kSetAside,
       .reason = R::kUnsafeFileName},
  });
}

// What stands at the area directory decides how far the run goes. With kGoOn and kMakeArea it
// carries on to the data file. With kWaitUnlessSetAside it still looks for the file, because a
// missing one sets the ticket aside even so, but no move is tried. With kWait it stops at once,
// and neither the file nor the ticket is touched.
TEST(DisposalOrder, TheAreaDirectory) {
  // Another spelling is searched for only when the exact look found nothing. If "out/a" turns up,
  // it is looked at again with links followed, and later paths are built on it, as in
  // "out/a/F.ZIP", so no second directory "out/A" is made beside it. If its kind cannot be told,
  // the ticket waits. The area action stays kMakeArea even where the creation failed, as it tells
  // the decision and not its result.
  CheckRows({
      // Every judgement goes on: the file is moved, then the ticket goes.
      {.name = "EveryJudgementGoesOn",
       .script = {.kind = {{"out/A", K::kDirectory},
                           {"in/F.ZIP", K::kWritableFile}}},
       .calls = {"KindAtArea out/ A", "KindAt in/F.ZIP",
                 "DestinationAsFound out/A/F.ZIP",
                 "MoveFileNoReplace in/F.ZIP out/A/F.ZIP",
                 "NoteNewEntry out/A/F.ZIP", "DeleteTicketFile in/t.tic"},
       .action = A::kMove},
      {.name = "MadeBeforeTheFileIsLookedFor",
       .script = {.kind = {{"in/F.ZIP", K::kWritableFile}}},
       .calls = {"KindAtArea out/ A", "PathAsFound out/ A",
                 "CreateOneDirectory out/A", "NoteNewEntry out/A",
                 "KindAt in/F.ZIP", "DestinationAsFound out/A/F.ZIP",
                 "MoveFileNoReplace in/F.ZIP out/A/F.ZIP",
                 "NoteNewEntry out/A/F.ZIP", "DeleteTicketFile in/t.tic"},
       .action = A::kMove,
       .area = A::kMakeArea},
      {.name = "MadeThoughTheTicketIsSetAside",
       .calls = {"KindAtArea out/ A", "PathAsFound out/ A",
                 "CreateOneDirectory out/A", "NoteNewEntry out/A",
                 "KindAt in/F.ZIP", "PathAsFound in/ F.ZIP",
                 "SetTicketAside in/t.tic in/t.bad"},
       .action = A::kSetAside,
       .reason = R::kFileMissing,
       .area = A::kMakeArea},
      // Not noted as made; the move tried into it fails, and the ticket
      // stays.
      {.name = "NotMadeThenTheMoveFails",
       .script = {.kind = {{"in/F.ZIP", K::kWritableFile}},
                  .move = OperationResult::kFailed,
                  .failing = {"CreateOneDirectory out/A"}},
       .calls = {"KindAtArea out/ A", "PathAsFound out/ A",
                 "CreateOneDirectory out/A", "KindAt in/F.ZIP",
                 "DestinationAsFound out/A/F.ZIP",
                 "MoveFileNoReplace in/F.ZIP out/A/F.ZIP"},
       .action = A::kMove,
       .failed = S::kMove,
       .area = A::kMakeArea},
      {.name = "InAnotherCaseUsedUnderItsOwnSpelling",
       .script = {.kind = {{"out/a", K::kDirectory},
                           {"in/F.ZIP", K::kWritableFile}},
                  .found_as = {{"out/A", "out/a"}}},
       .calls = {"KindAtArea out/ A", "PathAsFound out/ A",
                 "KindAtFollowingLinks out/a", "KindAt in/F.ZIP",
                 "DestinationAsFound out/a/F.ZIP",
                 "MoveFileNoReplace in/F.ZIP out/a/F.ZIP",
                 "NoteNewEntry out/a/F.ZIP", "DeleteTicketFile in/t.tic"},
       .action = A::kMove},
      {.name = "AFileInTheWayGetsNoMove",
       .script = {.kind = {{"out/A", K::kWritableFile},
                           {"in/F.ZIP", K::kWritableFile}}},
       .calls = {"KindAtArea out/ A", "KindAt in/F.ZIP"},
       .action = A::kWait,
       .reason = R::kAreaNotADirectory,
       .area = A::kWaitUnlessSetAside},
      {.name = "AFileInTheWayStillSetsAMissingFilesTicketAside",
       .script = {.kind = {{"out/A", K::kOther}}},
       .calls = {"KindAtArea out/ A", "KindAt in/F.ZIP",
                 "PathAsFound in/ F.ZIP", "SetTicketAside in/t.tic in/t.bad"},
       .action = A::kSetAside,
       .reason = R::kFileMissing,
       .area = A::kWaitUnlessSetAside},
      // The data file is missing too: neither set aside nor made.
      {.name = "CannotTell",
       .script = {.kind = {{"out/A", K::kCannotTell}}},
       .calls = {"KindAtArea out/ A"},
       .action = A::kWait,
       .reason = R::kCannotTell,
       .area = A::kWait},
      {.name = "InAnotherCaseCannotTell",
       .script = {.kind = {{"out/a", K::kCannotTell}},
                  .found_as = {{"out/A", "out/a"}}},
       .calls = {"KindAtArea out/ A", "PathAsFound out/ A",
                 "KindAtFollowingLinks out/a"},
       .action = A::kWait,
       .reason = R::kCannotTell,
       .area = A::kWait},
      {.name = "AnotherAreasShortName",
       .script = {.kind = {{"out/A", K::kOtherFilesShortName}}},
       .calls = {"KindAtArea out/ A"},
       .action = A::kWait,
       .reason = R::kAreaThroughShortName,
       .area = A::kWait},
  });
}

// The data file's name in the inbound and its name in the area can differ: "in/f.zip" is moved
// from the spelling found but filed as "out/A/F.ZIP", the ticket's spelling. The kind is asked a
// second time for the spelling found, since the first look answered only for "in/F.ZIP", where
// nothing stood.
TEST(DisposalOrder, TheDataFile) {
  // A directory under the file's name is a definite answer and sets the ticket aside, while
  // kCannotTell leaves everything in place for another try. In the last row the file has already
  // moved when the deletion fails: the action remains kMove, the failure is reported as
  // kDeleteTicket, and the move is not undone.
  CheckRows({
      {.name = "InAnotherCaseFiledUnderTheTicketsSpelling",
       .script = {.kind = {{"out/A", K::kDirectory},
                           {"in/f.zip", K::kReadOnlyFile}},
                  .found_as = {{"in/F.ZIP", "in/f.zip"}}},
       .calls = {"KindAtArea out/ A", "KindAt in/F.ZIP",
                 "PathAsFound in/ F.ZIP", "KindAt in/f.zip",
                 "DestinationAsFound out/A/F.ZIP",
                 "MoveFileNoReplace in/f.zip out/A/F.ZIP",
                 "NoteNewEntry out/A/F.ZIP", "DeleteTicketFile in/t.tic"},
       .action = A::kMove},
      // Not "missing": a flaky disk sets no good ticket aside.
      {.name = "CannotTell",
       .script = {.kind = {{"out/A", K::kDirectory},
                           {"in/F.ZIP", K::kCannotTell}}},
       .calls = {"KindAtArea out/ A", "KindAt in/F.ZIP"},
       .action = A::kWait,
       .reason = R::kCannotTell},
      {.name = "ADirectory",
       .script = {.kind = {{"out/A", K::kDirectory},
                           {"in/F.ZIP", K::kDirectory}}},
       .calls = {"KindAtArea out/ A", "KindAt in/F.ZIP",
                 "SetTicketAside in/t.tic in/t.bad"},
       .action = A::kSetAside,
       .reason = R::kNotAPlainFile},
      {.name = "TheTicketCannotBeDeleted",
       .script = {.kind = {{"out/A", K::kDirectory},
                           {"in/F.ZIP", K::kWritableFile}},
                  .failing = {"DeleteTicketFile in/t.tic"}},
       .calls = {"KindAtArea out/ A", "KindAt in/F.ZIP",
                 "DestinationAsFound out/A/F.ZIP",
                 "MoveFileNoReplace in/F.ZIP out/A/F.ZIP",
                 "NoteNewEntry out/A/F.ZIP", "DeleteTicketFile in/t.tic"},
       .action = A::kMove,
       .failed = S::kDeleteTicket},
  });
}

// The move found its destination taken. The area stands and the data file
// is a plain file in every row.
TEST(DisposalOrder, ATakenDestination) {
  // The calls shared by all rows here. No NoteNewEntry follows the move, because a move that found
  // its destination taken made no new entry.
  const std::vector<std::string> moved = {
      "KindAtArea out/ A", "KindAt in/F.ZIP", "DestinationAsFound out/A/F.ZIP",
      "MoveFileNoReplace in/F.ZIP out/A/F.ZIP",
      "LookAtTakenDestination in/F.ZIP out/A/F.ZIP"};
  // Builds the three standing paths from the two kinds that vary, the source first and the older
  // copy second. The order matters: a read-only source with a writable copy is another case than
  // the reverse.
  const auto standing = [](K source, K copy) {
    return std::map<std::string, K>{
        {"out/A", K::kDirectory}, {"in/F.ZIP", source}, {"out/A/F.ZIP", copy}};
  };
  const OperationResult taken = OperationResult::kDestinationTaken;
  // The rows follow the order of the questions. Whether both names are one file comes first, then
  // what kind of thing stands there. A read-only copy waits unless the source is read-only too and
  // the two are twins; kCannotTell for the twin counts as no twin. Only a writable copy gets as
  // far as having its spelling asked. Wherever the settling step fails, DeleteTicketFile is
  // absent, so the ticket remains for a later run.
  CheckRows({
      {.name = "AWritableOlderCopyIsReplacedInOneStep",
       .script = {.kind = standing(K::kWritableFile, K::kWritableFile),
                  .move = taken},
       .calls = Then(moved, {"SpellingAt out/A/F.ZIP",
                             "MoveFileReplacing in/F.ZIP out/A/F.ZIP",
                             "DeleteTicketFile in/t.tic"}),
       .action = A::kReplace,
       .reason = R::kOlderCopy},
      {.name = "AFailedReplaceKeepsTheTicket",
       .script = {.kind = standing(K::kWritableFile, K::kWritableFile),
                  .move = taken,
                  .failing = {"MoveFileReplacing in/F.ZIP out/A/F.ZIP"}},
       .calls = Then(moved, {"SpellingAt out/A/F.ZIP",
                             "MoveFileReplacing in/F.ZIP out/A/F.ZIP"}),
       .action = A::kReplace,
       .reason = R::kOlderCopy,
       .failed = S::kSettleTaken},
      // A stopped copy takes its source's attributes: a twin of a writable
      // source is no such copy.
      {.name = "AReadOnlyCopyWaits",
       .script = {.kind = standing(K::kWritableFile, K::kReadOnlyFile),
                  .move = taken,
                  .twin = P::kYes},
       // A writable source left no twin: its bytes are not compared.
       .calls = moved,
       .action = A::kWait,
       .reason = R::kOlderCopyReadOnly,
       .failed = S::kSettleTaken},
      {.name = "AReadOnlyCopyOfAReadOnlySourceWaitsUnlessATwin",
       .script = {.kind = standing(K::kReadOnlyFile, K::kReadOnlyFile),
                  .move = taken,
                  .twin = P::kCannotTell},
       .calls = Then(moved, {"IsTwinCopy in/F.ZIP out/A/F.ZIP"}),
       .action = A::kWait,
       .reason = R::kOlderCopyReadOnly,
       .failed = S::kSettleTaken},
      {.name = "TheTwinAStoppedCopyLeftDropsTheSource",
       .script = {.kind = standing(K::kReadOnlyFile, K::kReadOnlyFile),
                  .move = taken,
                  .twin = P::kYes},
       .calls = Then(moved, {"IsTwinCopy in/F.ZIP out/A/F.ZIP",
                             "RemoveCopiedSource in/F.ZIP out/A/F.ZIP",
                             "DeleteTicketFile in/t.tic"}),
       .action = A::kDropCopiedSource,
       .reason = R::kCopiedBeforeStop},
      {.name = "ASourceNotRemovedKeepsTheTicket",
       .script = {.kind = standing(K::kReadOnlyFile, K::kReadOnlyFile),
                  .move = taken,
                  .twin = P::kYes,
                  .failing = {"RemoveCopiedSource in/F.ZIP out/A/F.ZIP"}},
       .calls = Then(moved, {"IsTwinCopy in/F.ZIP out/A/F.ZIP",
                             "RemoveCopiedSource in/F.ZIP out/A/F.ZIP"}),
       .action = A::kDropCopiedSource,
       .reason = R::kCopiedBeforeStop,
       .failed = S::kSettleTaken},
      // Writable like any older copy, but never "replaced" by itself.
      {.name = "ASecondNameOfTheFileIsDropped",
       .script = {.kind = standing(K::kWritableFile, K::kWritableFile),
                  .same_file = {{"out/A/F.ZIP", P::kYes}},
                  .move = taken},
       .calls = Then(moved, {"RemoveSecondName in/F.ZIP out/A/F.ZIP",
                             "DeleteTicketFile in/t.tic"}),
       .action = A::kDropSecondName,
       .reason = R::kAlreadyInPlace},
      {.name = "ASecondNameNotRemovedKeepsTheTicket",
       .script = {.kind = standing(K::kWritableFile, K::kWritableFile),
                  .same_file = {{"out/A/F.ZIP", P::kYes}},
                  .move = taken,
                  .failing = {"RemoveSecondName in/F.ZIP out/A/F.ZIP"}},
       .calls = Then(moved, {"RemoveSecondName in/F.ZIP out/A/F.ZIP"}),
       .action = A::kDropSecondName,
       .reason = R::kAlreadyInPlace,
       .failed = S::kSettleTaken},
      {.name = "CannotTellWhetherItIsTheFile",
       .script = {.kind = standing(K::kWritableFile, K::kWritableFile),
                  .same_file = {{"out/A/F.ZIP", P::kCannotTell}},
                  .move = taken},
       .calls = Then(moved, {}),
       .action = A::kWait,
       .reason = R::kCannotTell,
       .failed = S::kSettleTaken},
      {.name = "CannotTellWhatStandsThere",
       .script = {.kind = standing(K::kWritableFile, K::kCannotTell),
                  .move = taken},
       .calls = Then(moved, {}),
       .action = A::kWait,
       .reason = R::kCannotTell,
       .failed = S::kSettleTaken},
      {.name = "ADirectoryInTheWay",
       .script = {.kind = standing(K::kWritableFile, K::kDirectory),
                  .move = taken},
       .calls = Then(moved, {}),
       .action = A::kWait,
       .reason = R::kInTheWay,
       .failed = S::kSettleTaken},
  });
}

// An older copy spelled otherwise than the ticket's file name: found so by
// the run ("out/A/f.zip"), or by the system, which gives the path as it is
// and the entry's own spelling only when asked.
TEST(DisposalOrder, AnOlderCopyInAnotherCase) {
  // DestinationAsFound answers "out/A/f.zip", and each later call uses that path. Its last name
  // "f.zip" differs from the ticket's "F.ZIP", which is what brings up the CameDuringRun question;
  // in the rows with matching names above, it is not asked.
  const std::vector<std::string> moved = {
      "KindAtArea out/ A",
      "KindAt in/F.ZIP",
      "DestinationAsFound out/A/F.ZIP",
      "MoveFileNoReplace in/F.ZIP out/A/f.zip",
      "LookAtTakenDestination in/F.ZIP out/A/f.zip",
      "SpellingAt out/A/f.zip",
      "CameDuringRun out/A/f.zip"};
  // Names the copy as "out/A/f.zip" only. With "out/A/F.ZIP" here instead, the look at the taken
  // destination would be told that nothing stands there.
  const std::map<std::string, K> standing = {{"out/A", K::kDirectory},
                                             {"in/F.ZIP", K::kWritableFile},
                                             {"out/A/f.zip", K::kWritableFile}};
  const std::map<std::string, std::string> found = {
      {"out/A/F.ZIP", "out/A/f.zip"}};
  const OperationResult taken = OperationResult::kDestinationTaken;
  // Two answers decide. A copy that did not come during the run is replaced without comparing
  // bytes. One that did is replaced if the bytes are the same and otherwise makes the ticket be
  // set aside; kCannotTell to either question waits with kSettleTaken. In "FoundByTheSystem" the
  // path keeps the ticket's spelling and only SpellingAt reveals "f.zip", yet the same questions
  // follow.
  CheckRows({
      {.name = "OlderThanTheRunReplacedUnderItsOwnSpelling",
       .script = {.kind = standing, .found_as = found, .move = taken},
       .calls = Then(moved, {"MoveFileReplacing in/F.ZIP out/A/f.zip",
                             "DeleteTicketFile in/t.tic"}),
       .action = A::kReplace,
       .reason = R::kOlderCopy},
      {.name = "FoundByTheSystem",
       .script = {.kind = {{"out/A", K::kDirectory},
                           {"in/F.ZIP", K::kWritableFile},
                           {"out/A/F.ZIP", K::kWritableFile}},
                  .spelled = {{"out/A/F.ZIP", "f.zip"}},
                  .move = taken,
                  .came_during_run = P::kYes},
       .calls = {"KindAtArea out/ A", "KindAt in/F.ZIP",
                 "DestinationAsFound out/A/F.ZIP",
                 "MoveFileNoReplace in/F.ZIP out/A/F.ZIP",
                 "LookAtTakenDestination in/F.ZIP out/A/F.ZIP",
                 "SpellingAt out/A/F.ZIP", "CameDuringRun out/A/F.ZIP",
                 "FilesHoldTheSameBytes in/F.ZIP out/A/F.ZIP",
                 "SetTicketAside in/t.tic in/t.bad"},
       .action = A::kSetAside,
       .reason = R::kOtherCaseFiledThisRun},
      // Another delivery, which replacing would lose.
      {.name = "CameDuringTheRunSetAside",
       .script = {.kind = standing,
                  .found_as = found,
                  .move = taken,
                  .came_during_run = P::kYes},
       .calls = Then(moved, {"FilesHoldTheSameBytes in/F.ZIP out/A/f.zip",
                             "SetTicketAside in/t.tic in/t.bad"}),
       .action = A::kSetAside,
       .reason = R::kOtherCaseFiledThisRun},
      {.name = "CameDuringTheRunWithTheSameBytesReplaced",
       .script = {.kind = standing,
                  .found_as = found,
                  .move = taken,
                  .came_during_run = P::kYes,
                  .same_bytes = P::kYes},
       .calls = Then(moved, {"FilesHoldTheSameBytes in/F.ZIP out/A/f.zip",
                             "MoveFileReplacing in/F.ZIP out/A/f.zip",
                             "DeleteTicketFile in/t.tic"}),
       .action = A::kReplace,
       .reason = R::kOlderCopy},
      {.name = "CannotTellWhenItCame",
       .script = {.kind = standing,
                  .found_as = found,
                  .move = taken,
                  .came_during_run = P::kCannotTell},
       .calls = Then(moved, {}),
       .action = A::kWait,
       .reason = R::kCannotTell,
       .failed = S::kSettleTaken},
      {.name = "CannotTellItsBytes",
       .script = {.kind = standing,
                  .found_as = found,
                  .move = taken,
                  .came_during_run = P::kYes,
                  .same_bytes = P::kCannotTell},
       .calls = Then(moved, {"FilesHoldTheSameBytes in/F.ZIP out/A/f.zip"}),
       .action = A::kWait,
       .reason = R::kCannotTell,
       .failed = S::kSettleTaken},
  });
}

// Setting aside, here of a ticket without an area line: the bad name is
// never replaced.
TEST(DisposalOrder, TheBadName) {
  // Without an area line the run goes straight to setting the ticket aside, so the logs hold
  // nothing about the area or the data file and the rows can vary the rename alone.
  const TicketFacts no_area = {
      .area_name = "", .file_name = "F.ZIP", .has_file = true};
  // Only kDestinationTaken leads to a look at "in/t.bad". If that is the ticket itself under a
  // second name, removing "in/t.tic" completes the work and `failed` stays kNone. If it is another
  // file, both names are left as they are and kSetAside is reported as failed. The action stays
  // kSetAside in each row, since it names what was decided.
  CheckRows({
      {.name = "TakenKeepsTheTicketsName",
       .facts = no_area,
       .script = {.kind = {{"in/t.bad", K::kWritableFile}},
                  .set_aside = OperationResult::kDestinationTaken},
       .calls = {"SetTicketAside in/t.tic in/t.bad",
                 "LookAtTakenDestination in/t.tic in/t.bad"},
       .action = A::kSetAside,
       .reason = R::kLacksAreaLine,
       .failed = S::kSetAside},
      // A run killed inside a rename made as a link and an unlink.
      {.name = "TheTicketsOwnSecondNameDropsTheTicketsName",
       .facts = no_area,
       .script = {.kind = {{"in/t.bad", K::kWritableFile}},
                  .same_file = {{"in/t.bad", P::kYes}},
                  .set_aside = OperationResult::kDestinationTaken},
       .calls = {"SetTicketAside in/t.tic in/t.bad",
                 "LookAtTakenDestination in/t.tic in/t.bad",
                 "RemoveSecondName in/t.tic in/t.bad"},
       .action = A::kSetAside,
       .reason = R::kLacksAreaLine},
      {.name = "TheTicketsOwnSecondNameNotRemoved",
       .facts = no_area,
       .script = {.kind = {{"in/t.bad", K::kWritableFile}},
                  .same_file = {{"in/t.bad", P::kYes}},
                  .set_aside = OperationResult::kDestinationTaken,
                  .failing = {"RemoveSecondName in/t.tic in/t.bad"}},
       .calls = {"SetTicketAside in/t.tic in/t.bad",
                 "LookAtTakenDestination in/t.tic in/t.bad",
                 "RemoveSecondName in/t.tic in/t.bad"},
       .action = A::kSetAside,
       .reason = R::kLacksAreaLine,
       .failed = S::kSetAside},
      {.name = "AFailedRenameLooksNoFurther",
       .facts = no_area,
       .script = {.set_aside = OperationResult::kFailed},
       .calls = {"SetTicketAside in/t.tic in/t.bad"},
       .action = A::kSetAside,
       .reason = R::kLacksAreaLine,
       .failed = S::kSetAside},
  });
}

// The sequence's looks alone, as the walk over the .bad tickets asks them:
// the same looks in the same order, up to the first step that would change
// anything, which is never taken.
TEST(DisposalOrder, LooksOnly) {
  // The area and a plain data file both stand, so no look stops the run early and the move is the
  // first step that would change anything.
  const std::map<std::string, PathKind> standing = {
      {"out/A", K::kDirectory}, {"in/F.ZIP", K::kWritableFile}};
  // The decision reads as in a full run: kMove or kSetAside is reported though nothing was moved
  // or renamed, and `failed` stays kNone because nothing was tried. A missing area does not end
  // the looks: "out/A" is not created, but the destination is still worked out as "out/A/F.ZIP". A
  // ticket judged by its lines alone leaves an empty log.
  CheckRows({
      {.name = "TheMoveIsNotTried",
       .script = {.kind = standing},
       .calls = {"KindAtArea out/ A", "KindAt in/F.ZIP",
                 "DestinationAsFound out/A/F.ZIP"},
       .action = A::kMove,
       .looks_only = true},
      {.name = "TheAreaIsNotMade",
       .script = {.kind = {{"in/F.ZIP", K::kWritableFile}}},
       .calls = {"KindAtArea out/ A", "PathAsFound out/ A", "KindAt in/F.ZIP",
                 "DestinationAsFound out/A/F.ZIP"},
       .action = A::kMove,
       .area = A::kMakeArea,
       .looks_only = true},
      {.name = "TheTicketIsNotSetAside",
       .script = {.kind = {{"out/A", K::kDirectory}}},
       .calls = {"KindAtArea out/ A", "KindAt in/F.ZIP",
                 "PathAsFound in/ F.ZIP"},
       .action = A::kSetAside,
       .reason = R::kFileMissing,
       .looks_only = true},
      {.name = "NorFromItsLines",
       .facts = {.area_name = "", .file_name = "F.ZIP", .has_file = true},
       .calls = {},
       .action = A::kSetAside,
       .reason = R::kLacksAreaLine,
       .looks_only = true},
      {.name = "AFileInTheWayWaits",
       .script = {.kind = {{"out/A", K::kWritableFile},
                           {"in/F.ZIP", K::kWritableFile}}},
       .calls = {"KindAtArea out/ A", "KindAt in/F.ZIP"},
       .action = A::kWait,
       .reason = R::kAreaNotADirectory,
       .area = A::kWaitUnlessSetAside,
       .looks_only = true},
  });
}

}  // namespace
