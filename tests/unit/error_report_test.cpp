/*
 * Pins the error report's text byte for byte, and the choice of message for an error number. The
 * two steps are tested apart: the formatter takes its message ready made, the lookup takes a
 * number and whose number it is.
 */
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "run/run_failure.h"

TEST(ErrorReport, FormatsKindModuleLocationAndMessage) {
  // The address is padded to eight upper-case hex digits, and only the last line ends in \r\n.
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
  // An empty message ends in no full stop, so it still gets one.
  EXPECT_EQ(FormatErrorReport("m", 0, ""),
            "Exception EInOutError in module m at 00000000.\n.\r\n");
}

TEST(ErrorReport, OneTableOfMessagesForWindowsNumbers) {
  const struct {
    // A row without the second member holds a Windows number.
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
