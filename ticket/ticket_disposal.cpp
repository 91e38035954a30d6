#include "ticket/ticket_disposal.h"

#include <utility>

#include "platform/name_case.h"
#include "platform/platform.h"

bool NamesInboundFile(const std::string& file_name) {
  return !file_name.empty() &&
         file_name.find_first_of("\\/:") == std::string::npos;
}

namespace {

// A NUL would cut a path short at the system's boundary and name something
// the ticket did not.
bool HoldsNul(const std::string& text) {
  return text.find('\0') != std::string::npos;
}

}  // namespace

Decision JudgeFacts(const TicketFacts& facts) {
  if (!facts.has_area) return {Action::kSetAside, Reason::kLacksAreaLine};
  if (HoldsNul(facts.area_name) || HoldsNul(facts.file_name))
    return {Action::kSetAside, Reason::kHoldsNul};
  return {};
}

Decision JudgeArea(PathKind area) {
  switch (area) {
    case PathKind::kDirectory:
      return {};
    case PathKind::kNothing:
      return {Action::kGoOn, Reason::kNewArea};
    case PathKind::kCannotTell:
      return {Action::kWait, Reason::kCannotTell};
    default:
      // A file in the way: the move will fail, but a ticket whose file is
      // missing is still set aside.
      return {Action::kGoOn, Reason::kAreaNotADirectory};
  }
}

Decision JudgeFileName(const TicketFacts& facts) {
  if (!facts.has_file) return {Action::kSetAside, Reason::kLacksFileLine};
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
    default:
      return {Action::kSetAside, Reason::kNotAPlainFile};
  }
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
    default:
      return {Action::kWait, Reason::kInTheWay};
  }
}

Decision JudgeOtherSpelling(Probe came_during_run) {
  switch (came_during_run) {
    case Probe::kYes:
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

std::string BadTicketName(const std::string& ticket_name) {
  const std::string stem = ticket_name.size() >= 4
                               ? ticket_name.substr(0, ticket_name.size() - 4)
                               : std::string();
  return stem + ".bad";
}

namespace {

// The ticket keeps its name if the bad name is taken, and is tried again by
// the next run.
void SetTicketAside(const RunPaths& paths, const std::string& ticket_name) {
  MoveFileNoReplace(paths.inbound + ticket_name,
                    paths.inbound + BadTicketName(ticket_name));
}

// What the move that found its destination taken comes to.
enum class Settled { kFiled, kSetAside, kLeft };

// The move found something at the destination, whose name the ticket gives
// as `file_name`.
Settled SettleTakenDestination(const std::string& source,
                               const std::string& destination,
                               const std::string& file_name) {
  const TakenDestination taken = LookAtTakenDestination(source, destination);
  const Decision decision = JudgeTakenDestination(taken.kind, taken.same_file);
  switch (decision.action) {
    case Action::kReplace: {
      // An older copy in another case is looked at once more: one filed by
      // this run is another file, not an older one.
      if (SpellingAt(destination) != file_name) {
        const Decision other = JudgeOtherSpelling(CameDuringRun(destination));
        if (other.action == Action::kSetAside) return Settled::kSetAside;
        if (other.action != Action::kReplace) return Settled::kLeft;
      }
      // Only where it is a plain writable file, and in one step: the older
      // copy stays until the new file stands in its place.
      return MoveFileReplacing(source, destination) ? Settled::kFiled
                                                    : Settled::kLeft;
    }
    case Action::kDropSecondName:
      return RemoveSecondName(source, destination) ? Settled::kFiled
                                                   : Settled::kLeft;
    default:
      return Settled::kLeft;
  }
}

// A name the run looks for that finds nothing as it stands may find an entry
// in another letter case, as on Windows: true when `path` now names it.
bool FoundInOtherCase(std::string* path, size_t first) {
  std::string found = PathAsFound(*path, first);
  if (found == *path) return false;
  *path = std::move(found);
  return true;
}

}  // namespace

void DisposeTicket(const RunPaths& paths, const TicketFacts& facts,
                   const std::string& ticket_name) {
  if (JudgeFacts(facts).action == Action::kSetAside) {
    SetTicketAside(paths, ticket_name);
    return;
  }

  // Made before the file is looked for, so a bad ticket leaves it too. An
  // existing one is used under its own spelling; a new one gets the
  // ticket's.
  std::string area_directory = AreaDirectory(paths, facts);
  PathKind area_kind = KindAtFollowingLinks(area_directory);
  if (area_kind == PathKind::kNothing &&
      FoundInOtherCase(&area_directory, paths.file_echo.size()))
    area_kind = KindAtFollowingLinks(area_directory);
  const Decision area = JudgeArea(area_kind);
  if (area.action == Action::kWait) return;
  if (area.reason == Reason::kNewArea && CreateOneDirectory(area_directory))
    NoteNewEntry(area_directory);

  if (JudgeFileName(facts).action == Action::kSetAside) {
    SetTicketAside(paths, ticket_name);
    return;
  }
  std::string source = paths.inbound + facts.file_name;
  PathKind source_kind = KindAt(source);
  if (source_kind == PathKind::kNothing &&
      FoundInOtherCase(&source, paths.inbound.size()))
    source_kind = KindAt(source);
  switch (JudgeSource(source_kind).action) {
    case Action::kMove:
      break;
    case Action::kSetAside:
      SetTicketAside(paths, ticket_name);
      return;
    default:
      return;
  }

  // From here on a failure keeps ticket and file where they are, so the next
  // run tries again. A new file gets the ticket's spelling; an older copy is
  // replaced under its own.
  const std::string destination =
      DestinationAsFound(area_directory + kPathSeparator + facts.file_name);
  switch (MoveFileNoReplace(source, destination)) {
    case MoveResult::kMoved:
      NoteNewEntry(destination);
      break;
    case MoveResult::kDestinationTaken:
      switch (SettleTakenDestination(source, destination, facts.file_name)) {
        case Settled::kFiled:
          break;
        case Settled::kSetAside:
          SetTicketAside(paths, ticket_name);
          return;
        case Settled::kLeft:
          return;
      }
      break;
    case MoveResult::kFailed:
      return;
  }
  DeleteTicketFile(paths.inbound + ticket_name);
}
