// What a run would do with each ticket it meets.
#include <map>
#include <set>

#include "check/report_parts.h"
#include "platform/check_platform.h"
#include "platform/name_case.h"
#include "platform/platform.h"
#include "run/run_driver.h"
#include "run/run_failure.h"
#include "ticket/ticket_disposal.h"
#include "ticket/ticket_reader.h"

namespace {

// What the earlier tickets of the same run change, as far as the later ones
// see it.
// The names made and filed into are kept by their last name in lower case,
// as a later ticket finds them in any case.
struct Foreseen {
  std::map<std::string, std::string> made;    // area directories made
  std::set<std::string> gone;                 // data files moved away
  std::map<std::string, std::string> filled;  // destinations filed into
  std::set<std::string> bad_made;             // bad names taken
};

std::string LastName(const std::string& path) {
  return path.substr(DirectoryOfPath(path).size());
}

std::string WithLastNameInLowerCase(const std::string& path) {
  std::string folded = path;
  for (size_t i = DirectoryOfPath(path).size(); i < folded.size(); ++i)
    if (folded[i] >= 'A' && folded[i] <= 'Z')
      folded[i] = static_cast<char>(folded[i] - 'A' + 'a');
  return folded;
}

// The spelling that an earlier ticket gave the name `path` finds, if any.
bool ForeseenAs(const std::map<std::string, std::string>& names,
                std::string* path) {
  const auto found = names.find(WithLastNameInLowerCase(*path));
  if (found == names.end()) return false;
  *path = found->second;
  return true;
}

struct Prediction {
  std::string category;  // filed, set aside, waits, stops the run, ...
  std::string why;
  bool needs_sysop = false;
};

Prediction Waits(const std::string& why, bool needs_sysop = true) {
  return {"waits", why, needs_sysop};
}

}  // namespace

std::string SetAsideWhy(Reason reason, const std::string& source,
                        const TicketFacts& facts) {
  switch (reason) {
    case Reason::kLacksAreaLine:
      return "it lacks its \"Area \" line";
    case Reason::kLacksFileLine:
      return "it lacks its \"File \" line";
    case Reason::kHoldsNul:
      return "its area or file name holds a NUL byte";
    case Reason::kUnsafeFileName:
      return "its file name \"" + Shown(facts.file_name) +
             "\" is empty or holds a separator or a drive";
    case Reason::kFileMissing:
      return "its file " + Shown(source) + " is not in the inbound";
    case Reason::kNotAPlainFile:
      return Shown(source) + " is not a plain file";
    case Reason::kOtherCaseFiledThisRun:
      return "an earlier ticket of the run files " + Shown(source) +
             ", which differs only in case and is another file: keeping "
             "both, rename one and its ticket";
    default:
      return "reason " + std::to_string(static_cast<int>(reason));
  }
}

