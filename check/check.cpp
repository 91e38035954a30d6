/*
 * Turns the command line into one request, then either prints a short text or refusal, foresees a
 * run in a report, or hands over to TraceRun. A Report collects lines and a count of what needs
 * the sysop as the report functions are called in turn, so call order is line order, and the
 * report's exit status follows from that count. The user is settled before the paths used for the
 * report are read, since the identity decides what can be read. One platform run is shared by the
 * .bad walk and the ticket foresight. The --run way gathers setup findings alone and passes them
 * on.
 */
#include "check/check.h"

#include <cstdio>

#include "check/disposal_foresight.h"
#include "check/report_parts.h"
#include "check/run_trace.h"
#include "platform/check_platform.h"
#include "platform/platform.h"
#include "run/run_driver.h"
#include "run/run_failure.h"
#include "run/run_paths.h"
#include "ticket/ticket_disposal.h"
#include "ticket/ticket_reader.h"

#ifndef KOB_TIC_VERSION
#error "KOB_TIC_VERSION names the version"
#endif

namespace {

// Lines end in a bare \n and the configuration's place stands as {binkd-config}; WriteHelp fills
// in both for the platform. The placeholder must stay in the text exactly once, since WriteHelp
// replaces the first it finds and std::string::replace throws when there is none.
const char kHelp[] =
    "Usage: KOB_tic-check [--retry-bad] [--binkd-config FILE]\n"
    "       KOB_tic-check --run [--retry-bad] [--binkd-config FILE]\n"
    "                     [--log FILE] [--unsafe-inbound]\n"
    "       KOB_tic-check --help | --version\n"
    "\n"
    "Says what a run of KOB_tic would do now: which profile it reads and the\n"
    "two paths it names, whether each directory is there and may be written,\n"
    "area directories the current user cannot write into, a mailer\n"
    "configuration that puts unsecure sessions into the inbound or runs no\n"
    "KOB_tic (or cannot write its log), each ticket with its area, file and\n"
    "outcome (filed, set aside, waits for the next run, or stops the run),\n"
    "foreseen by the steps and decisions the run takes, each .bad ticket with\n"
    "why it was set aside and whether its file has arrived, and the data\n"
    "files no ticket names.\n"
    "Lines marked ! need you. Run it as the user that runs KOB_tic; run as\n"
    "root, it takes the identity of the inbound's owner and foresees that\n"
    "user's runs.\n"
    "\n"
    "  --binkd-config FILE  reads binkd's configuration from FILE (and the\n"
    "               files it includes); without it the check reads\n"
    "               {binkd-config}.\n"
    "\n"
    "It changes nothing and takes no lock, so a run never waits for it; but "
    "on\n"
    "Windows a ticket or data file it has open to read cannot be deleted or\n"
    "moved by a run in that moment, and stays for the next run. Except:\n"
    "  --retry-bad  renames each .bad ticket whose file is now in the inbound\n"
    "               back to .tic (never replacing a ticket, and not while\n"
    "               another ticket there names the same file), so that the\n"
    "               next run files it; it waits for a run in progress to end,\n"
    "               and holds off a new run until it is done. With --run the\n"
    "               trace program does so under the run's lock, then runs.\n"
    "  --run        starts the trace program KOB_tic-trace instead, which\n"
    "               makes the run with KOB_tic's own steps (same profile,\n"
    "               the run's lock) and writes one dated line per ticket, its\n"
    "               outcome first: filed, replaced, set-aside (why), waits\n"
    "               (the step that failed and the system's error, or why),\n"
    "               stopped (the report and why the ticket cannot be read),\n"
    "               not-reached, passed-over or taken (by another run or\n"
    "               program); names and paths are quoted. The last line,\n"
    "               \"ended status N\", gives the counts and what KOB_tic\n"
    "               printed. Before them, dated and marked !, what the\n"
    "               check finds in the setup (\"! setup\"); a run that\n"
    "               binkd's unsecure sessions deliver into is not made\n"
    "               (\"! held\"). Exit status: 0 nothing needs you, 1 the\n"
    "               run stopped on a ticket, 3 a line is marked ! (the run\n"
    "               ended or was held), 4 nothing was run.\n"
    "  --log FILE   appends the lines to FILE (made as the current user)\n"
    "               and writes to standard output only what needs you,\n"
    "               each standing condition once a day (kept in\n"
    "               FILE.alerted).\n"
    "  --unsafe-inbound  makes the run even while binkd's unsecure\n"
    "               sessions deliver into the profile's input.\n"
    "\n"
    "Exit status: 0 nothing needs you, 1 something does, 2 usage error.\n";

// As the run reads them; but a profile that is no plain file the run takes
// for none, and the check must not wait on a FIFO there.
RunPaths PathsOfARun() {
  if (LookAtTextFile(ProfileFilePath()).kind == TextFileKind::kNotPlainFile) {
    RunPaths built_in;
    built_in.inbound = kDefaultInboundPath;
    built_in.file_echo = kDefaultFileEchoPath;
    return built_in;
  }
  // Every other kind goes to the run's own reader, so that the check and the run agree on the
  // paths.
  return ReadRunPaths();
}

// What the command line asks for.
enum class Asked { kReport, kTrace, kHelp, kVersion, kUnknownArgument };
// The defaults are those of a command line without arguments: a plain report that changes nothing.
struct CheckArguments {
  Asked asked = Asked::kReport;
  bool retry = false;
  // Empty when the option is not given, and handed on to ReportMailer like that.
  std::string binkd_config;
  std::string log;  // --run: "" for standard output
  bool unsafe_inbound = false;
  std::string unknown;  // kUnknownArgument: the argument
};

// In order: the first of --help, --version or an unknown argument decides
// alone.
CheckArguments ReadArguments(const std::vector<std::string>& args) {
  CheckArguments read;
  bool run = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h" || arg == "/?") {
      read.asked = Asked::kHelp;
      return read;
    }
    if (arg == "--version") {
      read.asked = Asked::kVersion;
      return read;
    }
    if (arg == "--retry-bad") {
      read.retry = true;
    } else if (arg == "--run") {
      // Only noted here, because options may come in any order: "--log F --run" is as good as
      // "--run --log F". What depends on it is settled after the loop.
      run = true;
    } else if (arg == "--binkd-config" && i + 1 < args.size()) {
      // The next argument is taken as the value whatever it looks like, so "--binkd-config --help"
      // names a file called --help. As the last argument, with no value after it, the option fails
      // this test and ends as an unknown argument.
      read.binkd_config = args[++i];
    } else if (arg == "--log" && i + 1 < args.size()) {
      read.log = args[++i];
    } else if (arg == "--unsafe-inbound") {
      read.unsafe_inbound = true;
    } else {
      read.asked = Asked::kUnknownArgument;
      read.unknown = arg;
      return read;
    }
  }
  // --retry-bad does not take part in this choice: it holds for the report and for the traced run
  // alike.
  if (run) read.asked = Asked::kTrace;
  // Options of --run alone.
  if (!run && (!read.log.empty() || read.unsafe_inbound)) {
    // Refused rather than ignored, so that nobody believes a log is being written by a plain
    // check. With both options given, --unsafe-inbound is the one named.
    read.asked = Asked::kUnknownArgument;
    read.unknown = read.unsafe_inbound ? "--unsafe-inbound" : "--log";
  }
  return read;
}

