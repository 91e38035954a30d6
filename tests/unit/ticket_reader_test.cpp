// The ticket reader on real files: what it reads and which errors it returns.
#include "ticket/ticket_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "run/run_failure.h"

namespace fs = std::filesystem;

namespace {

struct ReaderCase {
  const char* what;
  std::string text;
  const char* area;
  const char* file;
};

class TicketReader : public testing::Test {
 protected:
  void SetUp() override {
    // A directory of this test's own: ctest runs the tests of this suite,
    // and the same suite of the sanitizer build, side by side.
    directory_ =
        fs::path(testing::TempDir()) /
        ("ticket_reader_test." +
         std::string(
             testing::UnitTest::GetInstance()->current_test_info()->name()) +
         "." + std::to_string(std::random_device()()));
    fs::remove_all(directory_);
    fs::create_directories(directory_);
  }
  void TearDown() override { fs::remove_all(directory_); }

  std::string Write(const std::string& name, const std::string& text) {
    const fs::path path = directory_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  fs::path directory_;
};

TEST_F(TicketReader, ReadsBothLinesOfAFile) {
  // A keyword line across the reader's 64 KiB blocks, and one that the end
  // of the file ends.
  const ReaderCase cases[] = {
      {"last line without line end", "Area a.b\r\nFile x.zip", "a_b", "x.zip"},
      {"keyword line across blocks",
       std::string(65530, 'x') + "\nArea long.area\nFile f\n", "long_area",
       "f"},
  };
  for (const ReaderCase& c : cases) {
    TicketFacts facts;
    int error = 0;
    ASSERT_TRUE(ReadTicketFacts(Write("t.tic", c.text), &facts, &error))
        << c.what << ": error " << error;
    EXPECT_TRUE(facts.has_area && facts.has_file) << c.what;
    EXPECT_EQ(facts.area_name, c.area) << c.what;
    EXPECT_EQ(facts.file_name, c.file) << c.what;
  }
}

TEST_F(TicketReader, ReturnsTheErrorOfWhatCannotBeRead) {
  const struct {
    const char* what;
    std::string path;
    const char* message;
  } cases[] = {
      {"missing", (directory_ / "none.tic").string(), "File not found"},
      {"a directory", directory_.string(), "File access denied"},
  };
  for (const auto& c : cases) {
    TicketFacts facts;
    facts.has_area = true;  // from an earlier ticket
    int error = 0;
    EXPECT_FALSE(ReadTicketFacts(c.path, &facts, &error)) << c.what;
    EXPECT_EQ(IoErrorMessage(error), c.message) << c.what;
    EXPECT_FALSE(facts.has_area) << c.what;
  }
}

}  // namespace