namespace {

Prediction SetAside(const std::string& inbound, const std::string& ticket_name,
                    const std::string& why, Foreseen* foreseen) {
  const std::string bad = inbound + BadTicketName(ticket_name);
  if (foreseen->bad_made.count(bad) != 0 || NameTaken(bad) == Probe::kYes) {
    return Waits(why + ", but " + Shown(bad) +
                 " is taken, so it keeps its name: move that one away");
  }
  foreseen->bad_made.insert(bad);
  return {"set aside", why + "; it becomes " + Shown(bad)};
}

std::string WaitWhy(Reason reason, const std::string& destination) {
  switch (reason) {
    case Reason::kOlderCopyReadOnly:
      return "the older copy " + Shown(destination) +
             " is read-only: make it writable or remove it";
    case Reason::kInTheWay:
      return "a directory, link or device stands at " + Shown(destination) +
             ": move it away";
    case Reason::kCannotTell:
      return "the system cannot tell what stands at " + Shown(destination);
    default:
      return "reason " + std::to_string(static_cast<int>(reason));
  }
}

Prediction PredictDisposal(const RunPaths& paths, const TicketFacts& facts,
                           const std::string& ticket_name, bool inbound_locked,
                           Foreseen* foreseen) {
  const Decision judged = JudgeFacts(facts);
  if (judged.action == Action::kSetAside)
    return SetAside(paths.inbound, ticket_name,
                    SetAsideWhy(judged.reason, "", facts), foreseen);

  std::string area_directory = AreaDirectory(paths, facts);
  PathKind area_kind = ForeseenAs(foreseen->made, &area_directory)
                           ? PathKind::kDirectory
                           : KindAtFollowingLinks(area_directory);
  if (area_kind == PathKind::kNothing) {
    area_directory = PathAsFound(area_directory, paths.file_echo.size());
    area_kind = KindAtFollowingLinks(area_directory);
  }
  const Decision area = JudgeArea(area_kind);
  if (area.action == Action::kWait)
    return Waits(WaitWhy(area.reason, area_directory));
  bool area_stands = area_kind == PathKind::kDirectory;
  if (area.reason == Reason::kNewArea && DirectoryCouldBeMade(area_directory)) {
    foreseen->made[WithLastNameInLowerCase(area_directory)] = area_directory;
    area_stands = true;
  }

  const Decision file_name = JudgeFileName(facts);
  if (file_name.action == Action::kSetAside)
    return SetAside(paths.inbound, ticket_name,
                    SetAsideWhy(file_name.reason, "", facts), foreseen);
  std::string source = paths.inbound + facts.file_name;
  PathKind source_kind =
      foreseen->gone.count(source) != 0 ? PathKind::kNothing : KindAt(source);
  if (source_kind == PathKind::kNothing) {
    source = PathAsFound(source, paths.inbound.size());
    source_kind =
        foreseen->gone.count(source) != 0 ? PathKind::kNothing : KindAt(source);
  }
  const Decision found = JudgeSource(source_kind);
  if (found.action == Action::kSetAside)
    return SetAside(paths.inbound, ticket_name,
                    SetAsideWhy(found.reason, source, facts), foreseen);
  if (found.action != Action::kMove)
    return Waits(WaitWhy(found.reason, source));

  if (!area_stands) {
    return Waits(area.reason == Reason::kAreaNotADirectory
                     ? Shown(area_directory) + " is not a directory"
                     : "the area directory " + Shown(area_directory) +
                           " cannot be made: its parent is missing or may "
                           "not be written, or the name is not one the "
                           "system takes");
  }
  if (inbound_locked) return Waits("you may not change entries in the inbound");
  if (area_kind == PathKind::kDirectory &&
      foreseen->made.count(WithLastNameInLowerCase(area_directory)) == 0 &&
      MayChangeEntriesIn(area_directory) == Probe::kNo) {
    const std::string owner = OwnerOf(area_directory);
    return Waits("you may not write in the area directory " +
                 Shown(area_directory) +
                 (owner.empty() ? "" : " (owner " + owner + ")"));
  }

  std::string destination =
      DestinationAsFound(area_directory + kPathSeparator + facts.file_name);
  const bool filed_this_run = ForeseenAs(foreseen->filled, &destination);
  const PathKind destination_kind =
      filed_this_run ? PathKind::kWritableFile : KindAt(destination);
  std::string how = area.reason == Reason::kNewArea ? "into a new area, "
                                                    : "into an existing area, ";
  // Names found in another case, as the run finds them.
  const std::string area_name = SpellingAt(area_directory);
  if (area.reason != Reason::kNewArea &&
      area_directory.size() > paths.file_echo.size() &&
      area_name != LastName(AreaDirectory(paths, facts)))
    how = "into the existing area \"" + Shown(area_name) + "\", ";
  const std::string source_name = SpellingAt(source);
  const std::string as_from = source_name == facts.file_name
                                  ? std::string()
                                  : "as \"" + Shown(facts.file_name) +
                                        "\" from \"" + Shown(source_name) +
                                        "\", ";
  if (destination_kind != PathKind::kNothing) {
    const Decision taken = JudgeTakenDestination(
        destination_kind,
        filed_this_run ? Probe::kNo : IsSameFile(source, destination));
    if (taken.action == Action::kDropSecondName)
      return {"filed", "already in place at " + Shown(destination) +
                           "; the ticket is deleted"};
    if (taken.action != Action::kReplace)
      return Waits(WaitWhy(taken.reason, destination));
    const std::string older_name =
        filed_this_run ? LastName(destination) : SpellingAt(destination);
    if (older_name != facts.file_name) {
      const Decision other = JudgeOtherSpelling(
          filed_this_run ? Probe::kYes : CameDuringRun(destination));
      if (other.action == Action::kSetAside) {
        Prediction set_aside =
            SetAside(paths.inbound, ticket_name,
                     SetAsideWhy(other.reason, destination, facts), foreseen);
        set_aside.needs_sysop = true;
        return set_aside;
      }
      if (other.action != Action::kReplace)
        return Waits(WaitWhy(other.reason, destination));
      how = "replaces the older copy in another case, ";
    } else {
      how = "replaces the older copy, ";
    }
  }
  if (MoveWaitsForWriter(source, destination) == Probe::kYes)
    return Waits("its file " + Shown(source) + " is still being written",
                 false);
  foreseen->gone.insert(source);
  foreseen->filled[WithLastNameInLowerCase(destination)] = destination;
  return {"filed", as_from + how + Shown(destination)};
}

}  // namespace

