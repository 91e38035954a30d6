// KOB_tic-check --run: what stood before, the run, and what each ticket's
// outcome was, as it stands afterwards. Nothing is held across the run (no
// lock, no open file, no lease), so it runs as it would alone.
#include "check/run_trace.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include "check/report_parts.h"
#include "platform/check_platform.h"
#include "platform/name_case.h"
#include "platform/platform.h"
#include "run/run_driver.h"
#include "run/run_failure.h"
#include "run/run_paths.h"
#include "ticket/ticket_disposal.h"
#include "ticket/ticket_names.h"
#include "ticket/ticket_reader.h"

namespace {

// Of the run's output, enough for an "ok" or an error report.
constexpr size_t kKeptOutput = 4096;
// The lines go out in pieces of this size, so that a long trace is not held.
constexpr size_t kWrittenAtOnce = 64 * 1024;

struct Trace {
  std::string pending;
};

void Flush(Trace* trace) {
  if (trace->pending.empty()) return;
  int error;
  WriteStandardOutput(trace->pending, &error);
  trace->pending.clear();
}

void TraceLine(Trace* trace, const std::string& text) {
  trace->pending += LocalTimeNow() + " " + text + kCheckLineEnd;
  if (trace->pending.size() >= kWrittenAtOnce) Flush(trace);
}

std::string FactsPart(const TicketFacts& facts) {
  std::string part = "file ";
  part += QuotedLine(facts.has_file, facts.file_name);
  part += ", area ";
  part += QuotedLine(facts.has_area, facts.area_name);
  return part;
}

// Why a ticket is set aside, from the run's decisions on its lines and on
// its file as the exact name finds it.
Decision SetAsideDecision(const RunPaths& paths, const TicketFacts& facts) {
  Decision decision = JudgeFacts(facts);
  if (decision.action == Action::kGoOn) decision = JudgeFileName(facts);
  if (decision.action == Action::kGoOn)
    decision = JudgeSource(KindAt(paths.inbound + facts.file_name));
  return decision;
}

// Renames back each .bad ticket whose file has arrived, never onto a
// ticket, as KOB_tic-check --retry-bad does, but without the lock, which the
// run started next takes.
int RenameBackArrived(const RunPaths& paths, Trace* trace) {
  int renamed = 0;
  for (const BadTicket& bad :
       WalkBadTickets(paths, RenameBack::kBeforeOurRun)) {
    const std::string ticket = Shown(bad.ticket_name);
    std::string line = Shown(bad.name) + ": " + FactsPart(bad.facts) + ": ";
    switch (bad.state) {
      case BadTicketState::kUnreadable:
      case BadTicketState::kCannotBeFiled:
      case BadTicketState::kArrived:
        continue;
      case BadTicketState::kOtherCaseInArea:
        line += "its file has arrived, but the area holds " +
                Shown(bad.other_case) +
                ", which differs only in case: left as it is";
        break;
      case BadTicketState::kNamedByAnotherTicket:
        line += "its file has arrived, but " + Shown(bad.other_ticket) +
                " names the same file: left as it is";
        break;
      case BadTicketState::kAnotherTicketUnreadable:
        line += "its file has arrived, but " + Shown(bad.other_ticket) +
                " cannot be read and may name the same file: left as it is";
        break;
      case BadTicketState::kRenamedBack:
        ++renamed;
        line += "renamed back to " + ticket + ": its file has arrived";
        break;
      case BadTicketState::kTicketNameTaken:
        line +=
            "its file has arrived, but " + ticket + " is taken: left as it is";
        break;
      case BadTicketState::kRenameFailed:
        line +=
            "its file has arrived, but renaming it to " + ticket + " failed";
        break;
    }
    TraceLine(trace, line);
  }
  return renamed;
}

// A ticket as it stood before the run.
struct SeenBefore {
  std::string ticket_name;
  bool passes = true;  // the attribute test
  bool read = false;
  int read_error = 0;
  TicketFacts facts;
  PathKind destination = PathKind::kNothing;
  Probe same_file = Probe::kNo;  // the data file itself stood there
};

// The names a search finds, for what stood before and what stands after
// the run: one search instead of a look at each name.
std::set<std::string> NamesFound(const std::string& pattern) {
  std::set<std::string> names;
  DirectorySearch* search = StartDirectorySearch(pattern);
  if (search == nullptr) return names;
  SearchEntry entry;
  while (NextSearchEntry(search, &entry)) names.insert(entry.name);
  EndDirectorySearch(search);
  return names;
}

// Each ticket the run will meet, in the order the run meets it, read as the
// run reads it.
std::vector<SeenBefore> LookBefore(const RunPaths& paths) {
  std::vector<SeenBefore> tickets;
  DirectorySearch* search = StartDirectorySearch(paths.inbound + "*.tic");
  if (search == nullptr) return tickets;
  SearchEntry entry;
  while (NextSearchEntry(search, &entry)) {
    SeenBefore seen;
    seen.ticket_name = entry.name;
    seen.passes = PassesAttributeTest(entry.attributes);
    if (seen.passes)
      seen.read = ReadTicketFacts(paths.inbound + entry.name, &seen.facts,
                                  &seen.read_error);
    if (seen.read) {
      const std::string destination = DestinationPath(paths, seen.facts);
      seen.destination = KindAt(destination);
      if (seen.destination != PathKind::kNothing)
        seen.same_file =
            IsSameFile(paths.inbound + seen.facts.file_name, destination);
    }
    tickets.push_back(std::move(seen));
  }
  EndDirectorySearch(search);
  return tickets;
}

enum Outcome {
  kFiled,
  kReplaced,
  kSetAside,
  kWaits,
  kStopped,
  kNotReached,
  kPassedOver,
  kGone,
  kOutcomes,
};
const char* const kCounted[kOutcomes] = {
    "filed",           "replaced an older copy",
    "set aside",       "waits",
    "stopped the run", "not reached",
    "passed over",     "gone"};

bool IsFile(PathKind kind) {
  return kind == PathKind::kWritableFile || kind == PathKind::kReadOnlyFile;
}

// Why the run could not read a ticket, as far as can be seen now.
std::string UnreadableWhy(const std::string& path, int error) {
  const PathKind kind = KindAt(path);
  if (kind == PathKind::kDirectory) return "it is a directory";
  if (kind == PathKind::kNothing) return "it was gone when the run came to it";
  const ReportedError reported = ReportedErrorNumber(error);
  if (reported.is_windows_number && reported.number == kWindowsSharingViolation)
    return "another program has it open for writing";
  if (reported.is_windows_number && reported.number == kWindowsAccessDenied) {
    const std::string owner = OwnerOf(path);
    return "the run's user may not read it" +
           (owner.empty() ? std::string() : " (owner " + owner + ")");
  }
  return SystemErrorText(error);
}

// The error report's message: its second line.
std::string ReportedMessage(const std::string& output) {
  const size_t start = output.find('\n');
  if (start == std::string::npos) return "";
  const std::string rest = output.substr(start + 1);
  return rest.substr(0, rest.find_first_of("\r\n"));
}

// The run's output on one line: "ok\r\n" is "ok".
std::string OneLine(const std::string& output) {
  std::string line;
  for (const char c : output) {
    if (c == '\r') continue;
    line += c == '\n' ? ' ' : c;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line.empty() ? "nothing" : Shown(line);
}

}  // namespace

int TraceRun(RetryBad retry) {
  const RunPaths paths = ReadRunPaths();
  Trace trace;
  const int renamed_back =
      retry == RetryBad::kFirst ? RenameBackArrived(paths, &trace) : 0;
  Flush(&trace);
  const std::set<std::string> bad_before = NamesFound(paths.inbound + "*.bad");
  const std::vector<SeenBefore> tickets = LookBefore(paths);

  const std::string program = RunProgramBeside();
  std::string output;
  int status = 1;
  int error = 0;
  if (!RunCollectingOutput(program, kKeptOutput, &output, &status, &error)) {
    TraceLine(&trace, "KOB_tic could not be started: " + Shown(program) + ": " +
                          SystemErrorText(error) + "; the run did nothing");
    Flush(&trace);
    return 1;
  }
  // What this process listed before the run is out of date now.
  ForgetListings();
  const std::set<std::string> tickets_after =
      NamesFound(paths.inbound + "*.tic");
  const std::set<std::string> bad_after = NamesFound(paths.inbound + "*.bad");
  const auto stays = [&](const SeenBefore& seen) {
    return tickets_after.count(seen.ticket_name) != 0;
  };

  // The ticket that stopped the run: the first still there that cannot be
  // read now, or else the first that could not be read before.
  const bool stopped = output.rfind("Exception ", 0) == 0;
  size_t stopper = tickets.size();
  int stop_error = 0;
  for (size_t i = 0; stopped && i < tickets.size(); ++i) {
    if (!tickets[i].passes || !stays(tickets[i])) continue;
    TicketFacts facts;
    if (!ReadTicketFacts(paths.inbound + tickets[i].ticket_name, &facts,
                         &stop_error)) {
      stopper = i;
      break;
    }
  }
  for (size_t i = 0; stopped && stopper == tickets.size() && i < tickets.size();
       ++i) {
    if (tickets[i].passes && !tickets[i].read && stays(tickets[i])) {
      stopper = i;
      stop_error = tickets[i].read_error;
    }
  }

  // Why a ticket waits: what a run would do now, looked up only when one
  // does.
  std::map<std::string, Prediction> now;
  bool looked_now = false;

  int counts[kOutcomes] = {};
  for (size_t i = 0; i < tickets.size(); ++i) {
    const SeenBefore& seen = tickets[i];
    const std::string ticket = paths.inbound + seen.ticket_name;
    const std::string bad_name = BadTicketName(seen.ticket_name);
    std::string line = Shown(seen.ticket_name) + ": " +
                       (seen.read && i != stopper ? FactsPart(seen.facts)
                                                  : std::string("not read")) +
                       ": ";
    Outcome outcome;
    if (!seen.passes && stays(seen)) {
      outcome = kPassedOver;
      line +=
          "passed over: a run handles only plain files and directories "
          "without further attributes";
    } else if (i == stopper) {
      outcome = kStopped;
      line += "stopped the run: KOB_tic reported \"" +
              Shown(ReportedMessage(output)) + "\"; reading " + Shown(ticket) +
              " fails: " + UnreadableWhy(ticket, stop_error);
    } else if (stays(seen) && i > stopper) {
      outcome = kNotReached;
      line += "not reached: the run stopped at " +
              Shown(tickets[stopper].ticket_name);
    } else if (stays(seen)) {
      outcome = kWaits;
      if (!looked_now) {
        for (const TicketForecast& forecast : ForeseeRun(paths))
          now[forecast.ticket_name] = forecast.prediction;
        looked_now = true;
      }
      const auto found = now.find(seen.ticket_name);
      if (found == now.end())
        line += "waits: the run left it in place";
      else if (found->second.category == Foreseen::kWaits)
        line += "waits: " + found->second.why;
      else
        line += "waits: the run left it in place; a run now: " +
                ForeseenWords(found->second.category) + ": " +
                found->second.why;
    } else if (!seen.read) {
      outcome = kGone;
      line +=
          "gone: handled by the run, but it could not be read before, so "
          "where its file went is not known";
    } else if (bad_before.count(bad_name) == 0 &&
               bad_after.count(bad_name) != 0) {
      outcome = kSetAside;
      const Decision why = SetAsideDecision(paths, seen.facts);
      line +=
          "set aside as " + Shown(bad_name) + ": " +
          (why.action == Action::kSetAside
               ? SetAsideWhy(why.reason, paths.inbound + seen.facts.file_name,
                             seen.facts)
               : "its file was not there when the run looked");
    } else {
      const std::string destination = DestinationPath(paths, seen.facts);
      if (!IsFile(KindAt(destination))) {
        outcome = kGone;
        line += "gone, but neither filed into " + Shown(destination) +
                " nor set aside: another program took it";
      } else if (seen.destination == PathKind::kNothing) {
        outcome = kFiled;
        line += "filed into " + Shown(destination);
      } else if (seen.same_file == Probe::kYes) {
        outcome = kFiled;
        line += "filed: already in place at " + Shown(destination) +
                ", the ticket is deleted";
      } else {
        outcome = kReplaced;
        line += "replaced the older copy " + Shown(destination);
      }
    }
    ++counts[outcome];
    TraceLine(&trace, line);
  }

  std::string last = "KOB_tic ended with status " + std::to_string(status) +
                     ": " + std::to_string(tickets.size()) +
                     (tickets.size() == 1 ? " ticket: " : " tickets: ");
  for (int outcome = 0; outcome < kOutcomes; ++outcome) {
    if (outcome >= kPassedOver && counts[outcome] == 0) continue;
    last += (outcome == 0 ? "" : ", ") + std::to_string(counts[outcome]) + " " +
            kCounted[outcome];
  }
  if (retry == RetryBad::kFirst)
    last += "; " + std::to_string(renamed_back) + " renamed back first";
  last += "; it printed: " + OneLine(output);
  TraceLine(&trace, last);
  Flush(&trace);
  return status;
}
