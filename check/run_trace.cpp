// KOB_tic-check --run: what stood before, the run, and what each ticket's
// outcome was, as it stands afterwards. Nothing is held across the run (no
// lock, no open file, no lease), so it runs as it would alone.
#include "check/run_trace.h"

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "check/report_parts.h"
#include "platform/check_platform.h"
#include "platform/platform.h"
#include "run/run_failure.h"
#include "run/run_paths.h"
#include "ticket/ticket_disposal.h"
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
  int error;
  WriteStandardOutput(trace->pending, &error);
  trace->pending.clear();
}

void TraceLine(Trace* trace, const std::string& text) {
  trace->pending += LocalTimeNow() + " " + text + kCheckLineEnd;
  if (trace->pending.size() >= kWrittenAtOnce) Flush(trace);
}

bool EndsInBad(const std::string& name) {
  if (name.size() < 4) return false;
  std::string ending = name.substr(name.size() - 4);
  for (char& c : ending) c = static_cast<char>(std::tolower(c));
  return ending == ".bad";
}

std::string Quoted(bool has_line, const std::string& value) {
  if (!has_line) return "(no line)";
  std::string quoted = "\"";
  quoted += Shown(value);
  quoted += '"';
  return quoted;
}

std::string FactsPart(const TicketFacts& facts) {
  std::string part = "file ";
  part += Quoted(facts.has_file, facts.file_name);
  part += ", area ";
  part += Quoted(facts.has_area, facts.area_name);
  return part;
}

// Why a ticket is set aside, from the same decisions the run takes.
Decision SetAsideDecision(const RunPaths& paths, const TicketFacts& facts) {
  Decision decision = JudgeFacts(facts);
  if (decision.action == Action::kGoOn) decision = JudgeFileName(facts);
  if (decision.action == Action::kGoOn)
    decision = JudgeSource(KindAt(paths.inbound + facts.file_name));
  return decision;
}

// Renames back each .bad ticket whose file has arrived, never onto a
// ticket, as KOB_tic-check --retry-bad does.
int RenameBackArrived(const RunPaths& paths, Trace* trace) {
  DirectorySearch* search = StartDirectorySearch(paths.inbound + "*.bad");
  if (search == nullptr) return 0;
  int renamed = 0;
  SearchEntry entry;
  while (NextSearchEntry(search, &entry)) {
    if ((entry.attributes & kDirectoryAttribute) != 0 || !EndsInBad(entry.name))
      continue;
    const std::string bad = paths.inbound + entry.name;
    TicketFacts facts;
    int error;
    if (!ReadTicketFacts(bad, &facts, &error) ||
        SetAsideDecision(paths, facts).action != Action::kMove)
      continue;
    const std::string ticket =
        entry.name.substr(0, entry.name.size() - 4) + ".tic";
    std::string line = Shown(entry.name) + ": " + FactsPart(facts) + ": ";
    switch (MoveFileNoReplace(bad, paths.inbound + ticket)) {
      case MoveResult::kMoved:
        ++renamed;
        line += "renamed back to " + Shown(ticket) + ": its file has arrived";
        break;
      case MoveResult::kDestinationTaken:
        line += "its file has arrived, but " + Shown(ticket) +
                " is taken: left as it is";
        break;
      case MoveResult::kFailed:
        line += "its file has arrived, but renaming it to " + Shown(ticket) +
                " failed";
        break;
    }
    TraceLine(trace, line);
  }
  EndDirectorySearch(search);
  return renamed;
}

