// The profile a run reads and the two directories it names.
#include "check/report_parts.h"
#include "platform/check_platform.h"
#include "platform/platform.h"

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

// As read, and what stands there.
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

// The trace of a run by another user, such as root, that made them.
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
