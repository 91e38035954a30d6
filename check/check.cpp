#include "check/check.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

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

// The report as it grows, and how many of its lines need the sysop.
struct Report {
  std::string text;
  int needs_sysop = 0;
};

void Line(Report* report, const std::string& line) {
  report->text += line + kCheckLineEnd;
}

// A line that needs the sysop, marked so that it is found in a long report.
void Problem(Report* report, const std::string& line) {
  Line(report, "  ! " + line);
  ++report->needs_sysop;
}

// Names as they are, but a control character cannot reach the terminal.
std::string Shown(const std::string& text) {
  std::string shown;
  for (const unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      shown += escaped;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

const char kHelp[] =
    "Usage: KOB_tic-check [--retry-bad]\n"
    "       KOB_tic-check --help | --version\n"
    "\n"
    "Says what a run of KOB_tic would do now, from the same decisions the run\n"
    "takes: which profile it reads and the two paths it names, whether each\n"
    "directory is there and may be written, area directories the current\n"
    "user cannot write into, a mailer configuration that puts unsecure\n"
    "sessions into the inbound, each ticket with its area, file and outcome\n"
    "(filed, set aside, waits for the next run, or stops the run), and each\n"
    ".bad ticket with why it was set aside and whether its file has arrived.\n"
    "Lines marked ! need you. Run it as the user that runs KOB_tic.\n"
    "\n"
    "It changes nothing and never makes a run wait, except:\n"
    "  --retry-bad  renames each .bad ticket whose file is now in the inbound\n"
    "               back to .tic (never replacing a ticket), so that the next\n"
    "               run files it; it waits for a run in progress to end.\n"
    "\n"
    "Exit status: 0 nothing needs you, 1 something does, 2 usage error.\n";

// ------------------------------------------------------------ setup

void ReportProfile(Report* report) {
  const std::string profile = ProfileFilePath();
  const PathKind kind = KindAtFollowingLinks(profile);
  if (kind == PathKind::kNothing) {
    Line(report, "Profile: " + Shown(profile) +
                     " is not there: the built-in paths apply");
  } else if (kind != PathKind::kWritableFile &&
             kind != PathKind::kReadOnlyFile) {
    Line(report, "Profile: " + Shown(profile));
    Problem(report,
            "it is not a plain file, so a run takes the built-in paths");
  } else if (MayReadFile(profile) == Probe::kNo) {
    Line(report, "Profile: " + Shown(profile));
    Problem(report,
            "you may not read it, so a run as you takes the built-in paths");
  } else {
    Line(report, "Profile: " + Shown(profile) + " (read)");
  }
  // The .zip brings one beside the programs, to be edited and moved.
  const std::string unread = UnreadProfileFilePath();
  const std::string unread_line =
      Shown(unread) + " is not read by a run: edit it and move it to " +
      Shown(profile);
  if (unread.empty()) return;
  if (kind == PathKind::kNothing)
    Problem(report, unread_line);
  else
    Line(report, "  " + unread_line);
}

// One of the two paths: as read, and what stands there.
void ReportDirectory(Report* report, const std::string& label,
                     const std::string& key, const std::string& path) {
  Line(report, label + " (" + key + "): " + Shown(path));
  if (path.empty()) {
    Line(report, "  empty: names are taken relative to the current directory");
  } else if (!EndsInSeparator(path)) {
    Problem(report, "it lacks its trailing " + std::string(kPathSeparator) +
                        ": every name is put right after it (" + Shown(path) +
                        "NAME); add the separator");
  }
  const std::string directory = path.empty() ? "." : path;
  switch (KindAtFollowingLinks(directory)) {
    case PathKind::kDirectory:
      break;
    case PathKind::kNothing:
      Problem(report,
              "no directory is there: make it, for the user that "
              "runs KOB_tic");
      return;
    case PathKind::kCannotTell:
      Problem(report, "the system cannot tell what stands there");
      return;
    default:
      Problem(report, "it is not a directory");
      return;
  }
  switch (MayChangeEntriesIn(directory)) {
    case Probe::kYes:
      Line(report,
           "  a directory in which you may create, rename and "
           "delete entries");
      break;
    case Probe::kNo:
      Problem(report,
              "a directory in which you may not create, rename and "
              "delete entries" +
                  std::string(OwnerOf(directory).empty()
                                  ? ""
                                  : " (owner " + OwnerOf(directory) + ")") +
                  ": give it to the user that runs KOB_tic");
      break;
    case Probe::kCannotTell:
      Line(report,
           "  a directory; the system cannot tell whether you may "
           "write in it");
      break;
  }
}

// Area directories a run as this user cannot file into: the trace of a run
// by another user, such as root, that made them.
void ReportAreaDirectories(Report* report, const RunPaths& paths) {
  if (KindAtFollowingLinks(paths.file_echo.empty() ? "." : paths.file_echo) !=
      PathKind::kDirectory)
    return;
  DirectorySearch* search = StartDirectorySearch(paths.file_echo + "*");
  if (search == nullptr) return;
  SearchEntry entry;
  while (NextSearchEntry(search, &entry)) {
    if (entry.name == "." || entry.name == "..") continue;
    const std::string area = paths.file_echo + entry.name;
    if (KindAt(area) != PathKind::kDirectory) continue;
    if (MayChangeEntriesIn(area) != Probe::kNo) continue;
    const std::string owner = OwnerOf(area);
    Problem(report, "area directory " + Shown(area) +
                        (owner.empty() ? "" : " belongs to " + owner + ",") +
                        " and you may not write in it: its tickets wait; "
                        "give it to the user that runs KOB_tic");
  }
  EndDirectorySearch(search);
}

std::string WithoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && EndsInSeparator(path)) path.pop_back();
  return path;
}