// What stood before the run at a read ticket's destination and bad name.
struct StoodBefore {
  PathKind destination = PathKind::kNothing;
  Probe same_file = Probe::kNo;  // the data file itself stood there
  Probe bad_taken = Probe::kNo;
};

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

  const std::vector<TicketForecast> forecasts = ForeseeRun(paths);
  std::vector<StoodBefore> before(forecasts.size());
  for (size_t i = 0; i < forecasts.size(); ++i) {
    const TicketForecast& forecast = forecasts[i];
    if (forecast.meeting != Meeting::kRead) continue;
    const std::string destination = DestinationPath(paths, forecast.facts);
    before[i].destination = KindAt(destination);
    if (before[i].destination != PathKind::kNothing)
      before[i].same_file =
          IsSameFile(paths.inbound + forecast.facts.file_name, destination);
    before[i].bad_taken =
        NameTaken(paths.inbound + BadTicketName(forecast.ticket_name));
  }
  Flush(&trace);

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

  // The ticket that stopped the run: the first still there that cannot be
  // read now, or else the one foreseen to stop it.
  const bool stopped = output.rfind("Exception ", 0) == 0;
  size_t stopper = forecasts.size();
  int stop_error = 0;
  for (size_t i = 0; stopped && i < forecasts.size(); ++i) {
    const std::string ticket = paths.inbound + forecasts[i].ticket_name;
    if (forecasts[i].meeting == Meeting::kPassedOver ||
        NameTaken(ticket) == Probe::kNo)
      continue;
    TicketFacts facts;
    if (!ReadTicketFacts(ticket, &facts, &stop_error)) {
      stopper = i;
      break;
    }
  }
  for (size_t i = 0;
       stopped && stopper == forecasts.size() && i < forecasts.size(); ++i) {
    if (forecasts[i].meeting == Meeting::kStopsTheRun &&
        NameTaken(paths.inbound + forecasts[i].ticket_name) != Probe::kNo) {
      stopper = i;
      stop_error = forecasts[i].read_error;
    }
  }

  // Looked up only where a ticket stays that was not foreseen to wait.
  std::map<std::string, Prediction> now;
  bool looked_now = false;

  int counts[kOutcomes] = {};
  for (size_t i = 0; i < forecasts.size(); ++i) {
    const TicketForecast& forecast = forecasts[i];
    const bool read = forecast.meeting == Meeting::kRead;
    const std::string ticket = paths.inbound + forecast.ticket_name;
    const bool stays = NameTaken(ticket) != Probe::kNo;
    // A ticket after one that stopped the run is named by what it says now.
    TicketFacts facts_now;
    int error_now;
    const bool read_now = !read && stays && i != stopper &&
                          forecast.meeting != Meeting::kPassedOver &&
                          ReadTicketFacts(ticket, &facts_now, &error_now);
    std::string line = Shown(forecast.ticket_name) + ": " +
                       (read       ? FactsPart(forecast.facts)
                        : read_now ? FactsPart(facts_now)
                                   : "not read") +
                       ": ";
    Outcome outcome;
    if (stays) {
      if (forecast.meeting == Meeting::kPassedOver) {
        outcome = kPassedOver;
        line += "passed over: " + forecast.prediction.why;
      } else if (i == stopper) {
        outcome = kStopped;
        line += "stopped the run: KOB_tic reported \"" +
                Shown(ReportedMessage(output)) + "\"; reading " +
                Shown(ticket) + " fails: " + UnreadableWhy(ticket, stop_error);
      } else if (i > stopper) {
        outcome = kNotReached;
        line += "not reached: the run stopped at " +
                Shown(forecasts[stopper].ticket_name);
      } else {
        outcome = kWaits;
        if (forecast.prediction.category == "waits") {
          line += "waits: " + forecast.prediction.why;
        } else {
          if (!looked_now) {
            for (const TicketForecast& later : ForeseeRun(paths))
              now[later.ticket_name] = later.prediction;
            looked_now = true;
          }
          const auto found = now.find(forecast.ticket_name);
          line += "waits: the run left it in place";
          if (found != now.end())
            line += found->second.category == "waits"
                        ? ": " + found->second.why
                        : "; a run now: " + found->second.category + ": " +
                              found->second.why;
        }
      }
    } else if (!read) {
      outcome = kGone;
      line +=
          "gone: handled by the run, but it could not be read before, so "
          "where its file went is not known";
    } else if (before[i].bad_taken == Probe::kNo &&
               NameTaken(paths.inbound + BadTicketName(forecast.ticket_name)) ==
                   Probe::kYes) {
      outcome = kSetAside;
      const Decision why = SetAsideDecision(paths, forecast.facts);
      line += "set aside as " + Shown(BadTicketName(forecast.ticket_name)) +
              ": " +
              (why.action == Action::kSetAside
                   ? SetAsideWhy(why.reason,
                                 paths.inbound + forecast.facts.file_name,
                                 forecast.facts)
                   : "its file was not there when the run looked");
    } else {
      const std::string destination = DestinationPath(paths, forecast.facts);
      if (!IsFile(KindAt(destination))) {
        outcome = kGone;
        line += "gone, but neither filed into " + Shown(destination) +
                " nor set aside: another program took it";
      } else if (before[i].destination == PathKind::kNothing) {
        outcome = kFiled;
        line += "filed into " + Shown(destination);
      } else if (before[i].same_file == Probe::kYes) {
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
                     ": " + std::to_string(forecasts.size()) +
                     (forecasts.size() == 1 ? " ticket: " : " tickets: ");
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
