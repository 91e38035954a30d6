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

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/ascii_case.h"
#include "platform/posix/kept_directories.h"
#include "platform/posix/platform_run.h"
#include "platform/posix/posix_shared.h"

namespace {

// Where the last name of `path` begins: after its last "/", else at 0.
size_t NameStart(std::string_view path) {
  const void* const slash = memrchr(path.data(), '/', path.size());
  return slash == nullptr ? 0
                          : static_cast<size_t>(
                                static_cast<const char*>(slash) - path.data()) +
                                1;
}

// The hash of a name's folded spelling and which cases it holds, taken
// eight bytes at a time: a directory of 200,000 names is hashed whole on its
// first look-up.
struct NameHash {
  uint32_t hash;
  bool capital;
  bool small;
};
constexpr uint64_t kEachByte = 0x0101010101010101u;
constexpr uint64_t kHighBits = kEachByte * 0x80;

// The high bit of each byte of `word` that lies from `low` to `high` (ASCII
// letters both): a byte's low seven bits, added to, carry into its high bit
// from `low` on, and again from past `high` on, never into the next byte. A
// byte of 0x80 or more is no letter.
uint64_t BytesWithin(uint64_t word, unsigned char low, unsigned char high) {
  const uint64_t seven = word & ~kHighBits;
  return (seven + kEachByte * (0x80 - low)) &
         ~(seven + kEachByte * (0x7f - high)) & ~word & kHighBits;
}

// Eight bytes from `at`, the first in the lowest bits, on any machine.
uint64_t EightBytesAt(const char* at) {
  uint64_t word = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&word, at, 8);
  } else {
    for (int i = 0; i < 8; ++i)
      word |= uint64_t{static_cast<unsigned char>(at[i])} << 8 * i;
  }
  return word;
}

inline NameHash HashOfFolded(std::string_view name) {
  constexpr uint64_t kOdd = 0x9e3779b97f4a7c15u;
  const size_t size = name.size();
  uint64_t hash = size * kOdd, capitals = 0, smalls = 0;
  const auto take = [&](uint64_t word) {
    const uint64_t capital = BytesWithin(word, 'A', 'Z');
    capitals |= capital;
    smalls |= BytesWithin(word, 'a', 'z');
    // A capital's high bit, moved to 0x20, makes it small.
    hash = (hash ^ (word | capital >> 2)) * kOdd;
  };
  size_t at = 0;
  for (; at + 8 <= size; at += 8) take(EightBytesAt(name.data() + at));
  if (at < size && size >= 8) {
    // The eight bytes that end the name, less those taken.
    take(EightBytesAt(name.data() + size - 8) >> 8 * (8 - (size - at)));
  } else if (at < size) {
    uint64_t word = 0;
    for (size_t i = 0; i < size; ++i)
      word |= uint64_t{static_cast<unsigned char>(name[i])} << 8 * i;
    take(word);
  }
  // Every bit reaches the 32 kept.
  hash = (hash ^ hash >> 29) * 0xbf58476d1ce4e5b9u;
  return {static_cast<uint32_t>(hash >> 32), capitals != 0, smalls != 0};
}

}  // namespace

uint32_t FoldedHash(std::string_view name) { return HashOfFolded(name).hash; }