bool SameDirectory(const std::string& a, const std::string& b) {
  if (WithoutTrailingSeparators(a) == WithoutTrailingSeparators(b)) return true;
  return IsSameFile(WithoutTrailingSeparators(a),
                    WithoutTrailingSeparators(b)) == Probe::kYes;
}

void ReportMailer(Report* report, const RunPaths& paths) {
  const std::string config = MailerConfigPath();
  if (config.empty() || KindAtFollowingLinks(config) == PathKind::kNothing)
    return;
  std::ifstream file(config, std::ios::binary);
  std::ostringstream text;
  if (file) text << file.rdbuf();
  const MailerInbounds inbounds = ParseBinkdConfig(text.str());
  Line(report, "Mailer: " + Shown(config));
  if (inbounds.secure.empty()) {
    Line(report, "  names no inbound");
    return;
  }
  Line(report, "  secure sessions into " + Shown(inbounds.secure) +
                   ", unsecure sessions into " + Shown(inbounds.unsecure) +
                   (inbounds.unsecure_named
                        ? ""
                        : " (no inbound-nonsecure: binkd takes the inbound)"));
  if (SameDirectory(inbounds.unsecure, paths.inbound)) {
    Problem(report,
            "unsecure sessions (nodes without a password) deliver into the "
            "profile's input, so any node can have files filed into your "
            "areas: give them a directory of their own, e.g. "
            "\"inbound-nonsecure /var/spool/ftn/inb/insecure\" (made for the "
            "mail user), and restart binkd");
  } else if (!SameDirectory(inbounds.secure, paths.inbound)) {
    Line(report,
         "  the profile's input is not binkd's secure inbound: "
         "tickets from binkd are not met by a run");
  }
}

// ------------------------------------------------------------ tickets

// What the earlier tickets of the same run change, as far as the later ones
// see it.
struct Foreseen {
  std::set<std::string> made;      // area directories made
  std::set<std::string> gone;      // data files moved away
  std::set<std::string> filled;    // destinations filed into
  std::set<std::string> bad_made;  // bad names taken
};

struct Prediction {
  std::string category;  // filed, set aside, waits, stops the run, ...
  std::string why;
  bool needs_sysop = false;
};

