// What the POSIX platform keeps for one run (platform/platform.h's
// PlatformRun), from StartPlatformRun to EndPlatformRun.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/posix/posix_shared.h"

// A descriptor AtKeptDirectory hands out, with the status of the directory
// it was opened on (platform/posix/kept_directories.h).
struct KeptDirectory {
  int fd;
  struct stat opened;
};

// The inbound, as opened for the lock: its path without the trailing "/".
struct SearchedDirectory {
  std::string path;
  int fd = -1;
};

// One directory's entries as read, in a few bytes each
// (platform/posix/name_case.cpp). A name in one case throughout is kept as
// the hash of its folded spelling and that case; a name that mixes capitals
// and small letters is kept whole, each ended by "/" (which no name holds),
// with its hash and place. Both sorted by hash. The names this run made
// there since are kept whole in the same way, in the order made.
struct Listing {
  std::vector<uint32_t> in_one_case;  // the hash, its lowest bit the case
  std::string mixed_names;
  std::vector<uint64_t> mixed;  // the hash, then the place in mixed_names
  std::string made_names;
  std::vector<uint64_t> made;  // the hash, then the place in made_names
  bool glanced = false;        // its names are in the glance
};

// One bit for each folded hash's top 16 bits among the names noted and the
// names of the small listings.
constexpr uint32_t kGlanceBits = 1u << 16;

struct PlatformRun {
  // Directories by path (without the trailing "/"), looked up without
  // copying the path.
  std::unordered_map<std::string, KeptDirectory, PathHash, std::equal_to<>>
      kept_directories;
  bool keeping_directories = true;
  SearchedDirectory searched;

  // Listings by directory part, as the path gives it ("" for the current
  // directory), and the last one found, with its key.
  std::unordered_map<std::string, Listing, PathHash, std::equal_to<>> listings;
  const std::string* last_directory = nullptr;
  Listing* last_listing = nullptr;
  size_t names_noted = 0;
  uint64_t glance[kGlanceBits / 64] = {};

  // The number of the next of the run's own names.
  unsigned next_own_number = 1;
  // An unnamed file written for a copy can be given its name here
  // (platform/posix/copy_across.cpp).
  bool unnamed_files_nameable = true;

  timespec began{};
};
