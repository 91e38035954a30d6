// Comparing files byte for byte: whether a move across file systems left a
// twin of its source filed (the run was stopped after the copy got its name,
// before the source went), and the removal of such a source only as the
// file compared.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/kept_directories.h"
#include "platform/posix/moves_internal.h"
#include "platform/posix/posix_shared.h"

namespace {

bool SameBytes(int a, int b) {
  std::vector<char> first(64 * 1024), second(first.size());
  for (off_t at = 0;;) {
    const ssize_t got_a = pread(a, first.data(), first.size(), at);
    const ssize_t got_b = pread(b, second.data(), second.size(), at);
    if (got_a < 0 || got_a != got_b ||
        std::memcmp(first.data(), second.data(), static_cast<size_t>(got_a)) !=
            0)
      return false;
    if (got_a == 0) return true;
    at += got_a;
  }
}

int OpenToCompare(PlatformRun* run, const std::string& path) {
  const PathAt at = AtKeptDirectory(run, path);
  return openat(at.directory, at.name,
                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

// Whether the open file `in`, a plain file, has a twin at `copy`: another
// plain file, read-only, of its size, modification time and bytes.
// `*error` is that of the open or the look at `copy`, where it failed.
Probe HasTwinAt(PlatformRun* run, int in, const struct stat& source,
                const std::string& copy, int* error) {
  const int other = OpenToCompare(run, copy);
  if (other < 0) {
    *error = errno;
    return NamesNothing(errno) ? Probe::kNo : Probe::kCannotTell;
  }
  struct stat st;
  const bool looked = fstat(other, &st) == 0;
  if (!looked) *error = errno;
  const bool twin = looked && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0 &&
                    !SameInode(st, source) && st.st_size == source.st_size &&
                    st.st_mtim.tv_sec == source.st_mtim.tv_sec &&
                    st.st_mtim.tv_nsec == source.st_mtim.tv_nsec &&
                    SameBytes(in, other);
  close(other);
  return twin ? Probe::kYes : Probe::kNo;
}

}  // namespace

Probe IsTwinCopy(PlatformRun* run, const std::string& source,
                 const std::string& copy) {
  const int in = OpenToCompare(run, source);
  if (in < 0) return NamesNothing(errno) ? Probe::kNo : Probe::kCannotTell;
  struct stat st;
  int error = 0;
  const Probe twin = fstat(in, &st) != 0 ? Probe::kCannotTell
                     : !S_ISREG(st.st_mode)
                         ? Probe::kNo
                         : HasTwinAt(run, in, st, copy, &error);
  close(in);
  return twin;
}

Probe FilesHoldTheSameBytes(PlatformRun* run, const std::string& a,
                            const std::string& b) {
  const int first = OpenToCompare(run, a);
  if (first < 0) return NamesNothing(errno) ? Probe::kNo : Probe::kCannotTell;
  const int second = OpenToCompare(run, b);
  if (second < 0) {
    const Probe none = NamesNothing(errno) ? Probe::kNo : Probe::kCannotTell;
    close(first);
    return none;
  }
  struct stat st_a, st_b;
  const bool same = fstat(first, &st_a) == 0 && fstat(second, &st_b) == 0 &&
                    S_ISREG(st_a.st_mode) && S_ISREG(st_b.st_mode) &&
                    st_a.st_size == st_b.st_size && SameBytes(first, second);
  close(first);
  close(second);
  return same ? Probe::kYes : Probe::kNo;
}

namespace {

OperationOutcome RemoveCopiedSourceAsCompared(PlatformRun* run,
                                              const std::string& source,
                                              const std::string& copy) {
  // The file compared is the one whose name goes, and only while the name
  // still names it. It is held open until then: once closed, its inode
  // number could be given to a new file under that name.
  const int in = OpenToCompare(run, source);
  if (in < 0) return OperationFailed(OperationStep::kOpenSource, errno);
  struct stat compared;
  OperationOutcome removed;
  int error = 0;
  if (fstat(in, &compared) != 0) {
    removed = OperationFailed(OperationStep::kOpenSource, errno);
  } else if (!S_ISREG(compared.st_mode) || (compared.st_mode & 0222) != 0 ||
             HasTwinAt(run, in, compared, copy, &error) != Probe::kYes) {
    // Not a read-only plain file, or no longer the copy's twin.
    removed = OperationFailed(OperationStep::kCompare, error);
  } else if (RemoveNameOf(run, source, compared, OtherName::kNone, &removed) ==
             NameRemoval::kRemoved) {
    removed = {};
  }
  close(in);
  return removed;
}

}  // namespace

OperationOutcome RemoveCopiedSource(PlatformRun* run, const std::string& source,
                                    const std::string& copy) {
  return NotingSourceMissing(
      run, RemoveCopiedSourceAsCompared(run, source, copy), source);
}
