/*
 * Checks the wildcard matcher against a table of patterns and names: `*` stands for any run of
 * characters, even none, `?` for exactly one, letter case is ignored, and the pattern must cover
 * the whole name.
 */
#include "platform/posix/wildcard_match.h"

#include <gtest/gtest.h>

TEST(WildcardMatch, Table) {
  const struct {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"*.tic", "ab12.tic", true},
      {"*.tic", "AB12.TIC", true},
      {"*.tic", ".tic", true},
      {"*.tic", "a.tic.bad", false},
      {"*.tic", "a.ticket", false},
      {"*.tic", "a.ti", false},
      {"*.tic", "x.tic.tic", true},
      {"*.t?c", "a.TXC", true},
      {"*.t?c", "a.tc", false},
      {"*?", "", false},
      {"*", "any.tic", true},
      {"in*.tic", "inx.tic", true},
      {"in*.tic", "xin.tic", false},
      {"?.tic", "a.tic", true},
      {"?.tic", "ab.tic", false},
      {"*", "", true},
      {"", "", true},
      {"", "a", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
  };
  for (const auto& c : cases) {
    // EXPECT rather than ASSERT, so one failing row does not hide the rows after it.
    EXPECT_EQ(MatchesWildcard(c.pattern, c.name), c.matches)
        << c.pattern << " ~ " << c.name;
  }
}