int WriteHelp() {
  std::string help = kHelp;
  const std::string place = "{binkd-config}";
  // Done before the line ends are converted, while the text is still the constant's own.
  help.replace(help.find(place), place.size(), kMailerConfigPlace);
  std::string text;
  // Built character by character, each \n giving way to kCheckLineEnd and the rest copied as it
  // is.
  for (char c : help)
    text += c == '\n' ? std::string(kCheckLineEnd) : std::string(1, c);
  int error;
  WriteStandardOutput(text, &error);
  return 0;
}

int WriteVersion() {
  int error;
  // The two literals are joined at compile time, so KOB_TIC_VERSION has to be defined as a string
  // literal, not as a bare number.
  WriteStandardOutput(
      std::string("KOB_tic-check " KOB_TIC_VERSION) + kCheckLineEnd, &error);
  return 0;
}

int RefuseUnknownArgument(const std::string& arg) {
  // Goes to standard error, which leaves standard output empty for a caller that reads the report
  // from there.
  std::fprintf(stderr,
               "KOB_tic-check: unknown argument \"%s\"; see "
               "KOB_tic-check --help\n",
               Shown(arg).c_str());
  return 2;
}

// The profile, the two directories it names (`paths`, read after the user
// is settled), the areas and the mailer's configuration at `binkd_config`;
// returns binkd's unsecure inbound.
std::string ReportProfileAndDirectories(Report* report, const RunPaths& paths,
                                        const std::string& binkd_config) {
  ReportProfile(report);
  ReportDirectory(report, "Inbound", "input", paths.inbound);
  ReportDirectory(report, "File echo", "output", paths.file_echo);
  ReportAreaDirectories(report, paths);
  // Both callers hand this result to ReportLeftovers, which is why the mailer is looked at before
  // the leftovers.
  return ReportMailer(report, paths, binkd_config);
}

