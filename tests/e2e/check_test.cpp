// What only the check companion reports: the setup around the tickets, the
// .bad tickets and --retry-bad, its usage; and the whole report for a few
// setups, so that a change of wording is seen.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>

#include "harness.h"

using namespace e2e;

namespace {

struct CheckOptions {
  std::vector<std::string> args;
  // binkd's configuration (none there: no mailer).
  std::string binkd_cfg = "/nonexistent/binkd.cfg";
  std::string user;  // none: the test's own
};

// The companion in the sandbox.
Outcome RunCheck(const Stage& run, const CheckOptions& options = {}) {
  const Stage check = CheckStage(run);
  std::vector<std::string> env = run.runner.platform == Platform::kWindows
                                     ? WineEnvironment()
                                     : std::vector<std::string>{};
  env.push_back("KOB_TIC_CHECK_BINKD_CFG=" + options.binkd_cfg);
  return Finish(Spawn(CommandLine(check.runner, options.args), env,
                      {.cwd = run.box.root, .user = options.user}));
}

// The report with the sandbox and the profile's directory named as in the
// golden texts below.
std::string Generic(std::string text, const Stage& run) {
  const std::pair<std::string, std::string> replacements[] = {
      {run.box.root.string(), "{root}"},
      {run.runner.profile_file.string(), "{profile}"},
      {"KOB_tic-check " KOB_TIC_VERSION, "KOB_tic-check {version}"},
  };
  for (const auto& [from, to] : replacements) {
    for (size_t at; (at = text.find(from)) != std::string::npos;)
      text.replace(at, from.size(), to);
  }
  return text;
}

void ChownTree(const fs::path& root, const std::string& user) {
  const passwd* account = getpwnam(user.c_str());
  ASSERT_NE(account, nullptr) << user;
  std::vector<fs::path> paths = {root};
  for (const auto& entry : fs::recursive_directory_iterator(root))
    paths.push_back(entry.path());
  for (const fs::path& path : paths)
    ASSERT_EQ(lchown(path.c_str(), account->pw_uid, account->pw_gid), 0)
        << path;
}

std::string OwnerName(const fs::path& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "";
  const passwd* user = getpwuid(st.st_uid);
  return user ? user->pw_name : std::to_string(st.st_uid);
}

// ---------------------------------------------------------------- golden

struct Golden {
  std::string name;
  std::vector<Node> before;
  std::optional<std::string> profile = kStandardProfile;
  std::string binkd_cfg;  // "" for none; "{root}" becomes the sandbox
  std::string report;     // the whole of it
  int status = 0;
};

const std::vector<Golden>& Goldens() {
  static const std::vector<Golden> goldens = {
      {.name = "AllWell",
       .before = {Dir("in"), Dir("in/insecure"), Dir("out"),
                  Dir("out/FIDO_NEWS"),
                  File("in/ab12.tic", Tic("FIDO.NEWS", "NEWS.ZIP")),
                  File("in/NEWS.ZIP", "news")},
       .binkd_cfg = "# the documented setup\n"
                    "inbound {root}/in\n"
                    "inbound-nonsecure \"{root}/in/insecure\"\n",
       .report =
           R"(KOB_tic-check {version}: what a run of KOB_tic would do now (nothing is changed)
Profile: {profile} (read)
Inbound (input): {root}/in/
  a directory in which you may create, rename and delete entries
File echo (output): {root}/out/
  a directory in which you may create, rename and delete entries
Mailer: {root}/binkd.cfg
  secure sessions into {root}/in, unsecure sessions into {root}/in/insecure
Tickets, in the order a run meets them:
  ab12.tic
    area "FIDO_NEWS", file "NEWS.ZIP"
    filed: into an existing area, {root}/out/FIDO_NEWS/NEWS.ZIP
Nothing needs you.
)"},
      {.name = "WrongSetup",
       .before = {Dir("in"), File("in/ab12.tic", Tic("FIDO.NEWS", "NEWS.ZIP")),
                  File("in/NEWS.ZIP", "news"),
                  File("in/cd34.bad", Tic("FIDO.NEWS", "LATE.ZIP")),
                  File("in/LATE.ZIP", "late")},
       .binkd_cfg = "inbound {root}/in/\n",
       .report =
           R"(KOB_tic-check {version}: what a run of KOB_tic would do now (nothing is changed)
Profile: {profile} (read)
Inbound (input): {root}/in/
  a directory in which you may create, rename and delete entries
File echo (output): {root}/out/
  ! no directory is there: make it, for the user that runs KOB_tic
Mailer: {root}/binkd.cfg
  secure sessions into {root}/in/, unsecure sessions into {root}/in/ (no inbound-nonsecure: binkd takes the inbound)
  ! unsecure sessions (nodes without a password) deliver into the profile's input, so any node can have files filed into your areas: give them a directory of their own, e.g. "inbound-nonsecure /var/spool/ftn/inb/insecure" (made for the mail user), and restart binkd
Tickets set aside (.bad):
  cd34.bad
  ! its file {root}/in/LATE.ZIP has arrived since: rename it to cd34.tic (or run KOB_tic-check --retry-bad), and the next run files it
Tickets, in the order a run meets them:
  ab12.tic
    area "FIDO_NEWS", file "NEWS.ZIP"
    ! waits: the area directory {root}/out/FIDO_NEWS cannot be made: its parent is missing or may not be written, or the name is not one the system takes
4 things need you (marked !).
)",
       .status = 1},
      {.name = "NoProfile",
       .before = {},
       .profile = std::nullopt,
       .report =
           R"(KOB_tic-check {version}: what a run of KOB_tic would do now (nothing is changed)
Profile: {profile} is not there: the built-in paths apply
Inbound (input): /mail/Inbound/
  ! no directory is there: make it, for the user that runs KOB_tic
File echo (output): /mail/Fileecho/
  ! no directory is there: make it, for the user that runs KOB_tic
Tickets, in the order a run meets them:
  none
2 things need you (marked !).
)",
       .status = 1},
  };
  return goldens;
}

