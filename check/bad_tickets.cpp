// The tickets set aside, and renaming back those whose file has arrived.
#include <map>

#include "check/report_parts.h"
#include "platform/ascii_case.h"
#include "platform/check_platform.h"
#include "platform/name_case.h"
#include "platform/platform.h"
#include "run/run_driver.h"
#include "run/run_failure.h"
#include "run/run_lock.h"
#include "ticket/disposal_calls.h"
#include "ticket/ticket_disposal.h"
#include "ticket/ticket_names.h"
#include "ticket/ticket_reader.h"

namespace {

// The first two tickets that name a file, so that where the first goes by
// a .bad ticket's own name another is still known.
struct NamedBy {
  std::string first, second;
};
// The tickets in the inbound that a run reads, by the data file each names
// (folded: the run finds it in any case), for the .bad tickets whose file
// has arrived. Read once per walk, and only for such a .bad ticket.
struct LiveTickets {
  bool read = false;
  std::map<std::string, NamedBy> by_file;
  std::string unreadable;  // the first that cannot be read
};

void NoteNamedBy(LiveTickets* live, const std::string& file,
                 const std::string& ticket) {
  NamedBy& named = live->by_file[FoldedName(file)];
  if (named.first.empty())
    named.first = ticket;
  else if (named.second.empty())
    named.second = ticket;
}

// As the run meets them: the same search, the same attribute test, the same
// reader (which bounds each ticket's read).
void ReadLiveTickets(PlatformRun* platform, const RunPaths& paths,
                     LiveTickets* live) {
  live->read = true;
  DirectorySearch* search =
      StartDirectorySearch(platform, paths.inbound + "*.tic");
  if (search == nullptr) return;
  SearchEntry entry;
  TicketFacts facts;
  while (NextSearchEntry(search, &entry)) {
    if (!PassesAttributeTest(entry.attributes)) continue;
    int error;
    if (!ReadTicketFacts(platform, paths.inbound + entry.name, &facts,
                         &error)) {
      if (live->unreadable.empty()) live->unreadable = entry.name;
    } else if (facts.has_file) {
      NoteNamedBy(live, facts.file_name, entry.name);
    }
  }
  EndDirectorySearch(search);
}

// A ticket other than `own` that names `file`; "" for none. The .bad
// ticket's own name is left to the rename, which never replaces it.
std::string OtherTicketNaming(const LiveTickets& live, const std::string& file,
                              const std::string& own) {
  const auto found = live.by_file.find(FoldedName(file));
  if (found == live.by_file.end()) return "";
  const NamedBy& named = found->second;
  return PathKey(named.first) == PathKey(own) ? named.second : named.first;
}

// Reads the .bad ticket and judges it by the run's own looks, as a run
// would judge it as a ticket: kArrived where the run would move its file and
// the area holds no file that filing it would replace; else why it cannot be
// filed now.
BadTicketState JudgedBadTicket(DisposalRun* run, const RunPaths& paths,
                               BadTicket* bad) {
  if (!ReadTicketFacts(DisposalPlatformRun(run), paths.inbound + bad->name,
                       &bad->facts, &bad->read_error))
    return BadTicketState::kUnreadable;
  const TicketFacts& facts = bad->facts;
  const Disposal looked = LookBeforeDisposing(run, paths, facts);
  bad->decision = looked.decision;
  bad->source =
      looked.source.empty() ? paths.inbound + facts.file_name : looked.source;
  bad->waits_on = looked.area.action == Action::kWait ||
                          bad->decision.reason == Reason::kAreaNotADirectory
                      ? looked.area_directory
                      : bad->source;
  if (bad->decision.action != Action::kMove)
    return BadTicketState::kCannotBeFiled;
  // Set aside as a second delivery in another case, or an older copy in
  // another case: filed, it would replace that file.
  if (DisposalKindAt(run, looked.destination) != PathKind::kNothing &&
      DisposalSpellingAt(run, looked.destination) != facts.file_name) {
    bad->other_case = looked.destination;
    return BadTicketState::kOtherCaseInArea;
  }
  return BadTicketState::kArrived;
}

// Renames the .bad ticket back, never replacing a ticket.
BadTicketState RenamedBack(PlatformRun* platform, const RunPaths& paths,
                           LiveTickets* live, BadTicket* bad) {
  switch (MoveFileNoReplace(platform, paths.inbound + bad->name,
                            paths.inbound + bad->ticket_name)
              .result) {
    case OperationResult::kDone:
      NoteNamedBy(live, bad->facts.file_name, bad->ticket_name);
      return BadTicketState::kRenamedBack;
    case OperationResult::kDestinationTaken:
      return BadTicketState::kTicketNameTaken;
    case OperationResult::kFailed:
      break;
  }
  return BadTicketState::kRenameFailed;
}

// A .bad ticket whose file has arrived: left while another ticket may name
// that file, else renamed back (or said to be renameable).
BadTicketState ArrivedBadTicket(PlatformRun* platform, const RunPaths& paths,
                                RenameBack rename, LiveTickets* live,
                                BadTicket* bad) {
  if (!live->read) ReadLiveTickets(platform, paths, live);
  bad->other_ticket =
      OtherTicketNaming(*live, bad->facts.file_name, bad->ticket_name);
  if (!bad->other_ticket.empty()) return BadTicketState::kNamedByAnotherTicket;
  if (!live->unreadable.empty()) {
    bad->other_ticket = live->unreadable;
    return BadTicketState::kAnotherTicketUnreadable;
  }
  if (rename != RenameBack::kNo) return RenamedBack(platform, paths, live, bad);
  // Renamed back as advised, it names the file for the ones after it.
  NoteNamedBy(live, bad->facts.file_name, bad->name);
  return BadTicketState::kArrived;
}

}  // namespace

