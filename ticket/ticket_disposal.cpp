#include "ticket/ticket_disposal.h"

#include <string_view>
#include <utility>

#include "platform/ascii_case.h"
#include "platform/platform.h"
#include "ticket/disposal_calls.h"
#include "ticket/ticket_names.h"

bool NamesInboundFile(const std::string& file_name) {
  return !file_name.empty() &&
         file_name.find_first_of(kWindowsDirectorySeparators) ==
             std::string::npos;
}

namespace {

// A NUL would cut a path short at the system's boundary and name something
// the ticket did not.
bool HoldsNul(const std::string& text) {
  return text.find('\0') != std::string::npos;
}

// A name that Windows reserves for a device in every directory.
bool IsDeviceName(std::string_view part) {
  if (part.size() != 3 && part.size() != 4) return false;
  char head[3];
  for (size_t i = 0; i < 3; ++i) head[i] = CapitalLetter(part[i]);
  const std::string_view first(head, 3);
  if (part.size() == 3)
    return first == "CON" || first == "PRN" || first == "AUX" || first == "NUL";
  return (first == "COM" || first == "LPT") && part[3] >= '1' && part[3] <= '9';
}

// One part of a nested area's name, as Windows would take it: kept as it
// stands, or changed on the way (a trailing blank or dot dropped) or not
// made at all. "" is no part: two separators in a row, or one at an end.
bool WindowsKeepsPart(std::string_view part) {
  if (part.empty()) return true;
  if (part.back() == ' ' || part.back() == '.') return false;
  for (const char c : part) {
    if (static_cast<unsigned char>(c) < 0x20 || c == ':' || c == '<' ||
        c == '>' || c == '"' || c == '|' || c == '?' || c == '*')
      return false;
  }
  return !IsDeviceName(part);
}

// Why a ticket counts as lacking a line: the line's name was too long to
// keep, reading stopped before it, or it is not there.
Reason LackingLine(bool name_too_long, const TicketFacts& facts,
                   Reason not_there) {
  if (name_too_long) return Reason::kNameTooLong;
  if (facts.cut_short) return Reason::kTicketTooLong;
  return not_there;
}

}  // namespace

Decision JudgeFacts(const TicketFacts& facts) {
  if (!facts.has_area)
    return {Action::kSetAside,
            LackingLine(facts.area_too_long, facts, Reason::kLacksAreaLine)};
  if (HoldsNul(facts.area_name) || HoldsNul(facts.file_name))
    return {Action::kSetAside, Reason::kHoldsNul};
  return JudgeAreaName(facts.area_name);
}

Decision JudgeAreaName(const std::string& area_name) {
  size_t start = 0;
  for (;;) {
    const size_t end = area_name.find_first_of("\\/", start);
    const std::string_view part = std::string_view(area_name).substr(
        start, end == std::string::npos ? std::string::npos : end - start);
    if (!WindowsKeepsPart(part))
      return {Action::kSetAside, Reason::kAreaNameWindowsWouldChange};
    if (end == std::string::npos) return {};
    start = end + 1;
  }
}

Decision JudgeArea(PathKind area) {
  switch (area) {
    case PathKind::kDirectory:
      return {};
    case PathKind::kNothing:
      return {Action::kMakeArea, Reason::kNewArea};
    case PathKind::kCannotTell:
      return {Action::kWait, Reason::kCannotTell};
    case PathKind::kOtherFilesShortName:
      // Another area's directory: filing there would replace its files.
      return {Action::kWait, Reason::kAreaThroughShortName};
    case PathKind::kWritableFile:
    case PathKind::kReadOnlyFile:
    case PathKind::kOther:
      // No file can be moved into it; a ticket whose file is missing is
      // still set aside.
      return {Action::kWaitUnlessSetAside, Reason::kAreaNotADirectory};
  }
  return {Action::kWait, Reason::kCannotTell};
}