class NativeCheckGolden : public testing::TestWithParam<Golden> {};

TEST_P(NativeCheckGolden, Report) {
  const Golden& g = GetParam();
  if (!g.profile && fs::exists("/mail"))
    GTEST_SKIP() << "/mail exists here: the built-in paths are not missing";
  const Stage run =
      PrepareRun(Platform::kNative, "Check" + g.name, {.profile = g.profile});
  Lay(run.box, g.before);
  std::string binkd_cfg = "/nonexistent/binkd.cfg";
  if (!g.binkd_cfg.empty()) {
    binkd_cfg = (run.box.root / "binkd.cfg").string();
    std::string text = g.binkd_cfg;
    for (size_t at; (at = text.find("{root}")) != std::string::npos;)
      text.replace(at, 6, run.box.root.string());
    std::ofstream(binkd_cfg) << text;
  }
  const auto laid = Snapshot(run.box);
  const Outcome outcome = RunCheck(run, {.binkd_cfg = binkd_cfg});
  EXPECT_EQ(Generic(outcome.out, run), g.report);
  EXPECT_EQ(outcome.status, g.status);
  EXPECT_EQ(outcome.err, "");
  EXPECT_TRUE(Snapshot(run.box) == laid) << "the check changed something";
}

INSTANTIATE_TEST_SUITE_P(Native, NativeCheckGolden,
                         testing::ValuesIn(Goldens()),
                         [](const testing::TestParamInfo<Golden>& info) {
                           return info.param.name;
                         });

// ---------------------------------------------------------------- users