std::vector<BadTicket> WalkBadTickets(DisposalRun* run, const RunPaths& paths,
                                      RenameBack rename) {
  std::vector<BadTicket> met;
  PlatformRun* const platform = DisposalPlatformRun(run);
  if (rename == RenameBack::kHoldingTheLock) {
    // In turn with the runs, in the inbound waited for, as a run keeps it:
    // the searches below go through the directory locked.
    if (InboundDirectory* inbound = WaitForInboundLock(paths.inbound + "*.tic"))
      KeepInboundDirectory(platform, inbound);
  }
  DirectorySearch* search =
      StartDirectorySearch(platform, paths.inbound + "*.bad");
  if (search == nullptr) return met;
  LiveTickets live;
  SearchEntry entry;
  while (NextSearchEntry(search, &entry)) {
    if ((entry.attributes & kDirectoryAttribute) != 0 || !EndsInBad(entry.name))
      continue;
    BadTicket bad;
    bad.name = entry.name;
    bad.ticket_name = TicketNameOfBad(entry.name);
    bad.state = JudgedBadTicket(run, paths, &bad);
    if (bad.state == BadTicketState::kArrived)
      bad.state = ArrivedBadTicket(platform, paths, rename, &live, &bad);
    met.push_back(bad);
  }
  EndDirectorySearch(search);
  return met;
}

namespace {

// Why a .bad ticket cannot be filed now, and what may still become of it.
std::string CannotBeFiled(const BadTicket& bad, const RunPaths& paths) {
  if (bad.decision.action == Action::kWait)
    return "its file " + Shown(bad.source) +
           " is here, but a run would not file it now: " +
           WaitWhy(bad.decision.reason, bad.waits_on) +
           "; left as it is until a run can";
  std::string what_now = ": the ticket cannot be filed as it is";
  if (bad.decision.reason == Reason::kFileMissing) {
    const std::string destination = DestinationPath(paths, bad.facts);
    const PathKind filed = KindAt(nullptr, destination);
    what_now =
        filed == PathKind::kWritableFile || filed == PathKind::kReadOnlyFile
            ? "; a file of that name stands in its area at " +
                  Shown(destination) +
                  " (a run stopped before it deleted the ticket "
                  "leaves it so): if it is that file, delete " +
                  Shown(bad.name)
            : " (it may still come: ask the sender)";
  }
  return "set aside because " +
         SetAsideWhy(bad.decision.reason, bad.source, bad.facts,
                     paths.inbound + bad.name) +
         what_now;
}

// Why a .bad ticket is left while another ticket may name its file.
constexpr char kCouldTakeItsFile[] =
    ", it could take that ticket's file into its own area; ";

}  // namespace

void ReportBadTickets(Report* report, DisposalRun* run, const RunPaths& paths,
                      RenameBack rename) {
  const std::vector<BadTicket> met = WalkBadTickets(run, paths, rename);
  if (!met.empty()) Line(report, "Tickets set aside (.bad):");
  for (const BadTicket& bad : met) {
    Line(report, "  " + Shown(bad.name));
    const std::string ticket = Shown(bad.ticket_name);
    switch (bad.state) {
      case BadTicketState::kUnreadable:
        Problem(report, "cannot be read: " + IoErrorMessage(bad.read_error));
        break;
      case BadTicketState::kCannotBeFiled:
        Problem(report, CannotBeFiled(bad, paths));
        break;
      case BadTicketState::kOtherCaseInArea:
        Problem(report, "its file " + Shown(bad.source) +
                            " is here, but the area holds " +
                            Shown(bad.other_case) +
                            ", which differs only in case: if that is another "
                            "file, rename one (and this ticket's \"File \" "
                            "line); renamed back to " +
                            ticket + " as it is, the next run replaces it");
        break;
      case BadTicketState::kNamedByAnotherTicket:
        Problem(report, "its file " + Shown(bad.source) + " is here, but " +
                            Shown(bad.other_ticket) +
                            " names the same file: renamed back to " + ticket +
                            kCouldTakeItsFile +
                            "leave it until that ticket is filed");
        break;
      case BadTicketState::kAnotherTicketUnreadable:
        Problem(report, "its file " + Shown(bad.source) + " is here, but " +
                            Shown(bad.other_ticket) +
                            " cannot be read and may name the same file: "
                            "renamed back to " +
                            ticket + kCouldTakeItsFile +
                            "leave it until that ticket can be read");
        break;
      case BadTicketState::kArrived:
        Problem(report, "its file " + Shown(bad.source) +
                            " has arrived since: rename it to " + ticket +
                            " (or run KOB_tic-check --retry-bad), and the "
                            "next run files it");
        break;
      case BadTicketState::kRenamedBack:
        Line(report, "  renamed back to " + ticket +
                         ": its file has arrived, the next run files it");
        break;
      case BadTicketState::kTicketNameTaken:
        Problem(report, "its file has arrived, but " + ticket +
                            " is taken: left as it is");
        break;
      case BadTicketState::kRenameFailed:
        Problem(report, "its file has arrived, but renaming it to " + ticket +
                            " failed");
        break;
    }
  }
}
