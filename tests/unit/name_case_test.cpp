// Names found in another case on a real directory: what a listing kept says,
// and that it is read again once it is told to be out of date.
#include "platform/name_case.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

TEST(NameCase, AListingOutOfDateIsReadAgain) {
  const fs::path directory =
      fs::path(testing::TempDir()) /
      ("name_case_test." + std::to_string(std::random_device()()));
  fs::remove_all(directory);
  fs::create_directories(directory);
  const std::string prefix = directory.string() + "/";

  // The first miss reads the directory, which holds no such name.
  EXPECT_EQ(PathAsFound(prefix + "NEWS.ZIP", prefix.size()),
            prefix + "NEWS.ZIP");
  std::ofstream(directory / "news.zip") << "news";
  // Read once in a run: what came since is not seen...
  EXPECT_EQ(PathAsFound(prefix + "NEWS.ZIP", prefix.size()),
            prefix + "NEWS.ZIP");
  // ...until the listing is told to be out of date, as after a run that
  // another process made.
  ForgetListings();
  EXPECT_EQ(PathAsFound(prefix + "NEWS.ZIP", prefix.size()),
            prefix + "news.zip");
  fs::remove_all(directory);
}
