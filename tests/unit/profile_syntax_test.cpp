/*
 * Feeds profile text straight to the lookup and checks both its result and the value handed back.
 * Section and key match in any case, and the first section of that name decides: a key in a later
 * [paths] is not found. A matching pair of quotes goes and keeps the blanks inside it; a lone or
 * mismatched quote stays.
 */
#include "platform/posix/profile_syntax.h"

#include <gtest/gtest.h>

TEST(ProfileSyntax, Table) {
  const struct {
    const char* text;
    const char* found;  // nullptr: the key is not there
  } cases[] = {
      {"[paths]\ninput=/in/\n", "/in/"},
      {"[paths]\r\ninput=/in/\r\n", "/in/"},
      {"[paths]\ninput=/in/", "/in/"},
      {"  [ PATHS ]  \n  INPUT  =  /in/  \n", "/in/"},
      {"[paths]\ninput=\n", ""},
      {"[paths]\ninput=\"/my in/\"\n", "/my in/"},
      {"[paths]\ninput=' /in/ '\n", " /in/ "},
      {"[paths]\ninput=\"/in/'\n", "\"/in/'"},
      {"[paths]\ninput=\"\n", "\""},
      {"[paths]\ninput=a=b\n", "a=b"},
      {"[paths]\ninput=/one/\ninput=/two/\n", "/one/"},
      {"[paths]\noutput=/o/\n[paths]\ninput=/late/\n", nullptr},
      {"[other]\ninput=/x/\n[paths]\ninput=/in/\n", "/in/"},
      {"[paths]\n;input=/x/\n#input=/y/\ninput=/in/\n", "/in/"},
      {"input=/x/\n[paths]\n", nullptr},
      {"[paths]\n[other]\ninput=/x/\n", nullptr},
      {"[paths]\ninputs=/x/\n", nullptr},
      {"[paths]\ninput /x/\n", nullptr},
      {"[paths\ninput=/x/\n", nullptr},
      {"", nullptr},
      {"\xEF\xBB\xBF[paths]\r\ninput=/in/\r\n", "/in/"},
      {"[paths]\n\xEF\xBB\xBFinput=/x/\n", nullptr},
  };
  for (const auto& c : cases) {
    // An empty value must overwrite this, which tells "input=" from a missing key.
    std::string value = "untouched";
    const bool found = FindProfileValue(c.text, "paths", "input", &value);
    EXPECT_EQ(found, c.found != nullptr) << c.text;
    if (c.found && found) {
      EXPECT_EQ(value, c.found) << c.text;
    }
  }
}

TEST(ProfileSyntax, LongValueIsCutTo2047Bytes) {
  const std::string long_value(5000, 'x');
  std::string value;
  ASSERT_TRUE(FindProfileValue("[paths]\ninput=" + long_value + "\n", "paths",
                               "input", &value));
  // The cut is no failure: of 5000 bytes the first 2047 come back.
  EXPECT_EQ(value, long_value.substr(0, 2047));
}
