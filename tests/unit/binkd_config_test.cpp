// The check's reading of binkd's configuration, on files of the test's own:
// each included file is read once, however often it is included, and what
// it sets counts at each of its include lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "check/check.h"

namespace fs = std::filesystem;

namespace {

class BinkdConfig : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("binkd_config_test." + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const {
    return (dir_ / name).string();
  }
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ / name) << text;
  }
  std::string Includes(const std::string& name, int times) const {
    std::string lines;
    for (int i = 0; i < times; ++i) lines += "include " + Path(name) + "\n";
    return lines;
  }
  fs::path dir_;
};

// Three includes of the next file on each of eight levels: read one by one,
// 3^7 readings of the deepest file.
TEST_F(BinkdConfig, FanOutOfIncludesReadsEachFileOnce) {
  constexpr int kLevels = 8;
  Write("level0", "inbound /in\n" + Includes("level1", 3));
  for (int level = 1; level < kLevels - 1; ++level)
    Write("level" + std::to_string(level),
          Includes("level" + std::to_string(level + 1), 3));
  Write("level7",
        "inbound-nonsecure /in/insecure\nexec \"KOB_tic-check --run\" *.tic\n");
  const MailerInbounds read = ReadBinkdConfig(Path("level0"));
  EXPECT_EQ(read.files_read, kLevels);
  EXPECT_TRUE(read.problems.empty());
  EXPECT_EQ(read.unsecure, "/in/insecure");
  EXPECT_EQ(read.unsecure_at.file, Path("level7"));
  ASSERT_EQ(read.execs.size(), 1u);  // one line, however often included
  EXPECT_EQ(read.execs[0].command, "KOB_tic-check --run");
  EXPECT_EQ(read.execs[0].at.line, 2);
}

// A file included again after a line that sets the same keyword sets it
// again, from its first reading.
TEST_F(BinkdConfig, FileIncludedAgainSetsItsKeywordsAgain) {
  Write("inc", "inbound-nonsecure /from/include\n");
  Write("main", "include " + Path("inc") +
                    "\ninbound /in\ninbound-nonsecure /from/main\n"
                    "include " +
                    Path("inc") + "\n");
  const MailerInbounds read = ReadBinkdConfig(Path("main"));
  EXPECT_EQ(read.files_read, 2);
  EXPECT_EQ(read.secure, "/in");
  EXPECT_EQ(read.unsecure, "/from/include");
  // A loop is still told as one.
  Write("loop", "include " + Path("main") + "\n");
  Write("main", "inbound /in\ninclude " + Path("loop") + "\n");
  const MailerInbounds looped = ReadBinkdConfig(Path("main"));
  ASSERT_EQ(looped.problems.size(), 1u);
  EXPECT_NE(looped.problems[0].find("which is already being read"),
            std::string::npos);
}

}  // namespace
