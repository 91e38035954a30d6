/*
 * Checks that the directory part keeps its last separator, so that a file name can be appended to
 * it as it stands, and is empty where no separator occurs.
 */
#include <gtest/gtest.h>

#include "platform/platform.h"

TEST(PathPart, DirectoryPartUpToTheLastSeparator) {
  const struct {
    const char* path;
    // With "/" alone a backslash is an ordinary character; the Windows set also cuts after a
    // drive's colon.
    const char* separators;
    const char* directory;
  } cases[] = {
      {"/mail/in/a.tic", "/", "/mail/in/"},
      {"/mail/in/", "/", "/mail/in/"},
      {"a.tic", "/", ""},
      {"", "/", ""},
      {"c:\\mail\\in\\a.tic", "/", ""},
      {"c:\\mail\\in\\a.tic", kWindowsDirectorySeparators, "c:\\mail\\in\\"},
      {"c:\\mail/in/a.tic", kWindowsDirectorySeparators, "c:\\mail/in/"},
      {"c:a.tic", kWindowsDirectorySeparators, "c:"},
      {"\\\\server\\share\\a", kWindowsDirectorySeparators,
       "\\\\server\\share\\"},
      {"a.tic", kWindowsDirectorySeparators, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DirectoryPartOf(c.path, c.separators), c.directory)
        << c.path << " split at " << c.separators;
  }
}