namespace {

// One directory's listing (platform/posix/platform_run.h): a name in one
// case throughout (all small letters, all capitals, or no letters) is kept
// as the hash of its folded spelling and that case, since the name looked
// for, put in that case, is its spelling.
enum class LetterCase : uint32_t { kSmall = 0, kCapital = 1 };
constexpr uint32_t kCaseBits = 1;

// The names a run keeps as made by it, over all directories: enough for a
// run's first thousands of files, and no memory that grows with the run.
// Beyond, a later ticket in another case does not see a file filed earlier
// in the run, and its file is filed beside it under the ticket's spelling.
constexpr size_t kMostNamesNoted = 4096;

// The glance: one bit for each folded hash's top 16 bits among the names
// noted, in any directory, and among the names of each listing of a few
// thousand (an area's; not an inbound of many thousands). A name whose bit
// is clear was not made by the run, nor is it in such a listing: most
// look-ups of an older copy go no further than this one word.
constexpr size_t kMostNamesGlanced = 4096;

void Glance(PlatformRun* run, uint32_t hash) {
  const uint32_t bit = hash >> 16;
  run->glance[bit / 64] |= uint64_t{1} << (bit % 64);
}

bool MaybeGlanced(const PlatformRun* run, uint32_t hash) {
  const uint32_t bit = hash >> 16;
  return (run->glance[bit / 64] >> (bit % 64) & 1) != 0;
}

// The listing kept of `directory`, or none. The last one found is kept at
// hand, with its key: a ticket's look-up and the note of what it filed go to
// one directory.
Listing* KeptListing(PlatformRun* run, std::string_view directory) {
  if (run->last_listing != nullptr && directory == *run->last_directory)
    return run->last_listing;
  const auto found = run->listings.find(directory);
  if (found == run->listings.end()) return nullptr;
  run->last_directory = &found->first;
  run->last_listing = &found->second;
  return run->last_listing;
}

uint32_t HashPart(uint32_t hash) { return hash & ~kCaseBits; }

// Sorts a large directory's hashes as std::sort would, in less time: first
// in place by their top bits (each hash moved straight to its part), then
// each part, of some tens of hashes, alone. A small one is sorted whole.
void SortHashes(std::vector<uint32_t>& hashes) {
  constexpr int kTopBits = 11;
  constexpr size_t kParts = size_t{1} << kTopBits;
  if (hashes.size() < 4 * kParts) {
    std::sort(hashes.begin(), hashes.end());
    return;
  }
  const auto part_of = [](uint32_t hash) { return hash >> (32 - kTopBits); };
  // Where each part starts, and its next place not yet filled.
  std::array<uint32_t, kParts + 1> start{};
  for (const uint32_t hash : hashes) ++start[part_of(hash) + 1];
  for (size_t part = 0; part < kParts; ++part) start[part + 1] += start[part];
  std::array<uint32_t, kParts> next;
  std::copy(start.begin(), start.end() - 1, next.begin());
  for (size_t part = 0; part < kParts; ++part) {
    while (next[part] < start[part + 1]) {
      // The hash taken out goes to its part, whose hash there goes on,
      // until one of this part comes back into the place taken from.
      uint32_t hash = hashes[next[part]];
      for (size_t its = part_of(hash); its != part; its = part_of(hash))
        std::swap(hash, hashes[next[its]++]);
      hashes[next[part]++] = hash;
    }
  }
  for (size_t part = 0; part < kParts; ++part)
    std::sort(hashes.begin() + start[part], hashes.begin() + start[part + 1]);
}

// Reads the directory once in the run, through the descriptor kept for it
// where there is one. A directory that is not there lists nothing, and is
// kept so. One that cannot be read whole now (no descriptor left, say) is
// not kept: it lists nothing this time and is read again on the next
// look-up, so that no later ticket is filed beside an older copy it missed.
const Listing& ListingOf(PlatformRun* run, std::string_view directory) {
  static const Listing kNothingRead;
  if (const Listing* const kept = KeptListing(run, directory)) return *kept;
  const std::string path(directory);
  const PathAt at = AtKeptDirectory(run, path + ".");
  const int fd =
      at.directory != AT_FDCWD
          ? openat(at.directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
          : open(path.empty() ? "." : path.c_str(),
                 O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return NamesNothing(errno) ? run->listings[path] : kNothingRead;
  DIR* const dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return kNothingRead;
  }
  Listing listing;
  for (;;) {
    errno = 0;
    const dirent* const entry = readdir(dir);
    if (entry == nullptr) break;
    const char* const name = entry->d_name;
    if (name[0] == '.' &&
        (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
      continue;
    const size_t size = std::strlen(name);
    const auto [hash, capital, small] =
        HashOfFolded(std::string_view(name, size));
    if (capital && small) {
      listing.mixed.push_back(
          uint64_t{hash} << 32 |
          static_cast<uint32_t>(listing.mixed_names.size()));
      listing.mixed_names.append(name, size).push_back('/');
    } else {
      const LetterCase letter_case =
          capital ? LetterCase::kCapital : LetterCase::kSmall;
      listing.in_one_case.push_back(HashPart(hash) |
                                    static_cast<uint32_t>(letter_case));
    }
  }
  const bool read_whole = errno == 0;
  closedir(dir);
  if (!read_whole) return kNothingRead;
  SortHashes(listing.in_one_case);
  std::sort(listing.mixed.begin(), listing.mixed.end());
  if (listing.in_one_case.size() + listing.mixed.size() <= kMostNamesGlanced) {
    for (const uint32_t one : listing.in_one_case) Glance(run, one);
    for (const uint64_t one : listing.mixed)
      Glance(run, static_cast<uint32_t>(one >> 32));
    listing.glanced = true;
  }
  return run->listings[path] = std::move(listing);
}

// The name kept whole in `names` at the place `kept` gives, where it is as
// long as `name`; else "".
std::string_view KeptName(const std::string& names, uint64_t kept,
                          std::string_view name) {
  const std::string_view one = std::string_view(names).substr(
      static_cast<uint32_t>(kept), name.size() + 1);
  return one.size() > name.size() && one.back() == '/'
             ? one.substr(0, name.size())
             : std::string_view();
}

std::string InCase(std::string_view name, LetterCase letter_case) {
  std::string spelled(name);
  for (char& c : spelled) {
    if (letter_case == LetterCase::kSmall)
      c = FoldedLetter(c);
    else
      c = CapitalLetter(c);
  }
  return spelled;
}

// Calls `each` with every spelling in `directory`'s listing that `name`
// names regardless of case (one kept by its hash alone may name nothing:
// each is looked at before use).
template <typename Each>
void ForEachSpelling(PlatformRun* run, const Listing& listing,
                     std::string_view name, Each each) {
  const uint32_t hash = FoldedHash(name);
  const bool glanced = MaybeGlanced(run, hash);
  if (listing.glanced && !glanced) return;
  for (auto at = std::lower_bound(listing.in_one_case.begin(),
                                  listing.in_one_case.end(), HashPart(hash));
       at != listing.in_one_case.end() && HashPart(*at) == HashPart(hash); ++at)
    each(InCase(name, static_cast<LetterCase>(*at & kCaseBits)));
  for (auto at = std::lower_bound(listing.mixed.begin(), listing.mixed.end(),
                                  uint64_t{hash} << 32);
       at != listing.mixed.end() && *at >> 32 == hash; ++at) {
    const std::string_view one = KeptName(listing.mixed_names, *at, name);
    if (SameFolded(one, name)) each(std::string(one));
  }
  if (!glanced) return;
  for (const uint64_t made : listing.made) {
    if (made >> 32 != hash) continue;
    const std::string_view one = KeptName(listing.made_names, made, name);
    if (SameFolded(one, name)) each(std::string(one));
  }
}

// What stands under `name` in the directory of `path` now.
bool Stands(PlatformRun* run, const std::string& path) {
  struct stat st;
  const PathAt at = AtKeptDirectory(run, path);
  return fstatat(at.directory, at.name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The spelling in `directory`'s listing of the entry that `name` names
// regardless of case, standing when looked at again: `name` itself first,
// else the first other in byte order that stands. "" for `name` itself or
// none.
std::string OtherSpelling(PlatformRun* run, std::string_view directory,
                          std::string_view name) {
  const Listing& listing = ListingOf(run, directory);
  bool exact = false;
  std::vector<std::string> others;
  ForEachSpelling(run, listing, name, [&](std::string one) {
    if (one == name)
      exact = true;
    else
      others.push_back(std::move(one));
  });
  if (others.empty()) return std::string();
  // With two or more spellings, the exact one is looked at.
  const std::string in(directory);
  if (exact && Stands(run, in + std::string(name))) return std::string();
  std::sort(others.begin(), others.end());
  for (std::string& one : others)
    if (Stands(run, in + one)) return std::move(one);
  return std::string();
}

}  // namespace

std::string PathAsFound(PlatformRun* run, const std::string& path,
                        size_t first) {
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
      // The whole path was looked at by the caller and found nothing: the
      // last name is not looked at again.
      const bool last = end == found.size();
      struct stat st;
      // The prefix is kept while `at`, which points into it, is used.
      const std::string prefix = found.substr(0, end);
      const PathAt at = AtKeptDirectory(run, prefix);
      if (last ||
          fstatat(at.directory, at.name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (!last && !NamesNothing(errno)) break;  // cannot tell: left as is
        const std::string other =
            OtherSpelling(run, std::string_view(found).substr(0, start), name);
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

std::string DestinationAsFound(PlatformRun* run,
                               const std::string& destination) {
  const size_t start = NameStart(destination);
  const std::string_view directory(destination.data(), start);
  const std::string_view name = std::string_view(destination).substr(start);
  if (name.empty()) return destination;
  const std::string other = OtherSpelling(run, directory, name);
  return other.empty() ? destination : std::string(directory) + other;
}

void NoteNewEntry(PlatformRun* run, const std::string& path) {
  if (run->names_noted >= kMostNamesNoted) return;
  const size_t start = NameStart(path);
  Listing* const listing =
      KeptListing(run, std::string_view(path).substr(0, start));
  if (listing == nullptr) return;
  const std::string_view name = std::string_view(path).substr(start);
  const uint32_t hash = FoldedHash(name);
  listing->made.push_back(uint64_t{hash} << 32 |
                          static_cast<uint32_t>(listing->made_names.size()));
  listing->made_names.append(name).push_back('/');
  ++run->names_noted;
  Glance(run, hash);
}

std::string SpellingAt(const std::string& path) {
  return path.substr(NameStart(path));
}

namespace {

// The run made `path` itself.
bool MadeByRun(PlatformRun* run, const std::string& path) {
  const size_t name_start = NameStart(path);
  const Listing* const listing =
      KeptListing(run, std::string_view(path).substr(0, name_start));
  if (listing == nullptr) return false;
  const std::string_view name = std::string_view(path).substr(name_start);
  const uint32_t hash = FoldedHash(name);
  if (!MaybeGlanced(run, hash)) return false;
  for (const uint64_t made : listing->made)
    if (made >> 32 == hash && KeptName(listing->made_names, made, name) == name)
      return true;
  return false;
}

}  // namespace

Probe CameDuringRun(PlatformRun* run, const std::string& path) {
  if (MadeByRun(run, path)) return Probe::kYes;
  // Else by its change time, for another run's: after this run began.
  struct stat st;
  const PathAt at = AtKeptDirectory(run, path);
  if (fstatat(at.directory, at.name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return NamesNothing(errno) ? Probe::kNo : Probe::kCannotTell;
  // A time in whole seconds comes from a file system that keeps no finer
  // ones (in steps of one or two): counted from two seconds earlier.
  const time_t margin = st.st_ctim.tv_nsec == 0 ? 2 : 0;
  const bool during = st.st_ctim.tv_sec + margin > run->began.tv_sec ||
                      (st.st_ctim.tv_sec + margin == run->began.tv_sec &&
                       st.st_ctim.tv_nsec >= run->began.tv_nsec);
  return during ? Probe::kYes : Probe::kNo;
}

const size_t kMostNewEntriesNoted = kMostNamesNoted;
