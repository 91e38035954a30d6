// The mailer's configuration: which inbound its sessions deliver into.
#include <algorithm>
#include <map>
#include <vector>

#include "check/check.h"
#include "check/report_parts.h"
#include "platform/ascii_case.h"
#include "platform/check_platform.h"
#include "platform/platform.h"

namespace {

// binkd follows include lines this deep (an include in an included file is
// two deep), and no deeper.
constexpr int kBinkdIncludeDepth = 8;

// Text is compared first, without trailing separators, so "/in/" and "/in" match even where
// neither exists. The file system is asked for other spellings and links, and an answer other than
// kYes counts as two directories.
bool SameDirectory(const std::string& a, const std::string& b) {
  if (WithoutTrailingSeparators(a) == WithoutTrailingSeparators(b)) return true;
  return ReachOneDirectory(WithoutTrailingSeparators(a),
                           WithoutTrailingSeparators(b)) == Probe::kYes;
}

// What an include line brings in its place: what the included file (and
// those it includes) sets, as `into` takes it.
void TakeIncluded(const MailerInbounds& included, MailerInbounds* into) {
  // An included file without an inbound line leaves the value read before it alone; one that has
  // it wins over the lines above the include.
  if (!included.secure.empty()) {
    into->secure = included.secure;
    into->secure_at = included.secure_at;
  }
  // The flag is tested, not the text, so that an inbound-nonsecure line with an empty value still
  // counts as named.
  if (included.unsecure_named) {
    into->unsecure = included.unsecure;
    into->unsecure_named = true;
    into->unsecure_at = included.unsecure_at;
  }
  // Commands add up instead of replacing each other. A file included from two places brings its
  // exec lines twice, so one with the same file and line is taken once.
  for (const MailerExec& exec : included.execs) {
    const bool known = std::any_of(
        into->execs.begin(), into->execs.end(), [&](const MailerExec& had) {
          return had.at.file == exec.at.file && had.at.line == exec.at.line;
        });
    if (!known) into->execs.push_back(exec);
  }
}

// The files of one reading of the configuration: those being read,
// outermost first, and what each file read so far sets, so that a file
// included many times (K includes on each of 8 levels) is read once.
struct BinkdReading {
  // While a file is read, its length is how deep an include line in that file goes: 1 in the
  // outermost file, 2 in one that it includes.
  std::vector<std::string> chain;
  // Keyed by the path as the include line writes it; an entry is made only when that file has been
  // read to its end.
  std::map<std::string, MailerInbounds> read;
  std::vector<std::string> problems;
  // Counts the files looked at, also those that turn out missing or unreadable.
  int files_read = 0;
};

// Reads one file of the configuration and, in their place, the files it
// includes: what it sets, its problems going to `reading`.
MailerInbounds ReadBinkdFile(const std::string& path, BinkdReading* reading) {
  // Each line goes through ParseBinkdConfig by itself, which is how a setting gets its file and
  // line number. An include is read by recursion where it stands, so that a later line overrides
  // what it brought.
  MailerInbounds inbounds;
  const TextFile file = LookAtTextFile(path);
  ++reading->files_read;
  // Leaves before the path joins the chain, so nothing has to be taken off it. The empty result is
  // stored by the including call like any other, and a second include of that path does not repeat
  // the problem.
  if (file.kind != TextFileKind::kPlainFile) {
    reading->problems.push_back(
        Shown(path) +
        (file.kind == TextFileKind::kMissing ? " is not there"
         : file.kind == TextFileKind::kUnreadable
             ? " cannot be read (" + file.what + ")"
             : " is " + file.what + ", not a plain file") +
        ", so the check does not know all of binkd's configuration");
    return inbounds;
  }
  reading->chain.push_back(path);
  const std::string& text = file.text;
  int number = 0;
  for (size_t start = 0; start < text.size();) {
    // Without a last newline `find` gives npos, and the line ends at the end of the text; `start`
    // then passes the size and the loop is done.
    const size_t end = std::min(text.find('\n', start), text.size());
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    const size_t comment = line.find('#');
    if (comment != std::string::npos) line.erase(comment);
    const MailerLine at = {path, number};
    const MailerInbounds words = ParseBinkdConfig(line);
    if (!words.include.empty()) {
      const std::string where = "the include line at " + Shown(path) +
                                " line " + std::to_string(number);
      const auto known = reading->read.find(words.include);
      // The order matters: a path that is not full cannot be looked up, and the depth and loop
      // tests come before the stored results, so that an include too deep is told even when its
      // file is known. In the outermost file the chain holds 1 path; with 8 an include is still
      // followed, with 9 it is refused.
      if (!IsFullPath(words.include)) {
        reading->problems.push_back(
            where + " names " + Shown(words.include) +
            " from binkd's current directory, which the check cannot see: "
            "name it by its full path");
      } else if (reading->chain.size() >
                 static_cast<size_t>(kBinkdIncludeDepth)) {
        reading->problems.push_back(
            where + " goes deeper than binkd follows includes (" +
            std::to_string(kBinkdIncludeDepth) + " deep)");
      } else if (std::any_of(reading->chain.begin(), reading->chain.end(),
                             [&](const std::string& open) {
                               // The name is compared before the file system is asked; IsSameFile
                               // then finds a loop that goes through a link or another spelling.
                               return open == words.include ||
                                      IsSameFile(nullptr, open,
                                                 words.include) == Probe::kYes;
                             })) {
        reading->problems.push_back(
            where + " includes " + Shown(words.include) +
            ", which is already being read: binkd goes round until it "
            "gives up; remove the loop");
      } else if (known != reading->read.end()) {
        // Only the settings are taken again: the file's problems went to `reading` when it was
        // first read.
        TakeIncluded(known->second, &inbounds);
      } else {
        const MailerInbounds included = ReadBinkdFile(words.include, reading);
        // Stored after the recursion returns, when the result also holds what the nested includes
        // set.
        reading->read[words.include] = included;
        TakeIncluded(included, &inbounds);
      }
    }
    if (!words.secure.empty()) {
      inbounds.secure = words.secure;
      inbounds.secure_at = at;
    }
    // ParseBinkdConfig fills `unsecure` from the inbound when no line names it, so only the flag
    // tells that this line did.
    if (words.unsecure_named) {
      inbounds.unsecure = words.unsecure;
      inbounds.unsecure_named = true;
      inbounds.unsecure_at = at;
    }
    // ParseBinkdConfig knows no file, so the place of the command is put in here; TakeIncluded
    // tells commands apart by it.
    for (const MailerExec& exec : words.execs)
      inbounds.execs.push_back({exec.command, at});
  }
  // Only files still open may stay in the chain, or a file included twice in a row would be taken
  // for a loop.
  reading->chain.pop_back();
  return inbounds;
}

// A path as binkd's configuration wants it written: each backslash doubled.
std::string AsBinkdWord(const std::string& path) {
  // ParseBinkdConfig reads the doubled form back: c:\fido\in is written c:\\fido\\in, and a single
  // backslash would be lost there.
  std::string word;
  for (const char c : path)
    word += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return word;
}

std::string Where(const MailerLine& at) {
  return Shown(at.file) + " line " + std::to_string(at.line);
}

// Whether binkd's command runs the program or its companion (or a batch
// file of theirs, as on Windows).
bool CallsTheProgram(const std::string& command) {
  // The name is looked for anywhere in the command and in one case, so a directory before it or an
  // ending after it does not matter.
  return FoldedName(command).find("kob_tic") != std::string::npos;
}

// The file the command appends its output to (">>FILE") or names for the
// companion's log ("--log FILE"); "" for none.
std::string LogOfCommand(const std::string& command) {
  // ">>" is tried first, and a mark with nothing after it gives way to the next. From "kob_tic >>
  // /var/log/tic.log 2>&1" comes "/var/log/tic.log".
  const char* blanks = " \t";
  for (const std::string mark : {">>", "--log "}) {
    const size_t at = command.find(mark);
    if (at == std::string::npos) continue;
    const size_t start = command.find_first_not_of(blanks, at + mark.size());
    if (start == std::string::npos) continue;
    // When no blank follows, npos less `start` is still more than what is left, and substr takes
    // the rest of the command.
    return command.substr(start, command.find_first_of(blanks, start) - start);
  }
  return "";
}

// binkd runs the program after a session, and what it runs can write its
// log as binkd's user.
void ReportMailerExec(Report* report, const MailerInbounds& inbounds,
                      const std::string& config, const RunPaths& paths) {
  // Goes through all the commands and tells of each log that cannot be written; one command that
  // calls the program is enough to leave out the advice at the end.
  bool runs_the_program = false;
  for (const MailerExec& exec : inbounds.execs) {
    if (!CallsTheProgram(exec.command)) continue;
    runs_the_program = true;
    Line(report,
         "  runs \"" + Shown(exec.command) + "\" (" + Where(exec.at) + ")");
    const std::string log = LogOfCommand(exec.command);
    // Only a clear kNo is a problem. A relative log depends on the directory the command is
    // started in, so it is not judged.
    if (log.empty() || !IsFullPath(log) || MayAppendTo(log) != Probe::kNo)
      continue;
    // binkd writes into its inbound, so its user is the inbound's owner.
    std::string user = OwnerOf(inbounds.secure);
    // Without an owner for binkd's inbound, the profile's input stands in; with none there either,
    // the advice is given without a command.
    if (user.empty()) user = OwnerOf(paths.inbound);
    const std::string owner = OwnerOf(log);
    const bool missing = KindAt(nullptr, log) == PathKind::kNothing;
    const std::string fails =
        ", so each command binkd runs from this line fails without a word "
        "in the log (binkd logs only its exit code) and tickets pile up: ";
    if (missing) {
      // The owner is split at the colon for install: "fido:uucp" gives -o fido -g uucp. chown
      // below takes it whole.
      const size_t colon = user.find(':');
      Problem(
          report,
          "the log " + Shown(log) +
              " that this line writes to is not there, and you may not "
              "make it" +
              fails + "make it for binkd's user" +
              (colon == std::string::npos
                   ? std::string()
                   : " (install -m 0640 -o " + Shown(user.substr(0, colon)) +
                         " -g " + Shown(user.substr(colon + 1)) +
                         " /dev/null " + Shown(log) + ")"));
    } else {
      Problem(report, "the log " + Shown(log) + " that this line writes to" +
                          (owner.empty() ? " may not be written by you"
                                         : " belongs to " + owner +
                                               ", and you may not write it") +
                          fails + "give it to binkd's user" +
                          (user.empty() ? std::string()
                                        : " (chown " + Shown(user) + " " +
                                              Shown(log) + ")"));
    }
  }
  if (runs_the_program) return;
  Problem(report,
          "binkd runs no KOB_tic after a session (no exec line names "
          "it), so tickets wait for a run by hand or by a timer: add "
          "this line to " +
              Shown(config) + " and restart binkd: exec \"" +
              AsBinkdWord(MailerExecCommand()) + "\" *.tic");
}

}  // namespace

