// The exact form of the error report a run ends with.
#pragma once

#include <string>

namespace e2e {

// The exact bytes of the error report, but for its eight hex digits.
void ExpectReport(const std::string& out, const std::string& module,
                  const std::string& message);

}  // namespace e2e