void ReportTickets(Report* report, const RunPaths& paths) {
  const std::string inbound_directory =
      DirectoryOfPath(paths.inbound + "x").empty()
          ? "."
          : DirectoryOfPath(paths.inbound + "x");
  const bool inbound_locked =
      MayChangeEntriesIn(inbound_directory) == Probe::kNo;
  Line(report, "Tickets, in the order a run meets them:");
  DirectorySearch* search = StartDirectorySearch(paths.inbound + "*.tic");
  if (search == nullptr) {
    Line(report, "  none");
    return;
  }
  Foreseen foreseen;
  std::string stopped_at;
  SearchEntry entry;
  while (NextSearchEntry(search, &entry)) {
    Line(report, "  " + Shown(entry.name));
    if (!PassesAttributeTest(entry.attributes)) {
      Line(report,
           "    passed over: a run handles only plain files and "
           "directories without further attributes");
      continue;
    }
    if (!stopped_at.empty()) {
      Line(report, "    not reached: the run stops at " + Shown(stopped_at));
      continue;
    }
    TicketFacts facts;
    int error;
    if (!ReadTicketFacts(paths.inbound + entry.name, &facts, &error)) {
      stopped_at = entry.name;
      ++report->needs_sysop;
      Line(report,
           "    ! stops the run: reading " + Shown(paths.inbound + entry.name) +
               " fails, and KOB_tic reports \"" + IoErrorMessage(error) +
               ".\" with status 1; this ticket and those after it "
               "stay until it can be read (or is moved away)");
      continue;
    }
    std::string facts_line = "    area ";
    facts_line += facts.has_area ? "\"" + Shown(facts.area_name) + "\""
                                 : std::string("(no line)");
    facts_line += ", file ";
    facts_line += facts.has_file ? "\"" + Shown(facts.file_name) + "\""
                                 : std::string("(no line)");
    Line(report, facts_line);
    const Prediction prediction =
        PredictDisposal(paths, facts, entry.name, inbound_locked, &foreseen);
    if (prediction.needs_sysop) ++report->needs_sysop;
    Line(report, std::string("    ") + (prediction.needs_sysop ? "! " : "") +
                     prediction.category + ": " + prediction.why);
  }
  EndDirectorySearch(search);
}