// The one entry to the recursive reading: the settings come from the outermost call, while
// problems and the count are gathered over all files in `reading` and copied at the end.
MailerInbounds ReadBinkdConfig(const std::string& path) {
  BinkdReading reading;
  MailerInbounds inbounds = ReadBinkdFile(path, &reading);
  inbounds.problems = reading.problems;
  inbounds.files_read = reading.files_read;
  // Filled in only after the last line of the last file, since a later inbound line may still
  // change the secure one.
  if (!inbounds.unsecure_named) inbounds.unsecure = inbounds.secure;
  return inbounds;
}

namespace {

// The inbounds against the profile's input.
void ReportMailerInbounds(Report* report, const MailerInbounds& inbounds,
                          const RunPaths& paths) {
  // With nothing to compare, the rest is skipped. "Names no inbound" is said only when the reading
  // had no problem, as a file that was not read may name one.
  if (inbounds.secure.empty()) {
    if (inbounds.problems.empty()) Line(report, "  names no inbound");
    return;
  }
  Line(report, "  secure sessions into " + Shown(inbounds.secure) +
                   ", unsecure sessions into " + Shown(inbounds.unsecure) +
                   (inbounds.unsecure_named
                        ? ""
                        : " (no inbound-nonsecure: binkd takes the inbound)"));
  const std::string unsecure_hazard =
      "unsecure sessions (nodes without a password) deliver into the "
      "profile's input, so any node can have files filed into your areas: ";
  // Tested before the secure inbound, because both may be the same directory: with inbound /in, no
  // inbound-nonsecure and input=/in, the secure side matches and the hazard would go untold.
  if (SameDirectory(inbounds.unsecure, paths.inbound)) {
    if (inbounds.unsecure_named &&
        !SameDirectory(inbounds.secure, inbounds.unsecure)) {
      // binkd is set up right; the profile names the wrong one of the two.
      Problem(report, unsecure_hazard +
                          "the profile's input is binkd's inbound-nonsecure (" +
                          Where(inbounds.unsecure_at) + "): set input=" +
                          Shown(WithoutTrailingSeparators(inbounds.secure)) +
                          kPathSeparator +
                          " in the profile, binkd's secure inbound");
    } else {
      // The path is escaped for binkd: an inbound c:\fido\in gives "inbound-nonsecure
      // c:\\fido\\in\\insecure".
      const std::string line =
          "\"inbound-nonsecure " +
          AsBinkdWord(Shown(WithoutTrailingSeparators(inbounds.secure)) +
                      kPathSeparator + "insecure") +
          "\"";
      Problem(
          report,
          unsecure_hazard + "give them a directory of their own: " +
              (inbounds.unsecure_named
                   ? "change " + Where(inbounds.unsecure_at) + " to " + line
                   : "add " + line + " after " + Where(inbounds.secure_at)) +
              " (made for the mail user), and restart binkd");
    }
    // Takes the entry that Problem has just added, heading included, so no other problem may be
    // added in between.
    report->unsafe_inbound = report->problems.back();
  } else if (!SameDirectory(inbounds.secure, paths.inbound)) {
    // Reached when the input is neither of binkd's directories, as with /in and /in/insecure
    // against input=/old.
    Problem(report, "the profile's input is not binkd's secure inbound " +
                        Shown(inbounds.secure) + " (" +
                        Where(inbounds.secure_at) +
                        "): tickets from binkd are not met by a run; set "
                        "input=" +
                        Shown(WithoutTrailingSeparators(inbounds.secure)) +
                        kPathSeparator + " in the profile");
  }
}

}  // namespace

