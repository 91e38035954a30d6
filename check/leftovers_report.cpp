// The names runs made for themselves and left behind (files held aside,
// partial copies), in the inbound and in the area directories: what each
// is, and what to do with it.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "check/report_parts.h"
#include "platform/ascii_case.h"
#include "platform/check_platform.h"
#include "platform/platform.h"
#include "ticket/ticket_reader.h"

namespace {

// A run's own name: ".KOB_tic.<process>.<n>.<ending>"; on Windows a partial
// copy's ends in a dot of its own.
struct OwnName {
  unsigned long process = 0;
  bool held = false;  // a file held aside, else a partial copy
};

// The digits at `*at`, followed by a dot, which is passed over.
bool NumberThenDot(const std::string& name, size_t* at, unsigned long* value) {
  constexpr size_t kMostDigits = 10;  // a process number of 32 bits
  const size_t start = *at;
  *value = 0;
  while (*at < name.size() && name[*at] >= '0' && name[*at] <= '9' &&
         *at - start < kMostDigits)
    *value = *value * 10 + static_cast<unsigned long>(name[(*at)++] - '0');
  return *at > start && *at < name.size() && name[(*at)++] == '.';
}

bool ParseOwnName(const std::string& name, OwnName* own) {
  constexpr char kHead[] = ".KOB_tic.";
  if (name.rfind(kHead, 0) != 0) return false;
  size_t at = sizeof kHead - 1;
  unsigned long number;
  if (!NumberThenDot(name, &at, &own->process) ||
      !NumberThenDot(name, &at, &number))
    return false;
  const std::string ending = name.substr(at);
  own->held = ending == "held";
  return own->held || ending == "partial" || ending == "partial.";
}

// What one left name is, and what to do with it.
void ReportLeftover(Report* report, const std::string& path, const OwnName& own,
                    const LeftoverFacts& facts, bool in_area) {
  Line(report, "  " + Shown(path));
  if (facts.held_now) {
    Line(report, "    a name of a run that is running now (" + facts.held_by +
                     "): it goes when that run is done");
  } else if (!own.held) {
    Line(report,
         "    a copy a run left when it was stopped during a copy onto "
         "another file system: its original is still in the inbound with its "
         "ticket, or it is the older copy that the copy replaced, which stands "
         "filed: it may be deleted");
  } else if (facts.looked && facts.size == 0) {
    Line(report,
         "    an empty name that a run reserved when it was stopped: it may be "
         "deleted");
  } else if (facts.names >= 2) {
    Line(report,
         "    a second name of a file that keeps another name (find it with "
         "-samefile): it may be deleted");
  } else {
    ProblemAbout(
        report, Shown(path),
        std::string("a file a run took aside and could not give back its "
                    "name: it may exist nowhere else, never delete it "
                    "unseen. ") +
            (in_area ? "In an area it is the older copy that a copy "
                       "replaced (the run was stopped in that moment), or "
                       "a newer delivery of that name that another run "
                       "filed at once: compare it with the file of its "
                       "name there, and keep the newer"
                     : "A ticket (it has \"Area \" and \"File \" lines) "
                       "may be renamed to a free *.tic name; a data file "
                       "filed by hand, or given a free name and a ticket"));
  }
}

void ReportLeftoversIn(Report* report, const std::string& directory,
                       bool in_area, bool* told) {
  DirectorySearch* search =
      StartDirectorySearch(nullptr, directory + ".KOB_tic.*");
  if (search == nullptr) return;
  SearchEntry entry;
  OwnName own;
  while (NextSearchEntry(search, &entry)) {
    if ((entry.attributes & kDirectoryAttribute) != 0 ||
        !ParseOwnName(entry.name, &own))
      continue;
    const std::string path = directory + entry.name;
    const LeftoverFacts facts = LookAtLeftover(path, own.process);
    // Gone since the search: the run that held it has given it back.
    if (!facts.looked && !facts.held_now &&
        KindAt(nullptr, path) == PathKind::kNothing)
      continue;
    if (!*told) Line(report, "Left behind by runs:");
    *told = true;
    ReportLeftover(report, path, own, facts, in_area);
  }
  EndDirectorySearch(search);
}

// A data file without a ticket is marked after a day: before, its ticket
// may still come (a mailer may send it after the file).
constexpr int64_t kDay = 24 * 60 * 60;
// Each list names this many files at most, then how many more there are.
constexpr size_t kMostListed = 20;

// "3 days", "5 hours", "2 minutes".
std::string AgeWords(int64_t seconds) {
  const auto counted = [](int64_t n, const char* unit) {
    return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
  };
  if (seconds >= kDay) return counted(seconds / kDay, "day");
  if (seconds >= 3600) return counted(seconds / 3600, "hour");
  if (seconds < 60) return "less than a minute";
  return counted(seconds / 60, "minute");
}

std::string AgeShown(const std::string& path) {
  const int64_t age = SecondsSinceWritten(path);
  return age < 0 ? "" : " (" + AgeWords(age) + " old)";
}

bool EndsInFolded(const std::string& name, const std::string& ending) {
  return name.size() > ending.size() &&
         SameFolded(std::string_view(name).substr(name.size() - ending.size()),
                    ending);
}

// Files of the inbound that are another program's: the mail tosser's
// packets and bundles, and binkd's parts of a file it is still receiving.
bool AnotherProgramsFile(const std::string& name) {
  for (const char* ending : {".pkt", ".hr", ".dt"})
    if (EndsInFolded(name, ending)) return true;
  // A bundle: ".mo0" to ".su9", ".moa" to ".suz".
  if (name.size() < 5 || name[name.size() - 4] != '.') return false;
  const std::string day = FoldedName(name.substr(name.size() - 3, 2));
  for (const char* bundle : {"mo", "tu", "we", "th", "fr", "sa", "su"})
    if (day == bundle) return true;
  return false;
}

// The data files the tickets of the inbound (.tic and .bad) name, in one
// case; false when a ticket cannot be read, which may name any.
bool NamedByTickets(const RunPaths& paths, std::set<std::string>* named) {
  bool all_read = true;
  for (const char* pattern : {"*.tic", "*.bad"}) {
    DirectorySearch* search =
        StartDirectorySearch(nullptr, paths.inbound + pattern);
    if (search == nullptr) continue;
    SearchEntry entry;
    while (NextSearchEntry(search, &entry)) {
      if ((entry.attributes & kDirectoryAttribute) != 0) continue;
      TicketFacts facts;
      int error;
      if (!ReadTicketFacts(nullptr, paths.inbound + entry.name, &facts, &error))
        all_read = false;
      else if (facts.has_file)
        named->insert(FoldedName(facts.file_name));
    }
    EndDirectorySearch(search);
  }
  return all_read;
}

// binkd keeps a second delivery of a name it already holds as "NAME.1",
// "NAME.2", ...: the name it stands beside, or "".
std::string FirstDeliveryOf(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "";
  for (size_t i = dot + 1; i < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return "";
  return name.substr(0, dot);
}

// The plain files of a directory, but for the run's own names.
std::vector<std::string> FilesIn(const std::string& directory) {
  std::vector<std::string> files;
  DirectorySearch* search = StartDirectorySearch(nullptr, directory + "*");
  if (search == nullptr) return files;
  SearchEntry entry;
  while (NextSearchEntry(search, &entry)) {
    if ((entry.attributes & kDirectoryAttribute) != 0 ||
        entry.name.rfind(".KOB_tic.", 0) == 0)
      continue;
    files.push_back(entry.name);
  }
  EndDirectorySearch(search);
  return files;
}

// Data files in the inbound that no ticket names: marked after a day.
void ReportFilesWithoutTicket(Report* report, const RunPaths& paths) {
  std::set<std::string> named;
  const bool all_read = NamedByTickets(paths, &named);
  std::vector<std::string> unnamed;
  for (const std::string& name : FilesIn(paths.inbound)) {
    if (EndsInFolded(name, ".tic") || EndsInFolded(name, ".bad") ||
        AnotherProgramsFile(name) || named.count(FoldedName(name)) != 0)
      continue;
    unnamed.push_back(name);
  }
  if (unnamed.empty()) return;
  Line(report,
       "Data files in the inbound that no ticket (.tic or .bad) "
       "names:");
  size_t listed = 0, older_unlisted = 0;
  for (const std::string& name : unnamed) {
    const std::string path = paths.inbound + name;
    const bool old = all_read && SecondsSinceWritten(path) >= kDay;
    if (++listed > kMostListed) {
      if (old) ++older_unlisted;
      continue;
    }
    Line(report, "  " + Shown(name) + AgeShown(path));
    const std::string first = FirstDeliveryOf(name);
    const bool second_delivery =
        !first.empty() && named.count(FoldedName(first)) != 0;
    if (second_delivery) {
      const std::string what =
          "another delivery of " + Shown(first) +
          ", which a ticket names, kept by binkd under this name as the "
          "first was there: a run files " +
          Shown(first) +
          "; compare the two, keep the one the ticket's Size and Crc "
          "describe, and delete the other";
      if (old)
        ProblemAbout(report, Shown(name), what);
      else
        Line(report, "    " + what);
    } else if (old) {
      ProblemAbout(report, Shown(name),
                   "no ticket has come for it in a day: ask the sender for its "
                   "ticket, file it by hand, or delete it");
    } else {
      Line(report, all_read ? "    its ticket may still come; after a day "
                              "without one it is marked"
                            : "    a ticket that cannot be read may name it");
    }
  }
  if (listed > kMostListed) {
    const std::string more = "and " + std::to_string(listed - kMostListed) +
                             " more, " + std::to_string(older_unlisted) +
                             " of them without a ticket for a day";
    if (older_unlisted > 0)
      Problem(report, more);
    else
      Line(report, "  " + more);
  }
}

// What binkd's unsecure inbound holds: a run never reads it.
void ReportUnsecureInbound(Report* report, const std::string& unsecure) {
  const std::string directory =
      EndsInSeparator(unsecure) ? unsecure : unsecure + kPathSeparator;
  const std::vector<std::string> files = FilesIn(directory);
  if (files.empty()) return;
  Line(report, "binkd's unsecure inbound " + Shown(unsecure) +
                   ", which a run never reads (look at what came there, and "
                   "move what you trust into the inbound):");
  for (size_t i = 0; i < files.size() && i < kMostListed; ++i)
    Line(report, "  " + Shown(files[i]) + AgeShown(directory + files[i]));
  if (files.size() > kMostListed)
    Line(report,
         "  and " + std::to_string(files.size() - kMostListed) + " more");
}

}  // namespace

void ReportLeftovers(Report* report, const RunPaths& paths,
                     const std::string& unsecure_inbound) {
  bool told = false;
  ReportLeftoversIn(report, paths.inbound, false, &told);
  for (const std::string& area : AreaDirectoriesIn(paths))
    ReportLeftoversIn(report, area + kPathSeparator, true, &told);
  ReportFilesWithoutTicket(report, paths);
  if (!unsecure_inbound.empty())
    ReportUnsecureInbound(report, unsecure_inbound);
}
