// Names found as Windows finds them: a name the run looks for that matches
// no entry exactly finds the entry that differs from it only in ASCII letter
// case. Each directory is read at most once in a run, on its first such
// look-up; what the listing gives is a name, looked at again before use.
#include "platform/name_case.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string_view>
#include <unordered_map>

#include "platform/posix/kept_directories.h"
#include "platform/posix/posix_shared.h"

namespace {

char FoldedLetter(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string Folded(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = FoldedLetter(c);
  return folded;
}

// The spellings of one directory's entries by folded name. Several
// spellings of one folded name are kept in one string, joined by "/", which
// no name holds; nearly always there is one. The names this run made there
// are kept apart as well.
struct Listing {
  std::unordered_map<std::string, std::string> spellings;
  std::unordered_map<std::string, std::string> made_by_run;
};

// By directory part, as the path gives it ("" for the current directory).
std::unordered_map<std::string, Listing>& Listings() {
  static std::unordered_map<std::string, Listing> listings;
  return listings;
}

void AddSpelling(std::unordered_map<std::string, std::string>* by_folded,
                 std::string_view name) {
  std::string& spellings = (*by_folded)[Folded(name)];
  if (spellings.empty()) {
    spellings.assign(name);
    return;
  }
  size_t start = 0;
  for (;;) {
    const size_t end = spellings.find('/', start);
    const std::string_view one(spellings.data() + start,
                               (end == std::string::npos ? spellings.size()
                                                         : end) -
                                   start);
    if (one == name) return;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  spellings += '/';
  spellings.append(name);
}

// Reads the directory once in the run, through the descriptor kept for it
// where there is one. One that cannot be read lists nothing.
Listing& ListingOf(const std::string& directory) {
  std::unordered_map<std::string, Listing>& listings = Listings();
  const auto found = listings.find(directory);
  if (found != listings.end()) return found->second;
  Listing& listing = listings[directory];
  const PathAt at = AtKeptDirectory(directory + ".");
  const int fd =
      at.directory != AT_FDCWD
          ? openat(at.directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
          : open(directory.empty() ? "." : directory.c_str(),
                 O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return listing;
  DIR* const dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return listing;
  }
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") AddSpelling(&listing.spellings, name);
  }
  closedir(dir);
  return listing;
}

// What stands under `name` in the directory of `path` now.
bool Stands(const std::string& path) {
  struct stat st;
  const PathAt at = AtKeptDirectory(path);
  return fstatat(at.directory, at.name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Calls `each` with every spelling kept in `spellings` (joined by "/").
template <typename Each>
void ForEachSpelling(const std::string& spellings, Each each) {
  size_t start = 0;
  for (;;) {
    const size_t end = spellings.find('/', start);
    each(std::string_view(spellings).substr(
        start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) return;
    start = end + 1;
  }
}

// The spelling in `directory`'s listing of the entry that `name` names
// regardless of case, standing when looked at again: `name` itself first,
// else the first other in byte order. "" for `name` itself or none.
std::string OtherSpelling(const std::string& directory, std::string_view name) {
  const Listing& listing = ListingOf(directory);
  const auto found = listing.spellings.find(Folded(name));
  if (found == listing.spellings.end()) return std::string();
  bool exact = false;
  std::string best;
  ForEachSpelling(found->second, [&](std::string_view one) {
    if (one == name)
      exact = true;
    else if (best.empty() || one < best)
      best.assign(one);
  });
  // Only two or more spellings need the exact one looked at.
  if (exact && (best.empty() || Stands(directory + std::string(name))))
    return std::string();
  if (best.empty() || !Stands(directory + best)) {
    // Several others: the first in byte order that stands.
    std::string standing;
    ForEachSpelling(found->second, [&](std::string_view one) {
      if (one != name && (standing.empty() || one < standing) &&
          Stands(directory + std::string(one)))
        standing.assign(one);
    });
    return standing;
  }
  return best;
}

}  // namespace

std::string PathAsFound(const std::string& path, size_t first) {
  std::string found = path;
  // From the start of the name that `first` lies in.
  size_t start = 0;
  if (first > 0) {
    const size_t slash = found.rfind('/', first - 1);
    start = slash == std::string::npos ? 0 : slash + 1;
  }
  while (start < found.size()) {
    size_t end = found.find('/', start);
    if (end == std::string::npos) end = found.size();
    const std::string_view name(found.data() + start, end - start);
    if (!name.empty() && name != "." && name != "..") {
      const std::string through = found.substr(0, end);
      struct stat st;
      const PathAt at = AtKeptDirectory(through);
      if (fstatat(at.directory, at.name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (!NamesNothing(errno)) break;  // cannot tell: left as it is
        const std::string other =
            OtherSpelling(found.substr(0, start), name);
        // Nothing further down can stand either.
        if (other.empty()) break;
        found.replace(start, end - start, other);
        end = start + other.size();
      }
    }
    start = end + 1;
  }
  return found;
}

std::string DestinationAsFound(const std::string& destination) {
  const std::string directory = DirectoryPartOf(destination, kPathSeparator);
  const std::string_view name(destination.data() + directory.size(),
                              destination.size() - directory.size());
  if (name.empty()) return destination;
  const std::string other = OtherSpelling(directory, name);
  return other.empty() ? destination : directory + other;
}

void NoteNewEntry(const std::string& path) {
  const std::string directory = DirectoryPartOf(path, kPathSeparator);
  std::unordered_map<std::string, Listing>& listings = Listings();
  const auto found = listings.find(directory);
  if (found == listings.end()) return;
  const std::string_view name = std::string_view(path).substr(directory.size());
  AddSpelling(&found->second.spellings, name);
  AddSpelling(&found->second.made_by_run, name);
}

std::string SpellingAt(const std::string& path) {
  return path.substr(DirectoryPartOf(path, kPathSeparator).size());
}

namespace {

// Taken as the program starts.
const timespec run_began = [] {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}();

// The run made `path` itself.
bool MadeByRun(const std::string& path) {
  const std::string directory = DirectoryPartOf(path, kPathSeparator);
  const auto listing = Listings().find(directory);
  if (listing == Listings().end()) return false;
  const std::string_view name = std::string_view(path).substr(directory.size());
  const auto found = listing->second.made_by_run.find(Folded(name));
  if (found == listing->second.made_by_run.end()) return false;
  bool made = false;
  ForEachSpelling(found->second,
                  [&](std::string_view one) { made |= one == name; });
  return made;
}

}  // namespace

Probe CameDuringRun(const std::string& path) {
  if (MadeByRun(path)) return Probe::kYes;
  // Else by its change time, for another run's: after this run began.
  struct stat st;
  const PathAt at = AtKeptDirectory(path);
  if (fstatat(at.directory, at.name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return NamesNothing(errno) ? Probe::kNo : Probe::kCannotTell;
  // A time in whole seconds comes from a file system that keeps no finer
  // ones (in steps of one or two): counted from two seconds earlier.
  const time_t margin = st.st_ctim.tv_nsec == 0 ? 2 : 0;
  const bool during =
      st.st_ctim.tv_sec + margin > run_began.tv_sec ||
      (st.st_ctim.tv_sec + margin == run_began.tv_sec &&
       st.st_ctim.tv_nsec >= run_began.tv_nsec);
  return during ? Probe::kYes : Probe::kNo;
}
