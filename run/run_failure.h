// How a run fails: the error report and the exit, which the run driver
// calls.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

// "Exception EInOutError in module M at 0000ABCD." LF "Message." CR LF
std::string FormatErrorReport(const std::string& module_name,
                              uint32_t code_offset, const std::string& message);

// The message of the error report for a platform error code.
std::string IoErrorMessage(int error);
// The one table of messages, for an error as the report shows it.
std::string ReportedErrorMessage(ReportedError error);

// Writes the error report for a platform error code and ends the process with
// status 1. The code location reported is the caller's.
[[noreturn]] void EndRunWithIoError(int error);
