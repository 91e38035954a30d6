// What a run would do with each ticket it meets.
#include "check/disposal_foresight.h"
#include "check/report_parts.h"
#include "platform/check_platform.h"
#include "platform/name_case.h"
#include "platform/platform.h"
#include "run/run_driver.h"
#include "run/run_failure.h"
#include "ticket/disposal_calls.h"
#include "ticket/ticket_disposal.h"
#include "ticket/ticket_reader.h"

namespace {

// Waits for the next run, after the sysop has done something.
Prediction Waits(const std::string& why) {
  return {.category = Foreseen::kWaits, .why = why, .needs_sysop = true};
}

// A run stopped between filing a file and deleting its ticket leaves the
// ticket, whose file is then missing from the inbound and safe in its area.
std::string FiledAlready(DisposalRun* run, const Disposal& done,
                         const RunPaths& paths, const TicketFacts& facts) {
  if (done.decision.reason != Reason::kFileMissing) return "";
  const std::string destination = DestinationPath(paths, facts);
  const PathKind filed = DisposalKindAt(run, destination);
  if (filed != PathKind::kWritableFile && filed != PathKind::kReadOnlyFile)
    return "";
  return ", though a file of that name stands in its area at " +
         Shown(destination) +
         " (a run stopped before it deleted the ticket leaves it so)";
}

// A ticket set aside because its file is missing may still be filed once
// the file comes; any other can never be filed as it is.
bool NeverFiled(Reason reason) { return reason != Reason::kFileMissing; }

// A ticket set aside, or that waits because it cannot be.
Prediction SetAsideWorded(DisposalRun* run, const Disposal& done,
                          const RunPaths& paths, const TicketFacts& facts,
                          const std::string& ticket,
                          const std::string& failed_why) {
  const Reason reason = done.decision.reason;
  const std::string why = SetAsideWhy(reason, done.source, facts, ticket);
  if (done.failed == Step::kNone) {
    // A name longer than the system takes names no file that could come.
    const bool too_long =
        reason == Reason::kFileMissing &&
        DirectoryNameRefusal(done.source) == NameRefusal::kTooLong;
    return {.category = Foreseen::kSetAside,
            .why = why +
                   (too_long ? ", and its name is longer than the system "
                               "takes: it can never be filed"
                             : FiledAlready(run, done, paths, facts)) +
                   "; it becomes " + Shown(done.bad_ticket),
            .needs_sysop = too_long || NeverFiled(reason)};
  }
  if (done.moved.result == OperationResult::kDestinationTaken)
    return Waits(why + ", but " + Shown(done.bad_ticket) +
                 " is taken, so it keeps its name: move that one away");
  return Waits(why + ", but it cannot become " + Shown(done.bad_ticket) + ": " +
               failed_why);
}

// Whether the ticket stays for a later run: the decision is to wait, or the
// move (or settling a destination found taken) fails.
bool EndsWaiting(const Disposal& done) {
  return (done.decision.action == Action::kWait &&
          done.failed == Step::kNone) ||
         done.failed == Step::kMove || done.failed == Step::kSettleTaken;
}

Prediction WaitsWorded(const Disposal& done, const ForeseenFailure& failure,
                       const std::string& failed_why) {
  const Decision& decision = done.decision;
  if (done.failed == Step::kNone) {
    // Nothing looked at beyond the area, or the file is there and the area
    // cannot take it: the wait is the area's.
    const bool at_area =
        done.source.empty() || decision.reason == Reason::kAreaNotADirectory;
    return Waits(
        WaitWhy(decision.reason, at_area ? done.area_directory : done.source));
  }
  if (done.failed == Step::kSettleTaken && decision.action == Action::kWait)
    return {.category = Foreseen::kWaits,
            .why = WaitWhy(decision.reason, done.destination),
            .needs_sysop = decision.reason != Reason::kMoveFailed};
  return {.category = Foreseen::kWaits,
          .why = failed_why,
          .needs_sysop = failure.needs_sysop};
}

// How a file moved into its area gets there, in words, with the names found
// in another case as the run finds them.
std::string HowMoved(DisposalRun* run, const Disposal& done,
                     const RunPaths& paths, const TicketFacts& facts) {
  const std::string source_name = DisposalSpellingAt(run, done.source);
  const std::string as_from = source_name == facts.file_name
                                  ? std::string()
                                  : "as \"" + Shown(facts.file_name) +
                                        "\" from \"" + Shown(source_name) +
                                        "\", ";
  if (done.decision.action == Action::kReplace)
    return as_from +
           (DisposalSpellingAt(run, done.destination) != facts.file_name
                ? "replaces the older copy in another case, "
                : "replaces the older copy, ") +
           Shown(done.destination);
  const std::string ticket_area = AreaDirectory(paths, facts);
  const std::string area_name = DisposalSpellingAt(run, done.area_directory);
  const bool area_in_other_case =
      done.area_directory.size() > paths.file_echo.size() &&
      area_name != ticket_area.substr(DirectoryOfPath(ticket_area).size());
  return as_from +
         (done.area.action == Action::kMakeArea ? "into a new area, "
          : area_in_other_case
              ? "into the existing area \"" + Shown(area_name) + "\", "
              : "into an existing area, ") +
         Shown(done.destination);
}

// A ticket whose file is filed, or found filed already.
Prediction FiledWorded(DisposalRun* run, const Disposal& done,
                       const RunPaths& paths, const TicketFacts& facts,
                       const std::string& failed_why) {
  std::string how;
  if (done.decision.action == Action::kDropSecondName)
    how = "already in place at " + Shown(done.destination) +
          "; the ticket is deleted";
  else if (done.decision.action == Action::kDropCopiedSource)
    how = "already filed at " + Shown(done.destination) +
          ": a run stopped after copying it there and before removing " +
          Shown(done.source) + ", which goes now with the ticket";
  else
    how = HowMoved(run, done, paths, facts);
  if (done.failed == Step::kDeleteTicket)
    return {.category = Foreseen::kFiled,
            .why = how + ", but the ticket stays: " + failed_why,
            .needs_sysop = true};
  return {.category = Foreseen::kFiled, .why = how};
}

// What the disposal the run will take comes to, in words.
Prediction Worded(DisposalRun* run, const Disposal& done, const RunPaths& paths,
                  const TicketFacts& facts, const std::string& ticket,
                  const ForeseenFailure& failure) {
  const std::string failed_why =
      failure.why.empty() ? "the system refuses it" : failure.why;
  if (failure.past_noted_entries)
    return {.category = Foreseen::kCannotTell,
            .why = "an earlier ticket of the run files " +
                   Shown(done.destination) +
                   ", a name that differs only in case, past the " +
                   std::to_string(kMostNewEntriesNoted) +
                   " entries a run notes as its own: the run may take it "
                   "as this file's (and set the ticket aside) or file this "
                   "one beside it",
            .needs_sysop = true};
  if (done.decision.action == Action::kSetAside)
    return SetAsideWorded(run, done, paths, facts, ticket, failed_why);
  // The check could not look at what a step needs: it may come off or not.
  if (failure.cannot_tell && done.failed != Step::kNone)
    return {.category = Foreseen::kCannotTell,
            .why = failure.why,
            .needs_sysop = true};
  if (EndsWaiting(done)) return WaitsWorded(done, failure, failed_why);
  return FiledWorded(run, done, paths, facts, failed_why);
}

}  // namespace

