// The POSIX error numbers in the error report: those that mean what a
// Windows error of the table means take its message, the others their own
// number.
#include <gtest/gtest.h>

#include <cerrno>

#include "run/run_failure.h"

TEST(ErrorReport, ErrnoMapsToItsOwnMessages) {
  const struct {
    int error;
    const char* message;
  } cases[] = {
      {ENOENT, "File not found"},
      {ENOTDIR, "Invalid filename"},
      {EMFILE, "Too many open files"},
      {ENFILE, "Too many open files"},
      {EACCES, "File access denied"},
      {EPERM, "File access denied"},
      {EISDIR, "File access denied"},
      {EIO, "I/O error 5"},
      // errno 3 and 4 are not Windows' "path not found" and "too many files"
      {ESRCH, "I/O error 3"},
      {EINTR, "I/O error 4"},
      {ENOSPC, "I/O error 28"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IoErrorMessage(c.error), c.message) << c.error;
  }
}