Decision JudgeFileName(const TicketFacts& facts) {
  if (!facts.has_file)
    return {Action::kSetAside,
            LackingLine(facts.file_too_long, facts, Reason::kLacksFileLine)};
  if (!NamesInboundFile(facts.file_name))
    return {Action::kSetAside, Reason::kUnsafeFileName};
  return {};
}

Decision JudgeSource(PathKind source) {
  switch (source) {
    case PathKind::kWritableFile:
    case PathKind::kReadOnlyFile:
      return {Action::kMove, Reason::kNone};
    case PathKind::kNothing:
    case PathKind::kOtherFilesShortName:
      return {Action::kSetAside, Reason::kFileMissing};
    case PathKind::kCannotTell:
      // Not "absent": a flaky disk must not set a good ticket aside.
      return {Action::kWait, Reason::kCannotTell};
    case PathKind::kDirectory:
    case PathKind::kOther:
      return {Action::kSetAside, Reason::kNotAPlainFile};
  }
  return {Action::kWait, Reason::kCannotTell};
}

Decision JudgeTakenDestination(PathKind destination, Probe same_file) {
  // Asked first: a second name of the data file is writable too, and
  // "replacing" a file with itself would leave the inbound name behind.
  if (same_file == Probe::kYes)
    return {Action::kDropSecondName, Reason::kAlreadyInPlace};
  if (same_file == Probe::kCannotTell)
    return {Action::kWait, Reason::kCannotTell};
  switch (destination) {
    case PathKind::kWritableFile:
      return {Action::kReplace, Reason::kOlderCopy};
    case PathKind::kReadOnlyFile:
      return {Action::kWait, Reason::kOlderCopyReadOnly};
    case PathKind::kCannotTell:
      return {Action::kWait, Reason::kCannotTell};
    case PathKind::kNothing:
      // Gone again since the move found it: the next run tries anew.
      return {Action::kWait, Reason::kMoveFailed};
    case PathKind::kDirectory:
    case PathKind::kOther:
    case PathKind::kOtherFilesShortName:
      return {Action::kWait, Reason::kInTheWay};
  }
  return {Action::kWait, Reason::kCannotTell};
}

Decision JudgeReadOnlyCopy(PathKind source, Probe twin) {
  if (source == PathKind::kReadOnlyFile && twin == Probe::kYes)
    return {Action::kDropCopiedSource, Reason::kCopiedBeforeStop};
  return {Action::kWait, Reason::kOlderCopyReadOnly};
}

Decision JudgeOtherSpelling(Probe came_during_run, Probe same_bytes) {
  if (came_during_run == Probe::kYes && same_bytes == Probe::kYes)
    return {Action::kReplace, Reason::kOlderCopy};
  switch (came_during_run) {
    case Probe::kYes:
      if (same_bytes == Probe::kCannotTell)
        return {Action::kWait, Reason::kCannotTell};
      return {Action::kSetAside, Reason::kOtherCaseFiledThisRun};
    case Probe::kCannotTell:
      return {Action::kWait, Reason::kCannotTell};
    case Probe::kNo:
      break;
  }
  return {Action::kReplace, Reason::kOlderCopy};
}

std::string AreaDirectory(const RunPaths& paths, const TicketFacts& facts) {
  return paths.file_echo + facts.area_name;
}

std::string DestinationPath(const RunPaths& paths, const TicketFacts& facts) {
  return AreaDirectory(paths, facts) + kPathSeparator + facts.file_name;
}

