// KOB_tic-check --run: the setup's findings first, then the trace program
// beside the companion does the run and writes its lines; with a log, only
// what needs the sysop reaches standard output, once a day.
#include "check/run_trace.h"

#include <algorithm>
#include <string>
#include <vector>

#include "check/report_parts.h"
#include "platform/check_platform.h"
#include "platform/platform.h"

namespace {

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

bool StartsWith(const std::string& text, const char* head) {
  return text.rfind(head, 0) == 0;
}

// A line without its date: the condition it tells.
std::string Undated(const std::string& line) {
  const size_t blank = line.find(' ');
  return blank == std::string::npos ? line : line.substr(blank + 1);
}

// Writes to standard output the lines among `lines` that need the sysop and
// were not told today, as FILE.alerted beside the log keeps them (the day,
// then each condition told, one a line), and after them the summary.
void AlertOncePerDay(const std::string& log, const std::string& lines,
                     int status) {
  const std::string alerted_path = log + ".alerted";
  const std::string today = LocalTimeNow().substr(0, 10);
  std::vector<std::string> told;
  const TextFile alerted = LookAtTextFile(alerted_path);
  if (alerted.kind == TextFileKind::kPlainFile) {
    const std::vector<std::string> kept = LinesOf(alerted.text);
    if (!kept.empty() && kept.front() == today)
      told.assign(kept.begin() + 1, kept.end());
  }
  std::string alerts;
  std::string summary;
  for (const std::string& line : LinesOf(lines)) {
    const std::string condition = Undated(line);
    if (StartsWith(condition, "ended status ")) summary = line;
    const bool needs_sysop =
        StartsWith(condition, "! ") ||
        (status != 0 && (StartsWith(condition, "stopped ") ||
                         StartsWith(condition, "not-started ")));
    if (!needs_sysop ||
        std::find(told.begin(), told.end(), condition) != told.end())
      continue;
    told.push_back(condition);
    alerts += line + kCheckLineEnd;
  }
  if (alerts.empty()) return;
  if (!summary.empty()) alerts += summary + kCheckLineEnd;
  int error;
  WriteStandardOutput(alerts, &error);
  std::string kept = today + kCheckLineEnd;
  for (const std::string& condition : told) kept += condition + kCheckLineEnd;
  WriteToFile(alerted_path, kept, FileWrite::kReplace, &error);
}

}  // namespace

int TraceRun(const TraceRequest& request) {
  const std::string now = LocalTimeNow();
  std::string own;  // the companion's own lines
  for (const std::string& problem : request.setup_problems)
    own += now + " ! setup " + problem + kCheckLineEnd;
  bool marked = !request.setup_problems.empty();
  bool to_log = !request.log.empty();
  int error = 0;
  if (to_log && !WriteToFile(request.log, own, FileWrite::kAppend, &error)) {
    // Lines that reach no log must not be lost: all go to standard output.
    own = now + " ! setup the log " + Quoted(request.log) +
          " cannot be written: " + SystemErrorText(error) +
          "; the lines go to standard output" + kCheckLineEnd + own;
    to_log = false;
    marked = true;
  }
  if (!to_log) WriteStandardOutput(own, &error);

  const std::string program = TraceProgramPath();
  std::vector<std::string> args;
  if (request.retry == RetryBad::kFirst) args.push_back("--retry-bad");
  // With a log, the trace program's lines that may need the sysop.
  KeptLines traced;
  traced.heads = {"! ", "stopped ", "ended status "};
  int status = 1;
  bool started = false;
  std::string not_run;  // why nothing was run
  if (!request.unsafe_inbound.empty()) {
    not_run = now + " ! held no run was made: " + request.unsafe_inbound +
              "; --unsafe-inbound makes it all the same" + kCheckLineEnd;
    marked = true;
  } else if (to_log) {
    bool log_failed = false;
    started = RunWithOutputAppended(program, args, request.log, &traced,
                                    &status, &log_failed, &error);
    if (!started && log_failed) {
      not_run = LocalTimeNow() + " not-started " + Quoted(program) +
                ": the log " + Quoted(request.log) +
                " cannot be written: " + SystemErrorText(error) +
                "; nothing was run" + kCheckLineEnd;
    }
  } else {
    started = RunWithOwnOutput(program, args, &status, &error);
  }
  if (!started && not_run.empty()) {
    not_run = LocalTimeNow() + " not-started " + Quoted(program) + ": " +
              SystemErrorText(error) + "; nothing was run" + kCheckLineEnd;
  }
  if (!not_run.empty()) {
    if (to_log) WriteToFile(request.log, not_run, FileWrite::kAppend, &error);
    if (!to_log) WriteStandardOutput(not_run, &error);
    own += not_run;
  }

  int ended = status;
  if (!started)
    ended = request.unsafe_inbound.empty() ? kNothingRun : kNeedsTheSysop;
  else if (status == 0 || status == kNeedsTheSysop)
    ended = status == kNeedsTheSysop || marked ? kNeedsTheSysop : 0;
  if (to_log) AlertOncePerDay(request.log, own + traced.kept, ended);
  return ended;
}
