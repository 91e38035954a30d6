// Descriptors of the directories a run works in, kept for the whole run.
#include "platform/posix/kept_directories.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "platform/posix/platform_run.h"
#include "platform/posix/posix_shared.h"

namespace {

// Few enough to leave the run the descriptors it must have at any limit.
size_t MostDirectoriesKept() {
  // The limit is read once, at the first call; a descriptor limit changed later has no effect.
  // Where it cannot be read, 0 makes AtKeptDirectory keep nothing and go by path.
  static const size_t most = [] {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return size_t{0};
    // A soft limit of 1024 or more gives 256, one of 400 gives 100.
    return static_cast<size_t>(std::min<rlim_t>(
        256, limit.rlim_cur == RLIM_INFINITY ? 256 : limit.rlim_cur / 4));
  }();
  return most;
}

}  // namespace

// The descriptor from KeepSearchedDirectory is not in the map, so it is never closed here.
void FollowKeptDirectory(PlatformRun* run, const std::string& path,
                         const struct stat* now) {
  if (run == nullptr) return;
  auto& kept = run->kept_directories;
  const auto found = kept.find(std::string_view(path));
  if (found == kept.end()) return;
  if (now != nullptr && S_ISDIR(now->st_mode) &&
      SameInode(*now, found->second.opened)) {
    return;
  }
  close(found->second.fd);
  kept.erase(found);
}

// `dropped` is noted before the map is emptied. A second call finds nothing kept and returns
// false, so a caller that tries again on true does not loop.
bool DroppedKeptDirectories(PlatformRun* run, int error) {
  if (run == nullptr || (error != EMFILE && error != ENFILE)) return false;
  auto& kept = run->kept_directories;
  const bool dropped = !kept.empty();
  for (const auto& [path, directory] : kept) close(directory.fd);
  kept.clear();
  run->keeping_directories = false;
  return dropped;
}

PathAt AtKeptDirectory(PlatformRun* run, const std::string& path) {
  const void* const last_slash = memrchr(path.data(), '/', path.size());
  const size_t slash =
      last_slash == nullptr
          ? std::string::npos
          : static_cast<size_t>(static_cast<const char*>(last_slash) -
                                path.data());
  // For "in/area/x.dat" the slash is at 7, the directory "in/area" and the name "x.dat". A path
  // that ends in "/" has no name to split off.
  if (run == nullptr || slash == std::string::npos || slash + 1 == path.size())
    return {AT_FDCWD, path.c_str()};
  const char* const name = path.c_str() + slash + 1;
  const std::string_view directory(path.data(), slash);
  const SearchedDirectory& searched = run->searched;
  // Directories are matched by spelling: "./in" and "in" get a descriptor each.
  if (searched.fd >= 0 && directory == searched.path)
    return {searched.fd, name};
  auto& kept = run->kept_directories;
  const auto found = kept.find(directory);
  if (found != kept.end()) return {found->second.fd, name};
  if (!run->keeping_directories || kept.size() >= MostDirectoriesKept())
    return {AT_FDCWD, path.c_str()};
  // The slash stays on for the root: for "/x" the directory part is empty, and only "/" can be
  // opened.
  const std::string with_slash(path.data(), slash + 1);
  const int fd = open(with_slash.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    // The result is not needed: this call falls back to the path, and the descriptors closed leave
    // room for it.
    if (fd < 0) DroppedKeptDirectories(run, errno);
    if (fd >= 0) close(fd);
    return {AT_FDCWD, path.c_str()};
  }
  kept.emplace(std::string(directory), KeptDirectory{fd, st});
  return {fd, name};
}

void KeepSearchedDirectory(PlatformRun* run, const std::string& path, int fd) {
  run->searched = {path, fd};
}

int OpenDirectoryHolding(PlatformRun* run, const std::string& path, int flags) {
  const PathAt at = AtKeptDirectory(run, path);
  // A kept descriptor may be O_PATH, which fsync refuses, so "." is opened anew through it. The
  // caller owns and closes the result. The mode counts only when `flags` create a file, as
  // O_TMPFILE does.
  if (at.directory != AT_FDCWD) return openat(at.directory, ".", flags, 0600);
  const size_t slash = path.rfind('/');
  const std::string directory =
      slash == std::string::npos ? "." : path.substr(0, slash + 1);
  return open(directory.c_str(), flags, 0600);
}

OperationOutcome SyncDirectoryHolding(PlatformRun* run,
                                      const std::string& path) {
  const int fd =
      OpenDirectoryHolding(run, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return OperationFailed(OperationStep::kSyncDirectory, errno);
  // Saved at once, since close may overwrite errno.
  const int sync_error = fsync(fd) == 0 ? 0 : errno;
  const bool synced = sync_error == 0 || NotSupportedHere(sync_error);
  const int close_error = close(fd) == 0 ? 0 : errno;
  if (!synced)
    return OperationFailed(OperationStep::kSyncDirectory, sync_error);
  if (close_error != 0)
    return OperationFailed(OperationStep::kSyncDirectory, close_error);
  return {};
}
