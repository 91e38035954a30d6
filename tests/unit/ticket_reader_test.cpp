// The ticket reader on real files: what it reads and which errors it returns.
#include "ticket/ticket_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "platform/platform.h"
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

  std::string Link(const std::string& name, const std::string& target) {
    const fs::path path = directory_ / name;
    fs::create_symlink(target, path);
    return path.string();
  }

  std::string Fifo(const std::string& name) {
    const fs::path path = directory_ / name;
    EXPECT_EQ(mkfifo(path.c_str(), 0644), 0);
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
    ASSERT_TRUE(
        ReadTicketFacts(nullptr, Write("t.tic", c.text), &facts, &error))
        << c.what << ": error " << error;
    EXPECT_TRUE(facts.has_area && facts.has_file) << c.what;
    EXPECT_EQ(facts.area_name, c.area) << c.what;
    EXPECT_EQ(facts.file_name, c.file) << c.what;
  }
}

// The error, and what the open met, from the open itself.
TEST_F(TicketReader, ReturnsTheErrorOfWhatCannotBeRead) {
  const struct {
    const char* what;
    std::string path;
    const char* message;
    TicketMet met;
  } cases[] = {
      {"missing", (directory_ / "none.tic").string(), "File not found",
       TicketMet::kError},
      {"a directory", directory_.string(), "File access denied",
       TicketMet::kDirectory},
      // Neither a link nor what it leads to is read; nor a device or a pipe,
      // which would never end.
      {"a link to a ticket", Link("link.tic", Write("t.tic", "Area A\n")),
       "File access denied", TicketMet::kLink},
      {"a link to a device", Link("zero.tic", "/dev/zero"),
       "File access denied", TicketMet::kLink},
      {"a device", "/dev/zero", "File access denied", TicketMet::kNotPlainFile},
      {"a pipe", Fifo("fifo.tic"), "File access denied",
       TicketMet::kNotPlainFile},
  };
  for (const auto& c : cases) {
    TicketFacts facts;
    facts.has_area = true;  // from an earlier ticket
    int error = 0;
    TicketRefusal refused;
    refused.met = TicketMet::kBeingWritten;  // from an earlier ticket
    EXPECT_FALSE(ReadTicketFacts(nullptr, c.path, &facts, &error, &refused))
        << c.what;
    EXPECT_EQ(IoErrorMessage(error), c.message) << c.what;
    EXPECT_EQ(refused.met, c.met) << c.what;
    EXPECT_FALSE(facts.has_area) << c.what;
  }
}

// Reading stops at the limit: what the ticket has not given by then, a
// last line without its line end included, counts as lacking. The files are
// sparse: `head` at the start, `tail` at the end, zeros between.
TEST_F(TicketReader, StopsAtTheReadLimit) {
  constexpr uintmax_t kBeyond = 2 * uintmax_t{kTicketReadLimit};
  const struct {
    const char* what;
    std::string head;
    std::string tail;
    uintmax_t size;
    bool has_area;
    bool has_file;
    bool cut_short;
  } cases[] = {
      {"both lines, then more than the limit", "Area A\nFile F\n", "", kBeyond,
       true, true, false},
      {"one line, then more than the limit", "Area A\n", "", kBeyond, true,
       false, true},
      {"a name without end", "Area A\nFile ", "", kBeyond, true, false, true},
      {"the last line ends at the limit", "Area A\n", "\nFile F",
       kTicketReadLimit, true, false, true},
      {"the last line ends just before it", "Area A\n", "\nFile F",
       kTicketReadLimit - 1, true, true, false},
  };
  for (const auto& c : cases) {
    const std::string path = Write("big.tic", c.head);
    fs::resize_file(path, c.size - c.tail.size());
    std::ofstream(path, std::ios::binary | std::ios::app) << c.tail;
    ASSERT_EQ(fs::file_size(path), c.size) << c.what;
    TicketFacts facts;
    int error = 0;
    ASSERT_TRUE(ReadTicketFacts(nullptr, path, &facts, &error)) << c.what;
    EXPECT_EQ(facts.has_area, c.has_area) << c.what;
    EXPECT_EQ(facts.has_file, c.has_file) << c.what;
    EXPECT_EQ(facts.cut_short, c.cut_short) << c.what;
    EXPECT_EQ(facts.area_name, c.has_area ? "A" : "") << c.what;
    EXPECT_EQ(facts.file_name, c.has_file ? "F" : "") << c.what;
  }
}

}  // namespace