Prediction Waits(const std::string& why, bool needs_sysop = true) {
  return {"waits", why, needs_sysop};
}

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
    default:
      return "reason " + std::to_string(static_cast<int>(reason));
  }
}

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

  const std::string area_directory = AreaDirectory(paths, facts);
  const PathKind area_kind = foreseen->made.count(area_directory) != 0
                                 ? PathKind::kDirectory
                                 : KindAtFollowingLinks(area_directory);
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
    const Decision taken = JudgeTakenDestination(
        destination_kind, IsSameFile(source, destination));
    if (taken.action == Action::kDropSecondName)
      return {"filed", "already in place at " + Shown(destination) +
                           "; the ticket is deleted"};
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

// Every ticket a run meets, in the order the run meets it.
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

// ------------------------------------------------------------ .bad tickets

bool EndsInBad(const std::string& name) {
  if (name.size() < 4) return false;
  std::string ending = name.substr(name.size() - 4);
  for (char& c : ending) c = static_cast<char>(std::tolower(c));
  return ending == ".bad";
}

void ReportBadTickets(Report* report, const RunPaths& paths, bool retry) {
  DirectorySearch* search = StartDirectorySearch(paths.inbound + "*.bad");
  if (search == nullptr) return;
  if (retry) HoldDirectoryLock(paths.inbound + "*.tic");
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
    const std::string source = paths.inbound + facts.file_name;
    if (decision.action == Action::kGoOn)
      decision = JudgeSource(KindAt(source));
    if (decision.action != Action::kMove) {
      Problem(report, "set aside because " +
                          SetAsideWhy(decision.reason, source, facts) +
                          (decision.reason == Reason::kFileMissing
                               ? " (it may still come: ask the sender)"
                               : ": the ticket cannot be filed as it is"));
      continue;
    }
    const std::string ticket =
        entry.name.substr(0, entry.name.size() - 4) + ".tic";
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

}  // namespace

MailerInbounds ParseBinkdConfig(const std::string& text) {
  MailerInbounds inbounds;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t comment = line.find('#');
    if (comment != std::string::npos) line.erase(comment);
    std::istringstream words(line);
    std::string keyword, value;
    if (!(words >> keyword >> value)) continue;
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    if (keyword == "inbound") inbounds.secure = value;
    if (keyword == "inbound-nonsecure") {
      inbounds.unsecure = value;
      inbounds.unsecure_named = true;
    }
  }
  if (!inbounds.unsecure_named) inbounds.unsecure = inbounds.secure;
  return inbounds;
}

int RunCheck(const std::vector<std::string>& args) {
  bool retry = false;
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h" || arg == "/?") {
      std::string help = kHelp;
      std::string text;
      for (char c : help)
        text += c == '\n' ? std::string(kCheckLineEnd) : std::string(1, c);
      int error;
      WriteStandardOutput(text, &error);
      return 0;
    }
    if (arg == "--version") {
      int error;
      WriteStandardOutput(
          std::string("KOB_tic-check " KOB_TIC_VERSION) + kCheckLineEnd,
          &error);
      return 0;
    }
    if (arg == "--retry-bad") {
      retry = true;
      continue;
    }
    std::fprintf(stderr,
                 "KOB_tic-check: unknown argument \"%s\"; see "
                 "KOB_tic-check --help\n",
                 Shown(arg).c_str());
    return 2;
  }

  PrepareProcess();
  Report report;
  Line(&report, std::string("KOB_tic-check ") + KOB_TIC_VERSION +
                    ": what a run of KOB_tic would do now" +
                    (retry ? "" : " (nothing is changed)"));
  ReportProfile(&report);
  const RunPaths paths = ReadRunPaths();
  ReportDirectory(&report, "Inbound", "input", paths.inbound);
  ReportDirectory(&report, "File echo", "output", paths.file_echo);
  ReportAreaDirectories(&report, paths);
  ReportMailer(&report, paths);
  ReportBadTickets(&report, paths, retry);
  ReportTickets(&report, paths);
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
