#include <gtest/gtest.h>

#include "run/run_driver.h"

TEST(AttributeTest, OnlyTheSixTicketBitsPass) {
  const struct {
    uint32_t attributes;
    bool passes;
  } cases[] = {
      {0x20, true},     // archive: an ordinary ticket
      {0x00, true},     // nothing at all
      {0x01, true},     // read-only
      {0x02, true},     // hidden
      {0x04, true},     // system
      {0x08, true},     // volume label
      {0x10, true},     // directory
      {0x3F, true},     // all six
      {0x80, false},    // the normal bit alone
      {0xA0, false},    // normal with archive
      {0x40, false},    // device
      {0x100, false},   // temporary
      {0x400, false},   // reparse point
      {0x2020, false},  // not content indexed
      {0x80000020, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PassesAttributeTest(c.attributes), c.passes)
        << std::hex << c.attributes;
  }
}
