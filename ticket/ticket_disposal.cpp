#include "ticket/ticket_disposal.h"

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
// the next run. A bad name that is the ticket's own second name (a run
// killed inside a rename made as a link and an unlink, where the system has
// no rename that never replaces) is the ticket set aside already: its
// ticket name goes, as for a data file already in place.
void SetTicketAside(const RunPaths& paths, const std::string& ticket_name) {
  const std::string ticket = paths.inbound + ticket_name,
                    bad = paths.inbound + BadTicketName(ticket_name);
  if (MoveFileNoReplace(ticket, bad) == MoveResult::kDestinationTaken &&
      IsSameFile(ticket, bad) == Probe::kYes)
    RemoveSecondName(ticket, bad);
}

// The move found something at the destination.
bool SettleTakenDestination(const std::string& source,
                            const std::string& destination) {
  const TakenDestination taken = LookAtTakenDestination(source, destination);
  const Decision decision = JudgeTakenDestination(taken.kind, taken.same_file);
  switch (decision.action) {
    case Action::kReplace:
      // Only where it is a plain writable file, and in one step: the older
      // copy stays until the new file stands in its place.
      return MoveFileReplacing(source, destination);
    case Action::kDropSecondName:
      return RemoveSecondName(source, destination);
    default:
      return false;
  }
}

}  // namespace

void DisposeTicket(const RunPaths& paths, const TicketFacts& facts,
                   const std::string& ticket_name) {
  if (JudgeFacts(facts).action == Action::kSetAside) {
    SetTicketAside(paths, ticket_name);
    return;
  }

  // Made before the file is looked for, so a bad ticket leaves it too.
  const std::string area_directory = AreaDirectory(paths, facts);
  const Decision area = JudgeArea(KindAtFollowingLinks(area_directory));
  if (area.action == Action::kWait) return;
  if (area.reason == Reason::kNewArea) CreateOneDirectory(area_directory);

  if (JudgeFileName(facts).action == Action::kSetAside) {
    SetTicketAside(paths, ticket_name);
    return;
  }
  const std::string source = paths.inbound + facts.file_name;
  switch (JudgeSource(KindAt(source)).action) {
    case Action::kMove:
      break;
    case Action::kSetAside:
      SetTicketAside(paths, ticket_name);
      return;
    default:
      return;
  }

  // From here on a failure keeps ticket and file where they are, so the next
  // run tries again.
  const std::string destination = DestinationPath(paths, facts);
  switch (MoveFileNoReplace(source, destination)) {
    case MoveResult::kMoved:
      break;
    case MoveResult::kDestinationTaken:
      if (!SettleTakenDestination(source, destination)) return;
      break;
    case MoveResult::kFailed:
      return;
  }
  DeleteTicketFile(paths.inbound + ticket_name);
}
