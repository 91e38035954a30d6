// The profile a run reads and the two directories it names.
#include <algorithm>
#include <set>
#include <sstream>
#include <vector>

#include "check/report_parts.h"
#include "platform/ascii_case.h"
#include "platform/check_platform.h"
#include "platform/platform.h"

namespace {

// What the check reads of a profile is what a run would.
static_assert(kTextFileLimit == kLargestProfile);

// Drops the '\r' too, which std::getline leaves on a line that ends in CR LF. A text of blanks
// alone gives "", and once `first` is found the search from the end must find something as well.
std::string Trimmed(const std::string& text) {
  const char* blanks = " \t\r";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Edits from one name to the other, two neighbours swapped counting as one.
size_t Distance(const std::string& a, const std::string& b) {
  // d[i][j] is the least number of edits between the first i characters of `a` and the first j of
  // `b`. Row 0 and column 0 stand for the empty beginning, hence the one extra in each size, and
  // hold plain insertions or deletions.
  std::vector<std::vector<size_t>> d(a.size() + 1,
                                     std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                          d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // Two neighbours swapped cost one edit from the cell two back on both sides: "inptu" against
      // "input" gives d[3][3] + 1 = 1, where two replacements would give 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// A tie goes to "input". "ouput" is one edit from "output" and two from "input", so it gives
// "output"; an empty key, from a line such as "=x", is 5 against 6 edits away and gives "input".
std::string NearestKey(const std::string& key) {
  return Distance(FoldedName(key), "input") <=
                 Distance(FoldedName(key), "output")
             ? "input"
             : "output";
}

// The profile's lines as the profile reader takes them: sections in
// brackets, key=value lines, ';' and '#' comments, names in any case. What a
// run passes over is named, with the name the sysop likely meant.
void ReportProfileText(Report* report, std::string text) {
  // A UTF-16 profile, which the Windows reader takes, is not looked into.
  if (IsUtf16Text(text)) return;
  // The UTF-8 byte order mark has to go first: left in place, it would stand before the '[' of a
  // first line "[paths]", which would then not be taken for a section.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  std::istringstream lines(text);
  // Two flags, because a key before any section gets a line of its own, while a key under a
  // section other than [paths] is covered by the one line about that section.
  bool in_any_section = false;
  bool in_paths = false;
  // Kept for the whole text and not per section, so an input= under a second [paths] counts as a
  // repeat of the first.
  std::set<std::string> keys_seen;
  int number = 0;
  for (std::string raw; std::getline(lines, raw);) {
    // Blank lines and comments count too, so that the number agrees with the one an editor shows.
    ++number;
    const std::string line = Trimmed(raw);
    const std::string at =
        "line " + std::to_string(number) + ", \"" + Shown(line) + "\": ";
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      if (close == std::string::npos) {
        Problem(report, at + "a section name lacks its ]: a run passes over "
                             "the line");
        // The section flags stay as they were, so the keys below are still judged as part of the
        // section before this line.
        continue;
      }
      // Blanks inside the brackets and the case of the name do not matter: in "[ Paths ]" the
      // bracket closes at 8, the 7 characters from 1 on are trimmed to "Paths", and folding gives
      // "paths". Whatever follows the ] is not looked at.
      const std::string name = Trimmed(line.substr(1, close - 1));
      in_any_section = true;
      in_paths = FoldedName(name) == "paths";
      if (!in_paths) {
        Problem(report, at + "a run reads no section [" + Shown(name) +
                            "], nor the keys under it: did you mean "
                            "[paths]?");
      }
      continue;
    }
    const size_t equals = line.find('=');
    if (equals == std::string::npos) {
      Problem(report, at + "neither a [section] nor a key=value line: a run "
                           "passes over it");
      continue;
    }
    // The key ends at the first '=', so a value may hold further ones. It is folded here once, and
    // the comparisons below rely on that.
    const std::string key = FoldedName(Trimmed(line.substr(0, equals)));
    if (!in_any_section) {
      Problem(report, at + "it stands before any section, so a run passes "
                           "over it: put it under [paths]");
    } else if (!in_paths) {
      continue;  // its section is named above
    } else if (key != "input" && key != "output") {
      // The value is not judged here; the caller's report of each directory looks at what the path
      // leads to.
      Problem(report, at + "a run reads no key \"" + Shown(key) +
                          "\": did you mean \"" + NearestKey(key) + "\"?");
    } else if (!keys_seen.insert(key).second) {
      // insert() gives false where the key is in the set already. Only keys under [paths] get this
      // far, so an input= above the first section does not make the proper one a repeat.
      Problem(report,
              at + "a second " + key + "= line: a run takes the first one");
    }
  }
}

}  // namespace

void ReportUser(Report* report, const std::string& inbound) {
  const std::string current = CurrentUserName();
  const std::string owner = OwnerUserOf(inbound);
  // Nothing is said where either name is unknown or both agree, since there is then no difference
  // to tell.
  if (current.empty() || owner.empty() || current == owner) return;
  const std::string as_owner = "run the check as " + Shown(owner) +
                               " (sudo -u " + Shown(owner) + " KOB_tic-check)";
  if (CurrentUserIsSuperuser()) {
    // On success the process goes on as the owner, so this has to come before the looks at files
    // and directories whose answers depend on the user.
    if (TakeIdentityOf(owner)) {
      Line(report, "User: you run the check as " + Shown(current) +
                       "; the inbound belongs to " + Shown(owner) +
                       ", whose runs the check foresees from here on");
      return;
    }
    Line(report, "User: " + Shown(current) + "; the inbound belongs to " +
                     Shown(owner));
    Problem(report, "the check cannot take the identity of " + Shown(owner) +
                        ", so what follows is for a run as " + Shown(current) +
                        ": " + as_owner);
    return;
  }
  // The plain line comes before the marked one, which is recorded as belonging to the last line
  // not indented.
  Line(report,
       "User: " + Shown(current) + "; the inbound belongs to " + Shown(owner));
  Problem(report, "what follows is for a run as " + Shown(current) +
                      ", not as the inbound's owner: " + as_owner);
}

void ReportProfile(Report* report) {
  const std::string profile = ProfileFilePath();
  const TextFile file = LookAtTextFile(profile);
  // Fetched before the switch because it matters twice: it decides whether missing built-in paths
  // are marked, and it is listed at the end.
  const std::vector<std::string> unread = UnreadProfileFilePaths();
  switch (file.kind) {
    case TextFileKind::kMissing:
      Line(report, "Profile: " + Shown(profile) +
                       " is not there: the built-in paths apply");
      // The built-in paths are a setup of their own where they stand.
      if (unread.empty() &&
          KindAtFollowingLinks(nullptr, kDefaultInboundPath) !=
              PathKind::kDirectory) {
        // Marked only where no unread profile exists either. Where one does, the loop at the end
        // already marks it as the thing to move, and a call to make a new profile would contradict
        // that.
        Problem(report, "and " + Shown(kDefaultInboundPath) +
                            " is not there either: make the profile, with "
                            "input= and output= under [paths]");
      }
      break;
    case TextFileKind::kNotPlainFile:
      Line(report, "Profile: " + Shown(profile));
      Problem(report, "it is " + file.what +
                          ", not a plain file, so a run takes the built-in "
                          "paths: put a plain file there");
      break;
    case TextFileKind::kUnreadable:
      Line(report, "Profile: " + Shown(profile));
      Problem(report, "you may not read it (" + file.what +
                          "), so a run as you takes the built-in paths");
      break;
    case TextFileKind::kPlainFile: {
      // Size is tested before the encoding, so a file that is both too large and in UTF-16 gets
      // one finding, the size. The shift by 20 turns bytes into whole MiB: 1048576 gives 1.
      if (file.longer) {
        Line(report, "Profile: " + Shown(profile));
        Problem(report,
                "it is larger than " + std::to_string(kLargestProfile >> 20) +
                    " MiB, more than a profile's few lines, so a run does not "
                    "read it and takes the built-in paths: keep only the "
                    "[paths] section there");
      } else if (!ARunReadsProfile(file)) {
        Line(report, "Profile: " + Shown(profile));
        Problem(report,
                "it is in UTF-16, which a run here does not read: it "
                "takes the built-in paths; save it as UTF-8 or ASCII");
      } else {
        Line(report, "Profile: " + Shown(profile) + " (read)");
        // The lines are looked into in this branch alone, since in the others a run takes the
        // built-in paths and findings about single keys would mislead.
        ReportProfileText(report, file.text);
      }
      break;
    }
  }
  for (const std::string& other : unread) {
    const std::string line = Shown(other) +
                             " is not read by a run: edit it and move it to " +
                             Shown(profile);
    // With no profile at the path a run reads, a file elsewhere is a likely cause and needs the
    // sysop. Where something stands at that path, the same words are a mere remark, indented under
    // the profile's line.
    if (file.kind == TextFileKind::kMissing)
      Problem(report, line);
    else
      Line(report, "  " + line);
  }
}

// As read, and what stands there.
void ReportDirectory(Report* report, const std::string& label,
                     const std::string& key, const std::string& path) {
  // Written first and not indented, so that it becomes the heading to which the problems below are
  // attached.
  Line(report, label + " (" + key + "): " + Shown(path));
  if (path.empty()) {
    Line(report, "  empty: names are taken relative to the current directory");
  } else if (!EndsInSeparator(path)) {
    // With "/x/in" a name such as a.tic would become "/x/ina.tic". The look at the directory
    // itself still follows, so both findings can appear in one report.
    Problem(report, "it lacks its trailing " + std::string(kPathSeparator) +
                        ": every name is put right after it (" + Shown(path) +
                        "NAME); add the separator");
  }
  // "." is the directory that names without a prefix are taken from, so an empty path is still
  // looked at.
  const std::string directory = path.empty() ? "." : path;
  // Links are followed, so a link to a directory passes. All other kinds return here, because
  // whether entries may be changed is a question for a directory only.
  switch (KindAtFollowingLinks(nullptr, directory)) {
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
    case PathKind::kWritableFile:
    case PathKind::kReadOnlyFile:
    case PathKind::kOther:
    case PathKind::kOtherFilesShortName:
      Problem(report, "it is not a directory");
      return;
  }
  // An answer the system cannot give is told as a plain line and not marked, for it proves no lack
  // of rights.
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

// The trace of a run by another user, such as root, that made them.
std::vector<std::string> AreaDirectoriesIn(const RunPaths& paths) {
  std::vector<std::string> areas;
  // An empty path means the current directory here as well. Anything that is no directory gives an
  // empty list, the same as a search that cannot start.
  if (KindAtFollowingLinks(nullptr,
                           paths.file_echo.empty() ? "." : paths.file_echo) !=
      PathKind::kDirectory)
    return areas;
  // The star is put right after the path, just as names are, so the path's own trailing separator
  // is what makes the search look inside it.
  DirectorySearch* search =
      StartDirectorySearch(nullptr, paths.file_echo + "*");
  if (search == nullptr) return areas;
  SearchEntry entry;
  while (NextSearchEntry(search, &entry)) {
    // Both would pass the directory test below and be taken for areas.
    if (entry.name == "." || entry.name == "..") continue;
    const std::string area = paths.file_echo + entry.name;
    // Links are followed, so an area that is a link is listed too. The list keeps the order of the
    // search and is not sorted.
    if (KindAtFollowingLinks(nullptr, area) == PathKind::kDirectory)
      areas.push_back(area);
  }
  // No path leaves the loop early, so a search that was started is ended here.
  EndDirectorySearch(search);
  return areas;
}

namespace {

// A directory that a file system makes for itself at its root, which is no
// area: no ticket names it (a run makes "$RECYCLE.BIN" from no area name,
// whose dots become underscores).
bool FileSystemsOwn(const std::string& area, const RunPaths& paths) {
  // `area` has to begin with paths.file_echo, as the entries of AreaDirectoriesIn do: with
  // "/x/echo/", 8 characters, "/x/echo/lost+found" leaves "lost+found". That name is compared
  // exactly, the other two in any case.
  const std::string name = area.substr(paths.file_echo.size());
  return name == "lost+found" ||
         SameFolded(name, "System Volume Information") ||
         SameFolded(name, "$RECYCLE.BIN");
}

}  // namespace

void ReportAreaDirectories(Report* report, const RunPaths& paths) {
  for (const std::string& area : AreaDirectoriesIn(paths)) {
    // This second look does not follow links, so an area that is a link, though listed, is passed
    // over here.
    if (KindAt(nullptr, area) != PathKind::kDirectory ||
        FileSystemsOwn(area, paths))
      continue;
    // Only a definite no is reported; where the system cannot tell, nothing is said.
    if (MayChangeEntriesIn(area) != Probe::kNo) continue;
    const std::string owner = OwnerOf(area);
    Problem(report, "area directory " + Shown(area) +
                        (owner.empty() ? "" : " belongs to " + owner + ",") +
                        " and you may not write in it: its tickets wait; "
                        "give it to the user that runs KOB_tic");
  }
}