// One run as root made an area directory root's own; the mail user's runs
// could never file into it again. The check shows that, and what a run as
// root makes now belongs to the file echo's owner.
TEST(NativeCheck, RootOwnedAreaAndARunAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const Stage run = PrepareRun(Platform::kNative, "CheckRootOwnedArea",
                               {.profile = kStandardProfile});
  Lay(run.box, {Dir("in"), Dir("out"), File("in/t.tic", Tic("TEST_AREA", "F")),
                File("in/F", "data")});
  ChownTree(run.box.root, "nobody");
  Lay(run.box, {Dir("out/TEST_AREA")});  // made by root
  chmod(Where(run.box, "out/TEST_AREA").c_str(), 0755);

  Outcome checked = RunCheck(run, {.user = "nobody"});
  EXPECT_EQ(checked.status, 1);
  const std::string area = Where(run.box, "out/TEST_AREA").string();
  EXPECT_NE(checked.out.find("  ! area directory " + area +
                             " belongs to root:root, and you may not write "
                             "in it"),
            std::string::npos)
      << checked.out;
  EXPECT_NE(checked.out.find("    ! waits: you may not write in the area "
                             "directory " +
                             area),
            std::string::npos)
      << checked.out;
  EXPECT_EQ(RunProgram(run, {.user = "nobody"}).out, "ok\r\n");
  EXPECT_TRUE(fs::exists(Where(run.box, "in/t.tic")));

  // A run as root: the new area is the file echo's owner's.
  Lay(run.box, {File("in/u.tic", Tic("NEW_AREA", "G")), File("in/G", "more")});
  fs::remove(Where(run.box, "in/t.tic"));
  EXPECT_EQ(RunProgram(run).out, "ok\r\n");
  EXPECT_EQ(OwnerName(Where(run.box, "out/NEW_AREA")), "nobody");
  EXPECT_EQ(ReadAll(Where(run.box, "out/NEW_AREA/G")), "more");
  Lay(run.box, {File("in/v.tic", Tic("NEW_AREA", "H")), File("in/H", "last")});
  ChownTree(Where(run.box, "in"), "nobody");
  checked = RunCheck(run, {.user = "nobody"});
  EXPECT_EQ(checked.out.find("NEW_AREA belongs"), std::string::npos)
      << checked.out;
  EXPECT_EQ(RunProgram(run, {.user = "nobody"}).out, "ok\r\n");
  EXPECT_EQ(ReadAll(Where(run.box, "out/NEW_AREA/H")), "last");
}

// Directories the user may not write, and a path without its separator.
TEST(NativeCheck, DirectoriesNotWritableAndAPathWithoutItsSeparator) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const Stage run =
      PrepareRun(Platform::kNative, "CheckNotWritable",
                 {.profile = "[paths]\r\ninput={in}\r\noutput={root}out\r\n"});
  Lay(run.box, {Dir("in"), Dir("out")});
  chmod(run.box.root.c_str(), 0755);
  const Outcome checked = RunCheck(run, {.user = "nobody"});
  EXPECT_EQ(checked.status, 1);
  const std::string out = Where(run.box, "out").string();
  for (const std::string& line :
       {"Inbound (input): " + Where(run.box, "in").string() +
            "/\n  ! a directory in which you may not create, rename and "
            "delete entries (owner root:root)",
        "File echo (output): " + out +
            "\n  ! it lacks its trailing /: every "
            "name is put right after it (" +
            out + "NAME); add the separator"}) {
    EXPECT_NE(checked.out.find(line), std::string::npos) << checked.out;
  }
}

// ---------------------------------------------------------------- both

class CheckOn : public testing::TestWithParam<Platform> {};

// Only a .bad ticket whose file is there is renamed back, and never onto a
// ticket; the next run files it.
TEST_P(CheckOn, RetryBad) {
  const Stage run =
      PrepareRun(GetParam(), "CheckRetryBad", {.profile = kStandardProfile});
  if (HasFatalFailure()) return;
  Lay(run.box, {Dir("in"), Dir("out"), File("in/a.bad", Tic("A", "FA")),
                File("in/FA", "arrived"), File("in/b.bad", Tic("B", "FB")),
                File("in/c.bad", Tic("C", "FC")),
                File("in/c.tic", Tic("C", "FC")), File("in/FC", "ticketed")});
  const Outcome retried = RunCheck(run, {.args = {"--retry-bad"}});
  EXPECT_EQ(retried.status, 1) << retried.out;  // b.bad and c.bad remain
  EXPECT_NE(retried.out.find("renamed back to a.tic"), std::string::npos)
      << retried.out;
  const auto after_retry = Snapshot(run.box);
  const auto expected =
      AsTree({Dir("in"), Dir("out"), File("in/a.tic", Tic("A", "FA")),
              File("in/FA", "arrived"), File("in/b.bad", Tic("B", "FB")),
              File("in/c.bad", Tic("C", "FC")),
              File("in/c.tic", Tic("C", "FC")), File("in/FC", "ticketed")});
  EXPECT_TRUE(after_retry == expected) << Describe(after_retry);

  EXPECT_EQ(RunProgram(run).out, "ok\r\n");
  EXPECT_EQ(ReadAll(Where(run.box, "out/A/FA")), "arrived");
  EXPECT_EQ(ReadAll(Where(run.box, "out/C/FC")), "ticketed");
  EXPECT_TRUE(fs::exists(Where(run.box, "in/b.bad")));
  EXPECT_TRUE(fs::exists(Where(run.box, "in/c.bad")));
}

