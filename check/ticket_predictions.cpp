// What a run would do with each ticket it meets.
#include <set>

#include "check/report_parts.h"
#include "platform/check_platform.h"
#include "platform/platform.h"
#include "run/run_driver.h"
#include "run/run_failure.h"
#include "ticket/ticket_disposal.h"
#include "ticket/ticket_reader.h"

namespace {

// What the earlier tickets of the same run change, as far as the later ones
// see it.
struct Foreseen {
  std::set<std::string> made;      // area directories made
  std::set<std::string> gone;      // data files moved away
  std::set<std::string> filled;    // destinations filed into
  std::set<std::string> bad_made;  // bad names taken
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
    case Reason::kNameTooLong:
      return std::string("the name on its \"") +
             (facts.area_too_long ? "Area " : "File ") +
             "\" line is longer than any path the system takes (" +
             std::to_string(kLongestPath) + " bytes)";
    case Reason::kTicketTooLong:
      return std::string("it lacks its \"") +
             (facts.has_area ? "File " : "Area ") +
             "\" line within its first " + std::to_string(kTicketReadLimit) +
             " bytes, where reading stops";
    case Reason::kHoldsNul:
      return "its area or file name holds a NUL byte";
    case Reason::kAreaNameWindowsWouldChange:
      return "its area name \"" + Shown(facts.area_name) +
             "\" has a part that ends in a blank or a dot, holds one of "
             ": < > \" | ? * or a control character, or is a device name "
             "such as NUL: Windows would change it or could not make it, "
             "so no directory is made";
    case Reason::kUnsafeFileName:
      return "its file name \"" + Shown(facts.file_name) +
             "\" is empty or holds a separator or a drive";
    case Reason::kFileMissing:
      return "its file " + Shown(source) + " is not in the inbound";
    case Reason::kNotAPlainFile:
      return Shown(source) + " is not a plain file";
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
    case Reason::kAreaThroughShortName: {
      const std::string long_path = LongPathOf(destination);
      return "the area directory " + Shown(destination) +
             " finds a directory of another name only through its short "
             "(8.3) name" +
             (long_path.empty() ? std::string()
                                : " (it is " + Shown(long_path) + ")") +
             ", another area's: name the area in full";
    }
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

  const std::string area_directory = AreaDirectory(paths, facts);
  const PathKind area_kind = foreseen->made.count(area_directory) != 0
                                 ? PathKind::kDirectory
                                 : KindAtArea(paths.file_echo, facts.area_name);
  const Decision area = JudgeArea(area_kind);
  if (area.action == Action::kWait)
    return Waits(WaitWhy(area.reason, area_directory));
  bool area_stands = area_kind == PathKind::kDirectory;
  if (area.reason == Reason::kNewArea && DirectoryCouldBeMade(area_directory)) {
    foreseen->made.insert(area_directory);
    area_stands = true;
  }

  const Decision file_name = JudgeFileName(facts);
  if (file_name.action == Action::kSetAside)
    return SetAside(paths.inbound, ticket_name,
                    SetAsideWhy(file_name.reason, "", facts), foreseen);
  const std::string source = paths.inbound + facts.file_name;
  const PathKind source_kind =
      foreseen->gone.count(source) != 0 ? PathKind::kNothing : KindAt(source);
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
      foreseen->made.count(area_directory) == 0 &&
      MayChangeEntriesIn(area_directory) == Probe::kNo) {
    const std::string owner = OwnerOf(area_directory);
    return Waits("you may not write in the area directory " +
                 Shown(area_directory) +
                 (owner.empty() ? "" : " (owner " + owner + ")"));
  }

