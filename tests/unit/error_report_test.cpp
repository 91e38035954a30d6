#include <gtest/gtest.h>

#include "platform/platform.h"
#include "run/run_failure.h"

TEST(ErrorReport, FormatsKindModuleLocationAndMessage) {
  EXPECT_EQ(FormatErrorReport("KOB_tic.exe", 0x1A2B, "File not found"),
            "Exception EInOutError in module KOB_tic.exe at 00001A2B.\n"
            "File not found.\r\n");
  EXPECT_EQ(FormatErrorReport("KOB_tic", 0xDEADBEEF, "I/O error 32"),
            "Exception EInOutError in module KOB_tic at DEADBEEF.\n"
            "I/O error 32.\r\n");
}

TEST(ErrorReport, AddsNoSecondFullStop) {
  EXPECT_EQ(FormatErrorReport("m", 0, "Done."),
            "Exception EInOutError in module m at 00000000.\nDone.\r\n");
  EXPECT_EQ(FormatErrorReport("m", 0, ""),
            "Exception EInOutError in module m at 00000000.\n.\r\n");
}

TEST(ErrorReport, OneTableOfMessagesForWindowsNumbers) {
  const struct {
    ReportedError error;
    const char* message;
  } cases[] = {
      {{kWindowsFileNotFound}, "File not found"},
      {{kWindowsPathNotFound}, "Invalid filename"},
      {{kWindowsTooManyOpenFiles}, "Too many open files"},
      {{kWindowsAccessDenied}, "File access denied"},
      {{kWindowsSharingViolation}, "I/O error 32"},
      {{123}, "I/O error 123"},
      // A platform's own number is never taken for Windows' error of that
      // number.
      {{5, false}, "I/O error 5"},
      {{2, false}, "I/O error 2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReportedErrorMessage(c.error), c.message) << c.error.number;
  }
}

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
