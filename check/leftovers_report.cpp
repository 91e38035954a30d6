// The names runs made for themselves and left behind (files held aside,
// partial copies), in the inbound and in the area directories: what each
// is, and what to do with it.
#include <cstddef>
#include <string>

#include "check/report_parts.h"
#include "platform/check_platform.h"
#include "platform/platform.h"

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
                    bool in_area) {
  const LeftoverFacts facts = LookAtLeftover(path, own.process);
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
    Problem(report,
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
  DirectorySearch* search = StartDirectorySearch(directory + ".KOB_tic.*");
  if (search == nullptr) return;
  SearchEntry entry;
  OwnName own;
  while (NextSearchEntry(search, &entry)) {
    if ((entry.attributes & kDirectoryAttribute) != 0 ||
        !ParseOwnName(entry.name, &own))
      continue;
    if (!*told) Line(report, "Left behind by runs:");
    *told = true;
    ReportLeftover(report, directory + entry.name, own, in_area);
  }
  EndDirectorySearch(search);
}

}  // namespace

void ReportLeftovers(Report* report, const RunPaths& paths) {
  bool told = false;
  ReportLeftoversIn(report, paths.inbound, false, &told);
  for (const std::string& area : AreaDirectoriesIn(paths))
    ReportLeftoversIn(report, area + kPathSeparator, true, &told);
}
