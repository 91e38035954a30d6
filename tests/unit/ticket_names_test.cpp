#include <gtest/gtest.h>

#include "ticket/ticket_disposal.h"

TEST(TicketNames, FileNameNamesAFileOfTheInboundDirectory) {
  const struct {
    std::string name;
    bool names_inbound_file;
  } cases[] = {
      {"NEWS.ZIP", true}, {"news.old.zip", true}, {"a b", true},
      {"..", true},  // no separator: the file test decides (a directory)
      {"", false},        {"..\\x", false},       {"c:x", false},
      {"a/b", false},     {"\\x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NamesInboundFile(c.name), c.names_inbound_file) << c.name;
  }
}