// A .bad ticket whose file is in the inbound in another case is renamed
// back; one whose area holds a file that differs only in case (a second
// delivery set aside) is not: renamed back, it would replace that file.
TEST_P(CheckOn, RetryBadInOtherCase) {
  const Stage run = PrepareRun(GetParam(), "CheckRetryBadInOtherCase",
                               {.profile = kStandardProfile});
  if (HasFatalFailure()) return;
  const std::vector<Node> twin = {
      Dir("out/B"), File("out/B/THREE.ZIP", "upper"),
      File("in/e.bad", Tic("B", "three.zip")), File("in/three.zip", "lower")};
  Lay(run.box, {Dir("in"), Dir("out"), File("in/d.bad", Tic("A", "NEWS.ZIP")),
                File("in/news.zip", "arrived")});
  Lay(run.box, twin);
  const Outcome retried = RunCheck(run, {.args = {"--retry-bad"}});
  EXPECT_EQ(retried.status, 1) << retried.out;  // e.bad remains
  EXPECT_NE(retried.out.find("renamed back to d.tic"), std::string::npos)
      << retried.out;
  EXPECT_NE(retried.out.find("differs only in case"), std::string::npos)
      << retried.out;
  EXPECT_EQ(RunProgram(run).out, "ok\r\n");
  std::vector<Node> expected = {Dir("in"), Dir("out"), Dir("out/A"),
                                File("out/A/NEWS.ZIP", "arrived")};
  expected.insert(expected.end(), twin.begin(), twin.end());
  const auto actual = Snapshot(run.box);
  EXPECT_TRUE(actual == AsTree(expected)) << Describe(actual);
}

TEST_P(CheckOn, Usage) {
  const Stage run = PrepareRun(GetParam(), "CheckUsage");
  if (HasFatalFailure()) return;
  const std::string end =
      GetParam() == Platform::kWindows ? "\r\n" : std::string("\n");
  Outcome outcome = RunCheck(run, {.args = {"--frobnicate"}});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.out, "");
  EXPECT_NE(outcome.err.find("unknown argument \"--frobnicate\""),
            std::string::npos)
      << outcome.err;
  outcome = RunCheck(run, {.args = {"--version"}});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "KOB_tic-check " KOB_TIC_VERSION + end);
  outcome = RunCheck(run, {.args = {"--help"}});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out.rfind("Usage: KOB_tic-check [--retry-bad]" + end, 0),
            0u)
      << outcome.out;
}

INSTANTIATE_TEST_SUITE_P(Native, CheckOn, testing::Values(Platform::kNative));
INSTANTIATE_TEST_SUITE_P(Windows, CheckOn, testing::Values(Platform::kWindows));

// The .zip brings a KOB_tic.ini beside the programs; a run reads only the
// one in the Windows directory.
TEST(WindowsCheck, ProfileBesideTheProgramsIsNotRead) {
  const Stage run = PrepareRun(Platform::kWindows, "CheckProfileBeside");
  if (HasFatalFailure()) return;
  const fs::path beside =
      fs::path(CheckStage(run).runner.exe).parent_path() / "KOB_tic.ini";
  if (!fs::exists(beside)) std::ofstream(beside) << kStandardProfile;
  const Outcome outcome = RunCheck(run);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.out.find("Profile: C:\\windows\\KOB_tic.ini is not there: "
                             "the built-in paths apply\r\n  ! "),
            std::string::npos)
      << outcome.out;
  EXPECT_NE(outcome.out.find("KOB_tic.ini is not read by a run: edit it and "
                             "move it to C:\\windows\\KOB_tic.ini"),
            std::string::npos)
      << outcome.out;
}

}  // namespace