// What a run would do now, and what in the setup needs the sysop.
int WriteReport(const CheckArguments& read) {
  Report report;
  Line(&report, std::string("KOB_tic-check ") + KOB_TIC_VERSION +
                    ": what a run of KOB_tic would do now" +
                    (read.retry ? "" : " (nothing is changed)"));
  // The user first: the superuser takes the identity of the runs' user
  // before anything else is looked at, the profile included.
  ReportUser(&report, PathsOfARun().inbound);
  // Read a second time on purpose: the first reading only told ReportUser which inbound to look
  // at, and under the identity now held the profile may read differently.
  const RunPaths paths = PathsOfARun();
  const std::string unsecure_inbound =
      ReportProfileAndDirectories(&report, paths, read.binkd_config);
  // The .bad walk and the tickets' foresight are one run foreseen: with
  // --retry-bad both go through the inbound the walk locked.
  PlatformRun* const platform = StartPlatformRun();
  // Carries the platform run into WalkBadTickets, which judges each .bad ticket through it and
  // takes its searches and renames from the same platform run.
  DisposalRun looks;  // only looks: nothing is foreseen changed
  looks.platform = platform;
  ReportBadTickets(&report, &looks, paths,
                   read.retry ? RenameBack::kHoldingTheLock : RenameBack::kNo);
  // After the .bad walk, so that a ticket just renamed back to .tic is already in place when the
  // tickets are foreseen.
  ReportTickets(&report, platform, paths);
  // Not earlier: the walk may have given the locked inbound to this platform run, and
  // ReportTickets still works through it.
  EndPlatformRun(platform);
  ReportLeftovers(&report, paths, unsecure_inbound);
  // The verb follows the count: 1 gives "1 thing needs you (marked !).", 3 gives "3 things need
  // you (marked !)."
  Line(&report,
       report.needs_sysop == 0
           ? "Nothing needs you."
           : std::to_string(report.needs_sysop) +
                 (report.needs_sysop == 1 ? " thing needs" : " things need") +
                 " you (marked !).");
  int error;
  WriteStandardOutput(report.text, &error);
  return report.needs_sysop == 0 ? 0 : 1;
}

// What --run repeats of the report: the setup's findings, not the
// tickets'. The superuser's run is its own, so the check keeps its identity.
Report ReportSetup(const std::string& binkd_config) {
  // The caller uses only the problems and the unsafe inbound gathered here; the report's text is
  // not printed.
  Report report;
  if (!CurrentUserIsSuperuser()) ReportUser(&report, PathsOfARun().inbound);
  const RunPaths paths = PathsOfARun();
  const std::string unsecure_inbound =
      ReportProfileAndDirectories(&report, paths, binkd_config);
  ReportLeftovers(&report, paths, unsecure_inbound);
  return report;
}

}  // namespace

int RunCheck(const std::vector<std::string>& args) {
  // Help, version and a refused argument return before PrepareProcess, so they touch neither the
  // profile nor the directories.
  const CheckArguments read = ReadArguments(args);
  switch (read.asked) {
    case Asked::kHelp:
      return WriteHelp();
    case Asked::kVersion:
      return WriteVersion();
    case Asked::kUnknownArgument:
      return RefuseUnknownArgument(read.unknown);
    case Asked::kTrace: {
      PrepareProcess();
      const Report setup = ReportSetup(read.binkd_config);
      // --unsafe-inbound blanks only the field that would hold the run back. The finding itself
      // stays among the setup problems, so it is still passed on to be reported. With --retry-bad
      // the trace is told to rename the .bad tickets first, and nothing is renamed on this side.
      return TraceRun(
          {.retry = read.retry ? RetryBad::kFirst : RetryBad::kNo,
           .log = read.log,
           .setup_problems = setup.problems,
           .unsafe_inbound = read.unsafe_inbound ? "" : setup.unsafe_inbound});
    }
    case Asked::kReport:
      // The one request that leaves the switch; the others return from their own case.
      break;
  }
  PrepareProcess();
  return WriteReport(read);
}
