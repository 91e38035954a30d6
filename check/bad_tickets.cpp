// The tickets set aside, and renaming back those whose file has arrived.
#include <cctype>

#include "check/report_parts.h"
#include "platform/check_platform.h"
#include "platform/name_case.h"
#include "platform/platform.h"
#include "run/run_failure.h"
#include "run/run_lock.h"
#include "ticket/ticket_disposal.h"
#include "ticket/ticket_reader.h"

namespace {

bool EndsInBad(const std::string& name) {
  if (name.size() < 4) return false;
  std::string ending = name.substr(name.size() - 4);
  for (char& c : ending) c = static_cast<char>(std::tolower(c));
  return ending == ".bad";
}

}  // namespace

void ReportBadTickets(Report* report, const RunPaths& paths, bool retry) {
  DirectorySearch* search = StartDirectorySearch(paths.inbound + "*.bad");
  if (search == nullptr) return;
  if (retry) {
    // In turn with the runs, in the inbound waited for, as a run keeps it.
    if (InboundDirectory* inbound = WaitForInboundLock(paths.inbound + "*.tic"))
      KeepInboundDirectory(inbound);
  }
  bool any = false;
  SearchEntry entry;
  while (NextSearchEntry(search, &entry)) {
    if ((entry.attributes & kDirectoryAttribute) != 0 || !EndsInBad(entry.name))
      continue;
    if (!any) Line(report, "Tickets set aside (.bad):");
    any = true;
    const std::string bad = paths.inbound + entry.name;
    Line(report, "  " + Shown(entry.name));
    TicketFacts facts;
    int error;
    if (!ReadTicketFacts(bad, &facts, &error)) {
      Problem(report, "cannot be read: " + IoErrorMessage(error));
      continue;
    }
    Decision decision = JudgeFacts(facts);
    if (decision.action == Action::kGoOn) decision = JudgeFileName(facts);
    std::string source = paths.inbound + facts.file_name;
    if (decision.action == Action::kGoOn) {
      PathKind source_kind = KindAt(source);
      if (source_kind == PathKind::kNothing) {
        source = PathAsFound(source, paths.inbound.size());
        source_kind = KindAt(source);
      }
      decision = JudgeSource(source_kind);
    }
    if (decision.action != Action::kMove) {
      std::string what_now = ": the ticket cannot be filed as it is";
      if (decision.reason == Reason::kFileMissing) {
        const std::string destination = DestinationPath(paths, facts);
        const PathKind filed = KindAt(destination);
        what_now =
            filed == PathKind::kWritableFile || filed == PathKind::kReadOnlyFile
                ? "; a file of that name stands in its area at " +
                      Shown(destination) +
                      " (a run stopped before it deleted the ticket "
                      "leaves it so): if it is that file, delete " +
                      Shown(entry.name)
                : " (it may still come: ask the sender)";
      }
      Problem(report, "set aside because " +
                          SetAsideWhy(decision.reason, source, facts) +
                          what_now);
      continue;
    }
    const std::string ticket =
        entry.name.substr(0, entry.name.size() - 4) + ".tic";
    // Set aside as a second delivery in another case, or an older copy in
    // another case: filed, it would replace that file.
    const std::string area =
        PathAsFound(AreaDirectory(paths, facts), paths.file_echo.size());
    const std::string older =
        DestinationAsFound(area + kPathSeparator + facts.file_name);
    if (KindAt(older) != PathKind::kNothing &&
        SpellingAt(older) != facts.file_name) {
      Problem(report, "its file " + Shown(source) +
                          " is here, but the area "
                          "holds " +
                          Shown(older) +
                          ", which differs only in "
                          "case: if that is another file, rename one (and "
                          "this ticket's \"File \" line); renamed back to " +
                          Shown(ticket) +
                          " as it is, the next run replaces it");
      continue;
    }
    if (!retry) {
      Problem(report, "its file " + Shown(source) +
                          " has arrived since: rename it to " + Shown(ticket) +
                          " (or run KOB_tic-check --retry-bad), and the next "
                          "run files it");
      continue;
    }
    switch (MoveFileNoReplace(bad, paths.inbound + ticket)) {
      case MoveResult::kMoved:
        Line(report, "  renamed back to " + Shown(ticket) +
                         ": its file has arrived, the next run files it");
        break;
      case MoveResult::kDestinationTaken:
        Problem(report, "its file has arrived, but " + Shown(ticket) +
                            " is taken: left as it is");
        break;
      case MoveResult::kFailed:
        Problem(report, "its file has arrived, but renaming it to " +
                            Shown(ticket) + " failed");
        break;
    }
  }
  EndDirectorySearch(search);
}
