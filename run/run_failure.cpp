/*
 * Words the report of a failed run: an error code becomes a number through ReportedErrorNumber,
 * the number a message, and the message the report's last line.
 */
#include "run/run_failure.h"

#include <cstdio>

#include "platform/platform.h"

std::string FormatErrorReport(const std::string& module_name,
                              uint32_t code_offset,
                              const std::string& message) {
  char location[16];
  std::snprintf(location, sizeof location, "%08X",
                static_cast<unsigned>(code_offset));
  std::string report = "Exception EInOutError in module " + module_name +
                       " at " + location + ".\n" + message;
  // The table's messages carry no full stop, so it is added here; empty() goes first because
  // back() on an empty string is undefined.
  if (message.empty() || message.back() != '.') report += '.';
  report += "\r\n";
  return report;
}

std::string ReportedErrorMessage(ReportedError error) {
  if (error.is_windows_number) {
    switch (error.number) {
      case kWindowsFileNotFound:
        return "File not found";
      case kWindowsPathNotFound:
        return "Invalid filename";
      case kWindowsTooManyOpenFiles:
        return "Too many open files";
      case kWindowsAccessDenied:
        return "File access denied";
    }
  }
  // Also reached by Windows numbers outside the table: 32 gives "I/O error 32".
  return "I/O error " + std::to_string(error.number);
}

std::string IoErrorMessage(int error) {
  return ReportedErrorMessage(ReportedErrorNumber(error));
}