  const std::string destination = DestinationPath(paths, facts);
  const PathKind destination_kind = foreseen->filled.count(destination) != 0
                                        ? PathKind::kWritableFile
                                        : KindAt(destination);
  std::string how = area.reason == Reason::kNewArea ? "into a new area, "
                                                    : "into an existing area, ";
  if (destination_kind != PathKind::kNothing) {
    Decision taken = JudgeTakenDestination(destination_kind,
                                           IsSameFile(source, destination));
    if (taken.reason == Reason::kOlderCopyReadOnly)
      taken = JudgeReadOnlyCopy(source_kind, IsTwinCopy(source, destination));
    if (taken.action == Action::kDropSecondName)
      return {"filed", "already in place at " + Shown(destination) +
                           "; the ticket is deleted"};
    if (taken.action == Action::kDropCopiedSource) {
      foreseen->gone.insert(source);
      return {"filed", "already filed at " + Shown(destination) +
                           ": a run stopped after copying it there and "
                           "before removing " +
                           Shown(source) + ", which goes now with the ticket"};
    }
    if (taken.action != Action::kReplace)
      return Waits(WaitWhy(taken.reason, destination));
    how = "replaces the older copy, ";
  }
  if (MoveWaitsForWriter(source, destination) == Probe::kYes)
    return Waits("its file " + Shown(source) + " is still being written",
                 false);
  foreseen->gone.insert(source);
  foreseen->filled.insert(destination);
  return {"filed", how + Shown(destination)};
}

}  // namespace

std::vector<TicketForecast> ForeseeRun(const RunPaths& paths) {
  const std::string inbound_directory =
      DirectoryOfPath(paths.inbound + "x").empty()
          ? "."
          : DirectoryOfPath(paths.inbound + "x");
  const bool inbound_locked =
      MayChangeEntriesIn(inbound_directory) == Probe::kNo;
  std::vector<TicketForecast> forecasts;
  DirectorySearch* search = StartDirectorySearch(paths.inbound + "*.tic");
  if (search == nullptr) return forecasts;
  Foreseen foreseen;
  std::string stopped_at;
  SearchEntry entry;
  while (NextSearchEntry(search, &entry)) {
    TicketForecast forecast;
    forecast.ticket_name = entry.name;
    if (!PassesAttributeTest(entry.attributes)) {
      forecast.meeting = Meeting::kPassedOver;
      forecast.prediction = {"passed over",
                             "a run handles only plain files and directories "
                             "without further attributes"};
    } else if (!stopped_at.empty()) {
      forecast.meeting = Meeting::kNotReached;
      forecast.prediction = {"not reached",
                             "the run stops at " + Shown(stopped_at)};
    } else if (!ReadTicketFacts(paths.inbound + entry.name, &forecast.facts,
                                &forecast.read_error)) {
      stopped_at = entry.name;
      forecast.meeting = Meeting::kStopsTheRun;
      const std::string why =
          WhyNotReadable(paths.inbound + entry.name, forecast.read_error);
      forecast.prediction = {
          "stops the run",
          "reading " + Shown(paths.inbound + entry.name) + " fails" +
              (why.empty() ? "" : " because " + why) +
              ", and KOB_tic reports \"" + IoErrorMessage(forecast.read_error) +
              ".\" with status 1; this ticket and those after it stay until "
              "it can be read (or is moved away)",
          true};
    } else {
      forecast.meeting = Meeting::kRead;
      forecast.prediction = PredictDisposal(paths, forecast.facts, entry.name,
                                            inbound_locked, &foreseen);
    }
    forecasts.push_back(forecast);
  }
  EndDirectorySearch(search);
  return forecasts;
}

void ReportTickets(Report* report, const RunPaths& paths) {
  Line(report, "Tickets, in the order a run meets them:");
  const std::vector<TicketForecast> forecasts = ForeseeRun(paths);
  if (forecasts.empty()) Line(report, "  none");
  for (const TicketForecast& forecast : forecasts) {
    Line(report, "  " + Shown(forecast.ticket_name));
    if (forecast.meeting == Meeting::kRead) {
      const TicketFacts& facts = forecast.facts;
      std::string facts_line = "    area ";
      facts_line += facts.has_area ? "\"" + Shown(facts.area_name) + "\""
                                   : std::string("(no line)");
      facts_line += ", file ";
      facts_line += facts.has_file ? "\"" + Shown(facts.file_name) + "\""
                                   : std::string("(no line)");
      Line(report, facts_line);
    }
    const Prediction& prediction = forecast.prediction;
    if (prediction.needs_sysop) ++report->needs_sysop;
    Line(report, std::string("    ") + (prediction.needs_sysop ? "! " : "") +
                     prediction.category + ": " + prediction.why);
  }
}
