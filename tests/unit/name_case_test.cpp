// Names found in another case on a real directory: what a listing kept says,
// and that the next run reads it again.
#include "platform/name_case.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A new directory of the test's own, as a path with its trailing "/".
std::string NewDirectory() {
  const fs::path directory =
      fs::path(testing::TempDir()) /
      ("name_case_test." + std::to_string(std::random_device()()));
  fs::remove_all(directory);
  fs::create_directories(directory);
  return directory.string() + "/";
}

}  // namespace

TEST(NameCase, TheNextRunReadsTheDirectoryAgain) {
  const std::string prefix = NewDirectory();

  // The first miss reads the directory, which holds no such name.
  PlatformRun* run = StartPlatformRun();
  EXPECT_EQ(PathAsFound(run, prefix + "NEWS.ZIP", prefix.size()),
            prefix + "NEWS.ZIP");
  std::ofstream(prefix + "news.zip") << "news";
  // Read once in a run: what came since is not seen...
  EXPECT_EQ(PathAsFound(run, prefix + "NEWS.ZIP", prefix.size()),
            prefix + "NEWS.ZIP");
  // ...by that run; the next one reads the directory anew.
  EndPlatformRun(run);
  run = StartPlatformRun();
  EXPECT_EQ(PathAsFound(run, prefix + "NEWS.ZIP", prefix.size()),
            prefix + "news.zip");
  EndPlatformRun(run);
  fs::remove_all(prefix);
}

// A directory that cannot be read for want of descriptors is not taken to
// hold nothing for the rest of the run: once descriptors are free again,
// the older copy in another case is found.
TEST(NameCase, ADirectoryNotReadForWantOfDescriptorsIsReadLater) {
  const std::string prefix = NewDirectory();
  std::ofstream(prefix + "news.zip") << "news";
  PlatformRun* const run = StartPlatformRun();
  rlimit was;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &was), 0);
  rlimit low = was;
  low.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> taken;
  for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
    taken.push_back(fd);
  const std::string while_none_left =
      PathAsFound(run, prefix + "NEWS.ZIP", prefix.size());
  for (const int fd : taken) close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &was), 0);
  EXPECT_EQ(while_none_left, prefix + "NEWS.ZIP");
  EXPECT_EQ(PathAsFound(run, prefix + "NEWS.ZIP", prefix.size()),
            prefix + "news.zip");
  EndPlatformRun(run);
  fs::remove_all(prefix);
}

// The listing takes a name eight bytes at a time: letters at the ends of the
// alphabet, at the borders of those eight bytes and in the last few, and
// bytes beside the letters or above ASCII, in names of one case and of
// mixed case, are each found from another spelling.
TEST(NameCase, EveryLetterFoldsWhereverItStands) {
  const std::string prefix = NewDirectory();
  const struct {
    const char* looked_for;
    const char* entry;  // "" where none is found
  } cases[] = {
      {"Q", "q"},
      {"AZ.ZIP", "az.zip"},
      {"za_1234", "ZA_1234"},
      {"ABCDEFGH", "abcdefgh"},
      {"ABCDEFGHZ", "abcdefghz"},
      {"0123456z", "0123456Z"},
      {"0123456789ABCDEF", "0123456789abcdeF"},
      {"AAAAAAAAbAAAAAAAA", "aaaaaaaaBaaaaaaaa"},
      {"fABCDEFGHIJK.ZIP", "Fabcdefghijk.zip"},
      {"@[`{.ZIP", "@[`{.zip"},
      {"\xe9T\xe9.ZIP", "\xe9t\xe9.zip"},
      // Letters beyond ASCII are other names.
      {"\xc9T\xc9.ZIP", ""},
  };
  for (const auto& c : cases)
    if (*c.entry != '\0') std::ofstream(prefix + c.entry) << "data";
  PlatformRun* const run = StartPlatformRun();
  for (const auto& c : cases) {
    EXPECT_EQ(PathAsFound(run, prefix + c.looked_for, prefix.size()),
              prefix + (*c.entry != '\0' ? c.entry : c.looked_for))
        << c.looked_for;
  }
  EndPlatformRun(run);
  fs::remove_all(prefix);
}

// A directory of more names than an area's listing holds, sorted in parts
// and looked through without the table of bits: each is found in another
// case all the same.
TEST(NameCase, ALargeDirectoryIsFoundAsASmallOne) {
  const std::string prefix = NewDirectory();
  constexpr int kNames = 9000;
  const auto name = [](int i, const char* format) {
    char text[32];
    std::snprintf(text, sizeof text, format, i);
    return std::string(text);
  };
  for (int i = 0; i < kNames; ++i)
    std::ofstream(prefix + name(i, "large%05d.zip"));
  PlatformRun* const run = StartPlatformRun();
  for (int i = 0; i < kNames; i += 7) {
    ASSERT_EQ(
        PathAsFound(run, prefix + name(i, "LARGE%05d.ZIP"), prefix.size()),
        prefix + name(i, "large%05d.zip"));
  }
  EndPlatformRun(run);
  fs::remove_all(prefix);
}