// Returns the unsecure inbound when it is a directory of its own that exists, else "".
std::string ReportMailer(Report* report, const RunPaths& paths,
                         const std::string& named) {
  const std::string config = named.empty() ? MailerConfigPath() : named;
  if (config.empty()) return "";
  // A usual path with nothing there is passed over in silence. A path the caller named goes on,
  // and ReadBinkdFile reports it missing.
  if (named.empty() &&
      KindAtFollowingLinks(nullptr, config) == PathKind::kNothing)
    return "";
  // Not indented, so it becomes the heading that the problems below are listed under; it must come
  // before them.
  Line(report, "Mailer: " + Shown(config));
  const MailerInbounds inbounds = ReadBinkdConfig(config);
  for (const std::string& problem : inbounds.problems) Problem(report, problem);
  ReportMailerInbounds(report, inbounds, paths);
  ReportMailerExec(report, inbounds, config, paths);
  if (!inbounds.unsecure_named ||
      SameDirectory(inbounds.unsecure, inbounds.secure) ||
      SameDirectory(inbounds.unsecure, paths.inbound) ||
      KindAtFollowingLinks(nullptr, inbounds.unsecure) != PathKind::kDirectory)
    return "";
  return inbounds.unsecure;
}

// Takes a whole text or a single line. For the inbounds and the include the last line wins,
// commands are collected, and other keywords are passed over. The places (`at`) stay empty for the
// caller to fill.
MailerInbounds ParseBinkdConfig(const std::string& text) {
  MailerInbounds inbounds;
  size_t start = 0;
  // With `<=` an empty text, or one that ends in a newline, gives one more empty line, which is
  // skipped as having no keyword.
  while (start <= text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    std::string line = text.substr(start, end - start);
    start = end + 1;
    const size_t comment = line.find('#');
    if (comment != std::string::npos) line.erase(comment);
    // Two words: the keyword (in any case, as binkd takes it) and a value,
    // which may be quoted.
    const char* blanks = " \t\r";
    const size_t keyword_start = line.find_first_not_of(blanks);
    if (keyword_start == std::string::npos) continue;
    const size_t keyword_end = line.find_first_of(blanks, keyword_start);
    if (keyword_end == std::string::npos) continue;
    const std::string keyword =
        line.substr(keyword_start, keyword_end - keyword_start);
    const size_t value_start = line.find_first_not_of(blanks, keyword_end);
    if (value_start == std::string::npos) continue;
    // A word as binkd reads one: quotes keep blanks in it, and a backslash
    // takes the next character as it is (so c:\\fido is c:\fido).
    std::string value;
    bool quoted = false;
    for (size_t i = value_start; i < line.size(); ++i) {
      // Looked at before the quote mark, so that \" puts a quote into the value and does not open
      // or close one. A backslash that ends the line stays as it is.
      if (line[i] == '\\' && i + 1 < line.size()) {
        value += line[++i];
      } else if (line[i] == '"') {
        quoted = !quoted;
      } else if (!quoted &&
                 std::string(blanks).find(line[i]) != std::string::npos) {
        // What follows the value is dropped: of exec "kob_tic toss" *.tic only "kob_tic toss" is
        // kept.
        break;
      } else {
        value += line[i];
      }
    }
    if (SameFolded(keyword, "inbound")) inbounds.secure = value;
    if (SameFolded(keyword, "inbound-nonsecure")) {
      inbounds.unsecure = value;
      inbounds.unsecure_named = true;
    }
    if (SameFolded(keyword, "include")) inbounds.include = value;
    if (SameFolded(keyword, "exec")) inbounds.execs.push_back({value, {}});
  }
  if (!inbounds.unsecure_named) inbounds.unsecure = inbounds.secure;
  return inbounds;
}
