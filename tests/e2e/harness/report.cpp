/*
 * Checks a report as a fixed head, eight upper-case hex digits of any value, and a fixed tail.
 */
#include "report.h"

#include <gtest/gtest.h>

#include <cctype>

namespace e2e {

void ExpectReport(const std::string& out, const std::string& module,
                  const std::string& message) {
  const std::string head = "Exception EInOutError in module " + module + " at ";
  const std::string tail = ".\n" + message + ".\r\n";
  // Fatal, since the offsets below hold for this length alone.
  ASSERT_EQ(out.size(), head.size() + 8 + tail.size())
      << testing::PrintToString(out);
  EXPECT_EQ(out.substr(0, head.size()), head);
  EXPECT_EQ(out.substr(head.size() + 8), tail);
  for (char c : out.substr(head.size(), 8)) {
    EXPECT_TRUE(std::isdigit(c) || (c >= 'A' && c <= 'F')) << out;
  }
}

}  // namespace e2e