namespace {

// The ticket keeps its name if the bad name is taken, and is tried again by
// the next run. A bad name that is the ticket's own second name (a run
// killed inside a rename made as a link and an unlink, where the system has
// no rename that never replaces) is the ticket set aside already: its
// ticket name goes, as for a data file already in place.
Disposal SetTicketAside(DisposalRun* run, const RunPaths& paths,
                        const std::string& ticket_name, Disposal done) {
  const std::string ticket = paths.inbound + ticket_name;
  done.bad_ticket = paths.inbound + BadTicketName(ticket_name);
  done.moved = DisposalSetTicketAside(run, ticket, done.bad_ticket);
  OperationOutcome set_aside = done.moved;
  if (done.moved.result == OperationResult::kDestinationTaken &&
      DisposalLookAtTakenDestination(run, ticket, done.bad_ticket).same_file ==
          Probe::kYes) {
    set_aside = DisposalRemoveSecondName(run, ticket, done.bad_ticket);
    if (set_aside.result == OperationResult::kDone) done.moved = set_aside;
  }
  if (set_aside.result != OperationResult::kDone) {
    done.failed = Step::kSetAside;
    done.failure = set_aside;
  }
  return done;
}

// The move found something at the destination, whose name the ticket gives
// as `file_name`. Not done where the decision is to wait (with no step
// failed) or to set the ticket aside.
OperationOutcome SettleTakenDestination(Disposal* done, PathKind source_kind,
                                        const std::string& file_name,
                                        DisposalRun* run) {
  const TakenDestination taken =
      DisposalLookAtTakenDestination(run, done->source, done->destination);
  done->decision = JudgeTakenDestination(taken.kind, taken.same_file);
  // Only a read-only source can have left such a twin: the bytes of a
  // writable one are not compared.
  if (done->decision.reason == Reason::kOlderCopyReadOnly)
    done->decision = JudgeReadOnlyCopy(
        source_kind,
        source_kind == PathKind::kReadOnlyFile
            ? DisposalIsTwinCopy(run, done->source, done->destination)
            : Probe::kNo);
  // An older copy in another case is looked at once more: one filed by this
  // run is another file, not an older one.
  if (done->decision.action == Action::kReplace &&
      DisposalSpellingAt(run, done->destination) != file_name) {
    const Probe came = DisposalCameDuringRun(run, done->destination);
    done->decision = JudgeOtherSpelling(
        came, came == Probe::kYes ? DisposalFilesHoldTheSameBytes(
                                        run, done->source, done->destination)
                                  : Probe::kNo);
  }
  switch (done->decision.action) {
    case Action::kReplace:
      // Only where it is a plain writable file, and in one step: the older
      // copy stays until the new file stands in its place.
      return DisposalMoveFileReplacing(run, done->source, done->destination);
    case Action::kDropSecondName:
      return DisposalRemoveSecondName(run, done->source, done->destination);
    case Action::kDropCopiedSource:
      return DisposalRemoveCopiedSource(run, done->source, done->destination);
    case Action::kGoOn:
    case Action::kMakeArea:
    case Action::kWaitUnlessSetAside:
    case Action::kMove:
    case Action::kSetAside:
    case Action::kWait:
      break;
  }
  return OperationFailed(OperationStep::kNone, 0);
}

// A name the run looks for that finds nothing as it stands may find an entry
// in another letter case, as on Windows: true when `path` now names it.
bool FoundInOtherCase(DisposalRun* run, std::string* path, size_t first) {
  std::string found = DisposalPathAsFound(run, *path, first);
  if (found == *path) return false;
  *path = std::move(found);
  return true;
}

// How far the sequence goes: the whole disposal, or its looks alone, up to
// the first step that would change anything.
enum class Reach { kWhole, kLooksOnly };

// The ticket set aside, or only so decided.
Disposal SetAsideWithin(Reach reach, DisposalRun* run, const RunPaths& paths,
                        const std::string& ticket_name, Disposal done) {
  if (reach == Reach::kLooksOnly) return done;
  return SetTicketAside(run, paths, ticket_name, done);
}

Disposal Dispose(DisposalRun* run, const RunPaths& paths,
                 const TicketFacts& facts, const std::string& ticket_name,
                 Reach reach) {
  Disposal done;
  done.decision = JudgeFacts(facts);
  if (done.decision.action == Action::kSetAside)
    return SetAsideWithin(reach, run, paths, ticket_name, done);

  // Made before the file is looked for, so a bad ticket leaves it too. An
  // existing one is used under its own spelling; a new one gets the
  // ticket's.
  done.area_directory = AreaDirectory(paths, facts);
  PathKind area_kind =
      DisposalKindAtArea(run, paths.file_echo, facts.area_name);
  if (area_kind == PathKind::kNothing &&
      FoundInOtherCase(run, &done.area_directory, paths.file_echo.size()))
    area_kind = DisposalKindAtFollowingLinks(run, done.area_directory);
  done.area = JudgeArea(area_kind);
  if (done.area.action == Action::kWait) {
    done.decision = done.area;
    return done;
  }
  if (done.area.action == Action::kMakeArea && reach == Reach::kWhole) {
    done.area_made = DisposalCreateOneDirectory(run, done.area_directory);
    if (done.area_made.result == OperationResult::kDone)
      DisposalNoteNewEntry(run, done.area_directory);
  }

  done.decision = JudgeFileName(facts);
  if (done.decision.action == Action::kSetAside)
    return SetAsideWithin(reach, run, paths, ticket_name, done);
  done.source = paths.inbound + facts.file_name;
  PathKind source_kind = DisposalKindAt(run, done.source);
  if (source_kind == PathKind::kNothing &&
      FoundInOtherCase(run, &done.source, paths.inbound.size()))
    source_kind = DisposalKindAt(run, done.source);
  done.decision = JudgeSource(source_kind);
  switch (done.decision.action) {
    case Action::kMove:
      break;
    case Action::kSetAside:
      return SetAsideWithin(reach, run, paths, ticket_name, done);
    case Action::kGoOn:
    case Action::kMakeArea:
    case Action::kWaitUnlessSetAside:
    case Action::kReplace:
    case Action::kDropSecondName:
    case Action::kDropCopiedSource:
    case Action::kWait:
      return done;
  }
  // The file is there, but the area cannot take it.
  if (done.area.action == Action::kWaitUnlessSetAside) {
    done.decision = {Action::kWait, done.area.reason};
    return done;
  }

  // From here on a failure keeps ticket and file where they are, so the next
  // run tries again. A new file gets the ticket's spelling; an older copy is
  // replaced under its own.
  done.destination = DisposalDestinationAsFound(
      run, done.area_directory + kPathSeparator + facts.file_name);
  if (reach == Reach::kLooksOnly) return done;
  DisposalTakeTicket(run, paths.inbound + ticket_name);
  done.moved = DisposalMoveFileNoReplace(run, done.source, done.destination);
  switch (done.moved.result) {
    case OperationResult::kDone:
      DisposalNoteNewEntry(run, done.destination);
      done.source_gone = done.moved.source_gone;
      break;
    case OperationResult::kDestinationTaken: {
      const OperationOutcome settled =
          SettleTakenDestination(&done, source_kind, facts.file_name, run);
      done.source_gone = settled.source_gone;
      if (settled.result != OperationResult::kDone) {
        if (done.decision.action == Action::kSetAside)
          return SetTicketAside(run, paths, ticket_name, done);
        done.failed = Step::kSettleTaken;
        done.failure = settled;
        return done;
      }
      break;
    }
    case OperationResult::kFailed:
      done.failed = Step::kMove;
      done.failure = done.moved;
      return done;
  }
  const OperationOutcome deleted = DisposalDeleteTicketFile(run);
  if (deleted.result != OperationResult::kDone) {
    done.failed = Step::kDeleteTicket;
    done.failure = deleted;
  }
  return done;
}

}  // namespace

Disposal DisposeTicket(DisposalRun* run, const RunPaths& paths,
                       const TicketFacts& facts,
                       const std::string& ticket_name) {
  return Dispose(run, paths, facts, ticket_name, Reach::kWhole);
}

Disposal LookBeforeDisposing(DisposalRun* run, const RunPaths& paths,
                             const TicketFacts& facts) {
  return Dispose(run, paths, facts, "", Reach::kLooksOnly);
}
