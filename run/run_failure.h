// How a run fails: the error report's words.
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