namespace {

// An earlier ticket of the run may have moved this one away (as its data
// file, or set aside under another name): the run meets the name all the
// same, and finds no file.
bool ReadForeseenTicket(const DisposalRun* run, const std::string& path,
                        TicketForecast* forecast) {
  const std::string on_disk = WhereNowOnDisk(run, path);
  if (on_disk.empty()) {
    forecast->read_error = NoSuchFileError();
    return false;
  }
  if (!ReadTicketFacts(run->platform, on_disk, &forecast->facts,
                       &forecast->read_error))
    return false;
  int ignored;
  ReadTicketClaims(run->platform, on_disk, &forecast->claims, &ignored);
  return true;
}

}  // namespace

std::string ForeseenWords(Foreseen foreseen) {
  switch (foreseen) {
    case Foreseen::kFiled:
      return "filed";
    case Foreseen::kSetAside:
      return "set aside";
    case Foreseen::kWaits:
      return "waits";
    case Foreseen::kStopsTheRun:
      return "stops the run";
    case Foreseen::kNotReached:
      return "not reached";
    case Foreseen::kPassedOver:
      return "passed over";
    case Foreseen::kCannotTell:
      break;
  }
  return "cannot tell";
}

std::vector<TicketForecast> ForeseeRun(PlatformRun* platform,
                                       const RunPaths& paths) {
  std::vector<TicketForecast> forecasts;
  DirectorySearch* search =
      StartDirectorySearch(platform, paths.inbound + "*.tic");
  if (search == nullptr) return forecasts;
  DisposalRun run;
  run.platform = platform;
  std::string stopped_at;
  SearchEntry entry;
  while (NextSearchEntry(search, &entry)) {
    TicketForecast forecast;
    forecast.ticket_name = entry.name;
    if (!PassesAttributeTest(entry.attributes)) {
      forecast.meeting = Meeting::kPassedOver;
      forecast.prediction = {
          .category = Foreseen::kPassedOver,
          .why =
              "a run handles only plain files and directories "
              "without further attributes"};
    } else if (!stopped_at.empty()) {
      forecast.meeting = Meeting::kNotReached;
      forecast.prediction = {.category = Foreseen::kNotReached,
                             .why = "the run stops at " + Shown(stopped_at)};
    } else if (!ReadForeseenTicket(&run, paths.inbound + entry.name,
                                   &forecast)) {
      stopped_at = entry.name;
      forecast.meeting = Meeting::kStopsTheRun;
      const std::string why =
          WhyNotReadable(paths.inbound + entry.name, forecast.read_error);
      forecast.prediction = {
          .category = Foreseen::kStopsTheRun,
          .why = "reading " + Shown(paths.inbound + entry.name) + " fails" +
                 (why.empty() ? "" : " because " + why) +
                 ", and KOB_tic reports \"" +
                 IoErrorMessage(forecast.read_error) +
                 ".\" with status 1; this ticket and those after it stay until "
                 "it can be read (or is moved away)",
          .needs_sysop = true};
    } else {
      forecast.meeting = Meeting::kRead;
      forecast.disposal =
          DisposeTicket(&run, paths, forecast.facts, entry.name);
      forecast.prediction =
          Worded(&run, forecast.disposal, paths, forecast.facts,
                 paths.inbound + entry.name, TakeForeseenFailure(&run));
      if (forecast.prediction.category == Foreseen::kFiled) {
        const Disposal& done = forecast.disposal;
        forecast.file_ends_at = done.destination;
        // The file to be filed is, before the run, where it was delivered.
        forecast.differs =
            ClaimsDiffer(run.platform, WhereNowOnDisk(&run, done.destination),
                         "the file in the inbound", done.source,
                         forecast.claims, NameQuoting::kShown);
      }
    }
    forecasts.push_back(forecast);
  }
  EndDirectorySearch(search);
  // A ticket that waits for what a later ticket of the same run makes (the
  // parent of its area) is taken by the next run: it needs no one. The next
  // run is foreseen from where this one leaves things, in the same order.
  for (TicketForecast& forecast : forecasts) {
    if (forecast.meeting != Meeting::kRead ||
        forecast.prediction.category != Foreseen::kWaits ||
        !forecast.prediction.needs_sysop)
      continue;
    TakeForeseenFailure(&run);
    const Disposal next =
        DisposeTicket(&run, paths, forecast.facts, forecast.ticket_name);
    TakeForeseenFailure(&run);
    if (next.failed != Step::kNone || next.decision.action == Action::kWait)
      continue;
    forecast.prediction.needs_sysop = false;
    forecast.prediction.why +=
        "; what this run does meanwhile lets the next run take it";
  }
  return forecasts;
}

void ReportTickets(Report* report, PlatformRun* platform,
                   const RunPaths& paths) {
  Line(report, "Tickets, in the order a run meets them:");
  const std::vector<TicketForecast> forecasts = ForeseeRun(platform, paths);
  if (forecasts.empty()) Line(report, "  none");
  for (const TicketForecast& forecast : forecasts) {
    Line(report, "  " + Shown(forecast.ticket_name));
    if (forecast.meeting == Meeting::kRead) {
      const TicketFacts& facts = forecast.facts;
      std::string facts_line = "    area ";
      facts_line += QuotedLine(facts.has_area, facts.area_name);
      facts_line += ", file ";
      facts_line += QuotedLine(facts.has_file, facts.file_name);
      Line(report, facts_line);
    }
    const Prediction& prediction = forecast.prediction;
    if (prediction.needs_sysop) ++report->needs_sysop;
    Line(report, std::string("    ") + (prediction.needs_sysop ? "! " : "") +
                     ForeseenWords(prediction.category) + ": " +
                     prediction.why);
    if (!forecast.differs.empty()) {
      ++report->needs_sysop;
      Line(report, "    ! differs: " + forecast.differs);
    }
  }
}
