// What only the check companion reports: the setup around the tickets, the
// .bad tickets and --retry-bad, its usage; and the whole report for a few
// setups, so that a change of wording is seen.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>

#include "harness.h"

using namespace e2e;

namespace {

// What varies between launches of the check. A value made with the defaults starts it without
// arguments, without a mailer and without a change of user.
struct CheckOptions {
  std::vector<std::string> args;
  // binkd's configuration (none there: no mailer).
  std::string binkd_cfg = "/nonexistent/binkd.cfg";
  std::string user;  // none: the test's own
};

// The companion in the sandbox.
Outcome RunCheck(const Stage& run, const CheckOptions& options = {}) {
  // The command line comes from the companion's own stage, while the platform, the working
  // directory and the sandbox are those of the run's stage, so the check looks at the setup the
  // test has laid out.
  const Stage check = CheckStage(run);
  std::vector<std::string> env = run.runner.platform == Platform::kWindows
                                     ? WineEnvironment()
                                     : std::vector<std::string>{};
  // Set at every launch, even for a setup without a mailer: the default then names a file that
  // does not exist, and the golden reports of such setups have no Mailer line at all.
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
      {CheckStage(run).runner.exe, "{check}"},
      {"KOB_tic-check " KOB_TIC_VERSION, "KOB_tic-check {version}"},
  };
  for (const auto& [from, to] : replacements) {
    for (size_t at; (at = text.find(from)) != std::string::npos;)
      text.replace(at, from.size(), to);
  }
  return text;
}

// The owner by name, or the numeric id as text when the user database has no entry for it. lstat
// is used, so for a symbolic link the answer is the owner of the link itself. An empty string
// means the path could not be looked up, and it compares unequal to the name a test expects.
std::string OwnerName(const fs::path& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "";
  const passwd* user = getpwuid(st.st_uid);
  return user ? user->pw_name : std::to_string(st.st_uid);
}

// ---------------------------------------------------------------- golden

struct Golden {
  // Serves as the parameter's name in GoogleTest and as part of the stage's name, so it has to be
  // unique among the goldens and consist of letters, digits and underscores only.
  std::string name;
  std::vector<Node> before;
  // nullopt prepares the run without a profile, which sends the check to the built-in paths.
  std::optional<std::string> profile = kStandardProfile;
  std::string binkd_cfg;  // "" for none; "{root}" becomes the sandbox
  std::string report;     // the whole of it
  // 0 when the report marks nothing, 1 as soon as one line of it is marked with "!".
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
                    "inbound-nonsecure \"{root}/in/insecure\"\n"
                    "exec \"KOB_tic-check --run --retry-bad\" *.tic\n",
       .report =
           R"(KOB_tic-check {version}: what a run of KOB_tic would do now (nothing is changed)
Profile: {profile} (read)
Inbound (input): {root}/in/
  a directory in which you may create, rename and delete entries
File echo (output): {root}/out/
  a directory in which you may create, rename and delete entries
Mailer: {root}/binkd.cfg
  secure sessions into {root}/in, unsecure sessions into {root}/in/insecure
  runs "KOB_tic-check --run --retry-bad" ({root}/binkd.cfg line 4)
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
  ! unsecure sessions (nodes without a password) deliver into the profile's input, so any node can have files filed into your areas: give them a directory of their own: add "inbound-nonsecure {root}/in/insecure" after {root}/binkd.cfg line 1 (made for the mail user), and restart binkd
  ! binkd runs no KOB_tic after a session (no exec line names it), so tickets wait for a run by hand or by a timer: add this line to {root}/binkd.cfg and restart binkd: exec "{check} --run --retry-bad --log /var/log/binkd/KOB_tic.log" *.tic
Tickets set aside (.bad):
  cd34.bad
  ! its file {root}/in/LATE.ZIP has arrived since: rename it to cd34.tic (or run KOB_tic-check --retry-bad), and the next run files it
Tickets, in the order a run meets them:
  ab12.tic
    area "FIDO_NEWS", file "NEWS.ZIP"
    ! waits: the area directory {root}/out/FIDO_NEWS cannot be made: its parent {root}/out/ is missing
5 things need you (marked !).
)",
       .status = 1},
      {.name = "FileInTheAreasPlace",
       .before = {Dir("in"), Dir("out"), File("out/A", "in the way"),
                  File("in/t.tic", Tic("A", "F")), File("in/F", "data")},
       .report =
           R"(KOB_tic-check {version}: what a run of KOB_tic would do now (nothing is changed)
Profile: {profile} (read)
Inbound (input): {root}/in/
  a directory in which you may create, rename and delete entries
File echo (output): {root}/out/
  a directory in which you may create, rename and delete entries
Tickets, in the order a run meets them:
  t.tic
    area "A", file "F"
    ! waits: {root}/out/A is not a directory
1 thing needs you (marked !).
)",
       .status = 1},
      {.name = "NoProfile",
       .before = {},
       .profile = std::nullopt,
       .report =
           R"(KOB_tic-check {version}: what a run of KOB_tic would do now (nothing is changed)
Profile: {profile} is not there: the built-in paths apply
  ! and /mail/Inbound/ is not there either: make the profile, with input= and output= under [paths]
Inbound (input): /mail/Inbound/
  ! no directory is there: make it, for the user that runs KOB_tic
File echo (output): /mail/Fileecho/
  ! no directory is there: make it, for the user that runs KOB_tic
Tickets, in the order a run meets them:
  none
3 things need you (marked !).
)",
       .status = 1},
  };
  return goldens;
}

class NativeCheckGolden : public testing::TestWithParam<Golden> {};

// Lays one golden setup in a fresh stage, runs the check natively and compares the entire report,
// not parts of it. Any change of wording, order or spacing therefore fails here and has to be
// carried into the golden text.
TEST_P(NativeCheckGolden, Report) {
  const Golden& g = GetParam();
  // Only a row without a profile leads the check to the built-in paths under /mail. The others
  // name directories of the sandbox and run even where /mail exists.
  if (!g.profile && fs::exists("/mail"))
    GTEST_SKIP() << "/mail exists here: the built-in paths are not missing";
  const Stage run =
      PrepareRun(Platform::kNative, "Check" + g.name, {.profile = g.profile});
  Lay(run.box, g.before);
  std::string binkd_cfg = "/nonexistent/binkd.cfg";
  if (!g.binkd_cfg.empty()) {
    binkd_cfg = (run.box.root / "binkd.cfg").string();
    // Here {root} stands for the sandbox path without a trailing slash, so the goldens write
    // "{root}/in". In the setup rows further down Expand() supplies the separator, and they write
    // "{root}insecure". Text copied from one table to the other has to be adapted.
    std::string text = g.binkd_cfg;
    for (size_t at; (at = text.find("{root}")) != std::string::npos;)
      text.replace(at, 6, run.box.root.string());
    // The stream is a temporary, closed at the end of the statement, so the configuration is
    // completely written before the snapshot is taken and the check starts.
    std::ofstream(binkd_cfg) << text;
  }
  // Taken after the last file is in place, binkd.cfg included. The comparison at the end can then
  // put any difference down to the check, which promises to change nothing.
  const auto laid = Snapshot(run.box);
  const Outcome outcome = RunCheck(run, {.binkd_cfg = binkd_cfg});
  EXPECT_EQ(Generic(outcome.out, run), g.report);
  EXPECT_EQ(outcome.status, g.status);
  EXPECT_EQ(outcome.err, "");
  EXPECT_TRUE(Snapshot(run.box) == laid) << "the check changed something";
}

// Gives each golden a test of its own, named after its row, such as
// Native/NativeCheckGolden.Report/AllWell.
INSTANTIATE_TEST_SUITE_P(Native, NativeCheckGolden,
                         testing::ValuesIn(Goldens()),
                         [](const testing::TestParamInfo<Golden>& info) {
                           return info.param.name;
                         });

// ---------------------------------------------------------------- setups

// What stands at the profile's path when it is not the row's text.
enum class ProfileStands { kText, kFifo, kLinkToDevice };

// A setup, wrong or right, and the lines of the report it gives. In the
// texts "{in}", "{out}", "{root}" and "{sep}" are the program's own paths
// (as in the profile), "{profile}" the profile the program reads.
struct SetupRow {
  // Follows the same rules as the name of a golden. The native and the Wine tests of a row share
  // it and are told apart by their prefix.
  std::string name;
  // A row that gives its own nodes replaces this default as a whole, which is why such rows list
  // "in" and "out" again.
  std::vector<Node> before = {Dir("in"), Dir("out")};
  std::optional<std::string> profile = kStandardProfile;
  // A row asking for a FIFO or a link must set `profile` to nullopt: mkfifo and create_symlink
  // both fail when something already stands at the path.
  ProfileStands profile_stands = ProfileStands::kText;
  // A profile file of this name beside the one read (native only).
  std::string stray_profile;
  // binkd's configuration, named with --binkd-config; "" for none.
  std::string binkd_cfg;
  // Each text is searched for by itself, so neither the order of the findings nor additional lines
  // in the report are checked.
  std::vector<std::string> lines;   // each somewhere in the report
  // A lone "!" here demands a report without a single mark.
  std::vector<std::string> absent;  // none of them anywhere
  // The default suits a setup with something to mend; the rows that allow no mark set it to 0.
  int status = 1;
  // Both instantiations receive every row. These two flags make the test skip a row on the
  // platform where it does not apply.
  bool native = true;
  bool under_wine = true;
};

// `times` include lines of `file`, each a line of its own.
std::string Includes(const std::string& file, int times) {
  std::string lines;
  for (int i = 0; i < times; ++i) lines += "include {root}" + file + "\r\n";
  return lines;
}

// A profile in UTF-16 (little-endian, with its byte order mark).
std::string Utf16(const std::string& text) {
  std::string wide = "\xFF\xFE";
  for (const char c : text) wide += std::string{c, '\0'};
  return wide;
}

const std::vector<SetupRow>& SetupRows() {
  static const std::vector<SetupRow> rows = {
      // The profile.
      {.name = "ProfileMisplaced",
       .profile = std::nullopt,
       .stray_profile = "kob_tic.ini",
       .lines = {"Profile: {profile} is not there: the built-in paths apply",
                 "  ! {profile_dir}kob_tic.ini is not read by a run: edit it "
                 "and move it to {profile}"},
       .under_wine = false},
      {.name = "ProfileFifo",
       .profile = std::nullopt,
       .profile_stands = ProfileStands::kFifo,
       .lines = {"Profile: {profile}",
                 "  ! it is a FIFO (named pipe), not a "
                 "plain file, so a run takes the "
                 "built-in paths: put a plain file "
                 "there"},
       .under_wine = false},
      {.name = "ProfileFifoUnderWine",
       .profile = std::nullopt,
       .profile_stands = ProfileStands::kFifo,
       .lines = {"  ! it is something the system does not open as a file "
                 "(error 87), not a plain file, so a run takes the built-in "
                 "paths"},
       .native = false},
      {.name = "ProfileLinkToDevice",
       .profile = std::nullopt,
       .profile_stands = ProfileStands::kLinkToDevice,
       .lines = {"  ! it is a link to a character device, not a plain file, "
                 "so a run takes the built-in paths"},
       .under_wine = false},
      {.name = "ProfileTypos",
       .profile = "; the section and a key mistyped\r\n[path]\r\ninput={in}\r\n"
                  "[paths]\r\ninptu={in}\r\noutput={out}\r\nouptut={out}\r\n"
                  "input {in}\r\n",
       .lines = {"  ! line 2, \"[path]\": a run reads no section [path], nor "
                 "the keys under it: did you mean [paths]?",
                 "  ! line 5, \"inptu={in}\": a run reads no key \"inptu\": "
                 "did you mean \"input\"?",
                 "  ! line 7, \"ouptut={out}\": a run reads no key \"ouptut\": "
                 "did you mean \"output\"?",
                 "  ! line 8, \"input {in}\": neither a [section] nor a "
                 "key=value line: a run passes over it"}},
      {.name = "ProfileKeysOutOfPlace",
       .profile = "output={out}\r\n[paths]\r\ninput={in}\r\noutput={out}\r\n"
                  "input={root}elsewhere\r\n",
       .lines = {"  ! line 1, \"output={out}\": it stands before any section, "
                 "so a run passes over it: put it under [paths]",
                 "  ! line 5, \"input={root}elsewhere\": a second input= line: "
                 "a run takes the first one"}},
      // A profile a run does not read is never shown as read.
      {.name = "ProfileLargerThanARunReads",
       .profile = kStandardProfile + std::string(1100000, ';') + "\r\n",
       .lines = {"  ! it is larger than 1 MiB, more than a profile's few "
                 "lines, so a run does not read it and takes the built-in "
                 "paths"},
       .absent = {"(read)"}},
      {.name = "ProfileInUtf16",
       .profile = Utf16("[paths]\r\ninput={in}\r\noutput={out}\r\n"),
       .lines = {"  ! it is in UTF-16, which a run here does not read: it "
                 "takes the built-in paths"},
       .absent = {"(read)"},
       .under_wine = false},
      {.name = "ProfileWrittenOtherwiseButRight",
       .profile = "\xEF\xBB\xBF; KOB_tic\r\n# paths\r\n\r\n [PATHS] \r\n"
                  "Input = {in}\r\nOUTPUT={out}\r\n",
       .absent = {"!"},
       .status = 0},
      // The mailer.
      {.name = "InputIsNotBinkdsInbound",
       .before = {Dir("in"), Dir("out"), Dir("binkd-in"), Dir("insecure")},
       .binkd_cfg = "inbound {root}binkd-in\r\ninbound-nonsecure "
                    "{root}insecure\r\n",
       .lines = {"  ! the profile's input is not binkd's secure inbound "
                 "{root}binkd-in ({root}binkd.cfg line 1): tickets from binkd "
                 "are not met by a run; set input={root}binkd-in{sep} in the "
                 "profile"}},
      {.name = "InputIsBinkdsUnsecureInbound",
       .before = {Dir("in"), Dir("out"), Dir("secure")},
       .binkd_cfg = "inbound {root}secure\r\ninbound-nonsecure {in}\r\n",
       .lines = {"the profile's input is binkd's inbound-nonsecure "
                 "({root}binkd.cfg line 2): set input={root}secure{sep} in the "
                 "profile, binkd's secure inbound"},
       // The line that is already there is not suggested again.
       .absent = {"\"inbound-nonsecure"}},
      // Named through a link, the unsecure inbound is still the input.
      {.name = "UnsecureInboundThroughALink",
       .before = {Dir("in"), Dir("out"), Link("inlink", "{in}")},
       .binkd_cfg = "inbound {in}\r\ninbound-nonsecure {root}inlink\r\n"
                    "exec \"KOB_tic-check --run\" *.tic\r\n",
       .lines = {"  ! unsecure sessions (nodes without a password) deliver "
                 "into the profile's input"},
       .under_wine = false},
      {.name = "UnsecureInboundInAnInclude",
       .before = {Dir("in"), Dir("out"), Dir("insecure"),
                  File("binkd.inc", "INBOUND-NONSECURE {root}insecure\r\n")},
       .binkd_cfg = "inbound {in}\r\ninclude {root}binkd.inc\r\n"
                    "exec \"KOB_tic-check --run\" *.tic\r\n",
       .lines = {"  secure sessions into {in}, unsecure sessions into "
                 "{root}insecure"},
       .absent = {"!"},
       .status = 0},
      {.name = "IncludeLoop",
       .before = {Dir("in"), Dir("out"), Dir("insecure"),
                  File("binkd.inc", "include {root}binkd.cfg\r\n")},
       .binkd_cfg = "inbound {in}\r\ninbound-nonsecure {root}insecure\r\n"
                    "include {root}binkd.inc\r\n",
       .lines = {"  ! the include line at {root}binkd.inc line 1 includes "
                 "{root}binkd.cfg, which is already being read"}},
      {.name = "IncludeRelative",
       .before = {Dir("in"), Dir("out"), Dir("insecure")},
       .binkd_cfg = "inbound {in}\r\ninbound-nonsecure {root}insecure\r\n"
                    "include binkd.inc\r\n",
       .lines = {"  ! the include line at {root}binkd.cfg line 3 names "
                 "binkd.inc from binkd's current directory, which the check "
                 "cannot see: name it by its full path"}},
      {.name = "IncludesDeeperThanBinkdGoes",
       .before = {Dir("in"), Dir("out"), Dir("insecure"),
                  File("binkd.1", "include {root}binkd.2\r\n"),
                  File("binkd.2", "include {root}binkd.3\r\n"),
                  File("binkd.3", "include {root}binkd.4\r\n"),
                  File("binkd.4", "include {root}binkd.5\r\n"),
                  File("binkd.5", "include {root}binkd.6\r\n"),
                  File("binkd.6", "include {root}binkd.7\r\n"),
                  File("binkd.7", "include {root}binkd.8\r\n"),
                  File("binkd.8", "include {root}binkd.9\r\n"),
                  File("binkd.9", "inbound-nonsecure {root}insecure\r\n")},
       .binkd_cfg = "inbound {in}\r\ninclude {root}binkd.1\r\n",
       .lines = {"  ! the include line at {root}binkd.8 line 1 goes deeper "
                 "than binkd follows includes (8 deep)"}},
      // binkd's exec line.
      {.name = "BinkdRunsNoKOB_tic",
       .before = {Dir("in"), Dir("out"), Dir("insecure")},
       .binkd_cfg = "inbound {in}\r\ninbound-nonsecure {root}insecure\r\n"
                    "# exec \"KOB_tic-check --run\" *.tic\r\n"
                    "exec \"tosser toss\" *.pkt\r\n",
       .lines =
           {"  ! binkd runs no KOB_tic after a session (no exec line "
            "names it), so tickets wait for a run by hand or by a timer: "
            "add this line to {root}binkd.cfg and restart binkd: exec \""}},
      // Ten includes of the next file on each of eight levels: each file is
      // read once, not 10^7 times.
      {.name = "IncludeFanOutReadOnce",
       .before = {Dir("in"), Dir("out"), Dir("insecure"),
                  File("binkd.1", Includes("binkd.2", 10)),
                  File("binkd.2", Includes("binkd.3", 10)),
                  File("binkd.3", Includes("binkd.4", 10)),
                  File("binkd.4", Includes("binkd.5", 10)),
                  File("binkd.5", Includes("binkd.6", 10)),
                  File("binkd.6", Includes("binkd.7", 10)),
                  File("binkd.7",
                       "inbound-nonsecure {root}insecure\r\n"
                       "exec \"KOB_tic-check --run\" *.tic\r\n")},
       .binkd_cfg = "inbound {in}\r\n" + Includes("binkd.1", 10),
       .lines = {"  secure sessions into {in}, unsecure sessions into "
                 "{root}insecure",
                 "  runs \"KOB_tic-check --run\" ({root}binkd.7 line 2)"},
       .absent = {"!"},
       .status = 0},
      // A keyword in capitals is named in the reason.
      {.name = "KeywordsInCapitals",
       .before = {Dir("in"), Dir("out"),
                  File("in/a.tic", "AREA PASCAL.SRC\r\nFile X.ZIP\r\n"),
                  File("in/X.ZIP", "x"),
                  File("in/b.tic", "Area PASCAL.SRC\r\nFILE Y.ZIP\r\n"),
                  File("in/c.bad", "area PASCAL.SRC\r\nFile Z.ZIP\r\n"),
                  File("in/Z.ZIP", "z")},
       .lines = {"    ! set aside: it lacks its \"Area \" line (it has "
                 "\"AREA \" in capitals, which a run does not read); it "
                 "becomes",
                 "    ! set aside: it lacks its \"File \" line (it has "
                 "\"FILE \" in capitals, which a run does not read); it "
                 "becomes",
                 "  ! set aside because it lacks its \"Area \" line (it has "
                 "\"area \" in another case, which a run does not read): the "
                 "ticket cannot be filed as it is"}},
      // Data files held against their tickets' Size and Crc before a run.
      {.name = "FileDiffersFromItsTicket",
       .before = {Dir("in"), Dir("out"),
                  File("in/a.tic", Tic("A", "BROKEN.ZIP") +
                                       "Size 99999\r\nCrc DEADBEEF\r\n"),
                  File("in/BROKEN.ZIP", std::string(64000, 'B'))},
       .lines = {"    ! differs: the ticket says Size 99999 Crc DEADBEEF; the "
                 "file in the inbound has 64000 bytes, CRC-32 69981660"}},
      {.name = "ResentFileKeptBesideTheOlder",
       .before = {Dir("in"), Dir("out"),
                  File("in/p.tic", Tic("PASCAL.SRC", "PASCAL01.ZIP") +
                                       "Size 81000\r\nCrc 2B6D300F\r\n"),
                  File("in/PASCAL01.ZIP", Bytes(80000, 7)),
                  File("in/PASCAL01.ZIP.1", Bytes(81000, 11))},
       .lines = {"    ! differs: the ticket says Size 81000 Crc 2B6D300F; the "
                 "file in the inbound has 80000 bytes, CRC-32 031AF51F; beside "
                 "it the mailer kept \"{in}PASCAL01.ZIP.1\", which has 81000 "
                 "bytes, CRC-32 2B6D300F and matches the ticket"}},
      {.name = "CrcInLowerCaseWithoutLeadingZeros",
       .before = {Dir("in"), Dir("out"),
                  File("in/l.tic",
                       Tic("L", "L.TXT") + "Size 430\r\nCrc a9f044\r\n"),
                  File("in/L.TXT", std::string(430, 'L'))},
       .lines = {"    filed: into a new area, {out}L{sep}L.TXT"},
       .absent = {"differs"},
       .status = 0},
      // A ticket that stops the run, and why.
      {.name = "TicketIsADirectory",
       .before = {Dir("in"), Dir("out"), Dir("in/x.tic")},
       .lines = {"reading {in}x.tic fails because it is a directory, and "
                 "KOB_tic reports"}},
  };
  return rows;
}

// Turns an expected text into what the program prints in this stage. Expand() fills in the paths
// used in profiles, and the two names for the profile itself are filled in afterwards.
std::string ExpandedForReport(const std::string& text, const Stage& run) {
  std::string expanded = Expand(text, run.runner, run.box);
  // Under Wine the report names the profile by its Windows path, whereas profile_file is the path
  // by which the test itself reaches the file. Natively the two are the same.
  const std::string profile = run.runner.platform == Platform::kWindows
                                  ? std::string("C:\\windows\\KOB_tic.ini")
                                  : run.runner.profile_file.string();
  // Ends in a separator on both platforms, since the rows put a file name directly behind it, as
  // in "{profile_dir}kob_tic.ini". parent_path() drops the separator, so the native branch adds it
  // again.
  const std::string profile_dir =
      run.runner.platform == Platform::kWindows
          ? std::string("C:\\windows\\")
          : run.runner.profile_file.parent_path().string() + "/";
  // The closing brace keeps "{profile}" from matching inside "{profile_dir}", so the order of
  // these two does not matter.
  const std::pair<std::string, std::string> replacements[] = {
      {"{profile_dir}", profile_dir}, {"{profile}", profile}};
  for (const auto& [from, to] : replacements) {
    for (size_t at; (at = expanded.find(from)) != std::string::npos;)
      expanded.replace(at, from.size(), to);
  }
  return expanded;
}

// binkd's configuration takes a backslash as an escape: each is doubled.
std::string AsBinkdWrites(const std::string& text) {
  std::string written;
  // C:\in becomes C:\\in, and text without a backslash comes out unchanged. Paths must be expanded
  // before this step, as backslashes brought in later would stay single.
  for (const char c : text) written += c == '\\' ? "\\\\" : std::string(1, c);
  return written;
}

class CheckSetup
    : public testing::TestWithParam<std::tuple<Platform, SetupRow>> {};

// Builds the row's setup piece by piece, runs the check once and looks for the expected and the
// forbidden texts in its report. The steps depend on their order: the stage supplies the paths
// that the nodes, the stray profile and binkd's configuration are expanded with, and the snapshot
// comes after all of them.
TEST_P(CheckSetup, Report) {
  const auto& [platform, row] = GetParam();
  if (platform == Platform::kWindows && !row.under_wine)
    GTEST_SKIP() << "a native setup";
  if (platform == Platform::kNative && !row.native)
    GTEST_SKIP() << "a setup under Wine";
  const Stage run =
      PrepareRun(platform, "CheckSetup" + row.name, {.profile = row.profile});
  // A fatal failure inside a helper ends only that helper, so the test has to ask for it before it
  // goes on to use the stage.
  if (HasFatalFailure()) return;
  std::vector<Node> before = Expanded(row.before, run.runner, run.box);
  for (Node& node : before) {
    // The files that binkd.cfg includes, binkd.inc or binkd.1 for example, obey the same escape
    // rule as binkd.cfg itself. Their paths have been expanded by now, so the doubling reaches the
    // backslashes in those too. Tickets and data files keep their content as it is.
    if (node.path.find("binkd") == 0)
      node.content = AsBinkdWrites(node.content);
  }
  Lay(run.box, before);
  const fs::path& profile = run.runner.profile_file;
  // With an empty stray_profile this is just the profile's directory, so every use of it has to
  // stay behind the test for an empty name. Without that test the removal below would be aimed at
  // the directory.
  const fs::path stray = profile.parent_path() / row.stray_profile;
  if (!row.stray_profile.empty())
    std::ofstream(stray) << Expand(kStandardProfile, run.runner, run.box);
  // Nothing in the test opens the FIFO for writing. A check that opened it for reading in the
  // ordinary blocking way would hang here instead of giving its report.
  if (row.profile_stands == ProfileStands::kFifo)
    ASSERT_EQ(mkfifo(profile.c_str(), 0644), 0) << profile;
  // /dev/null is a character device, which is what the row expects the report to say about the
  // target of the link.
  if (row.profile_stands == ProfileStands::kLinkToDevice)
    fs::create_symlink("/dev/null", profile);
  CheckOptions options;
  if (!row.binkd_cfg.empty()) {
    // Expansion comes first and doubling second, so that the backslashes within the sandbox's
    // Windows paths are doubled as well.
    std::ofstream(run.box.root / "binkd.cfg", std::ios::binary)
        << AsBinkdWrites(Expand(row.binkd_cfg, run.runner, run.box));
    // Natively as binkd's own place, under Wine named with the option.
    const std::string cfg = Expand("{root}binkd.cfg", run.runner, run.box);
    // Between them the two platforms cover both ways of naming the configuration. Under Wine the
    // environment variable keeps its default, a file that does not exist, so mailer lines in the
    // report come from the option.
    if (platform == Platform::kNative)
      options.binkd_cfg = cfg;
    else
      options.args = {"--binkd-config", cfg};
  }
  const auto laid = Snapshot(run.box);
  const Outcome outcome = RunCheck(run, options);
  if (!row.stray_profile.empty()) fs::remove(stray);
  // Removes whatever stands at the profile's path: file, FIFO or link. For a link, fs::remove
  // takes away the link and leaves the device alone. Neither the profile nor the stray one belongs
  // to the tree that is compared with `laid`, so removing them does not disturb that comparison.
  fs::remove(profile);
  // The expectations are not fatal, so one run shows every line that is missing, each with the
  // whole report beside it.
  for (const std::string& line : row.lines) {
    EXPECT_NE(outcome.out.find(ExpandedForReport(line, run)), std::string::npos)
        << ExpandedForReport(line, run) << "\nin\n"
        << outcome.out;
  }
  // These texts go through the same expansion as the expected ones. Left unexpanded, a placeholder
  // would never occur in the report and the expectation would pass without testing anything.
  for (const std::string& text : row.absent) {
    EXPECT_EQ(outcome.out.find(ExpandedForReport(text, run)), std::string::npos)
        << outcome.out;
  }
  EXPECT_EQ(outcome.status, row.status) << outcome.out;
  EXPECT_EQ(outcome.err, "");
  EXPECT_TRUE(Snapshot(run.box) == laid) << "the check changed something";
}

// Pairs the native platform with every row. The name is taken from the second element of the
// tuple, the row, giving for instance Native/CheckSetup.Report/ProfileFifo.
INSTANTIATE_TEST_SUITE_P(
    Native, CheckSetup,
    testing::Combine(testing::Values(Platform::kNative),
                     testing::ValuesIn(SetupRows())),
    [](const testing::TestParamInfo<CheckSetup::ParamType>& info) {
      return std::get<1>(info.param).name;
    });
INSTANTIATE_TEST_SUITE_P(
    Windows, CheckSetup,
    testing::Combine(testing::Values(Platform::kWindows),
                     testing::ValuesIn(SetupRows())),
    [](const testing::TestParamInfo<CheckSetup::ParamType>& info) {
      return std::get<1>(info.param).name;
    });

// ---------------------------------------------------------------- limits

// Past the 4,096 entries a run notes as its own, a ticket whose file differs
// only in case from one an earlier ticket of the run filed may be taken for
// that file's or filed beside it: the check says it cannot tell, and the
// run loses neither. The inbound on tmpfs lists the newest first, so the
// two come last, after 4,100 others.
TEST(NativeCheck, PastTheEntriesARunNotesItCannotTell) {
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm here";
  const Stage run =
      PrepareRun(Platform::kNative, "CheckPastNotedEntries",
                 {.profile = kStandardProfile, .inbound_in_memory = true});
  if (HasFatalFailure()) return;
  struct Undo {
    const Stage& run;
    ~Undo() {
      std::error_code ignored;
      fs::remove_all(run.box.in_name, ignored);
    }
  } undo{run};
  std::vector<Node> nodes = {Dir("in"),
                             Dir("out"),
                             File("in/zz.tic", Tic("A", "x.zip")),
                             File("in/x.zip", "lower"),
                             File("in/yy.tic", Tic("A", "X.ZIP")),
                             File("in/X.ZIP", "upper")};
  for (int i = 0; i < 4100; ++i) {
    const std::string name = "t" + std::to_string(i);
    nodes.push_back(File("in/" + name + ".tic", Tic("A", name + ".zip")));
    nodes.push_back(File("in/" + name + ".zip", name));
  }
  Lay(run.box, nodes);
  const Outcome checked = RunCheck(run);
  const std::vector<Predicted> predicted = ParsePredictions(checked.out);
  const auto last =
      std::find_if(predicted.begin(), predicted.end(),
                   [](const Predicted& p) { return p.ticket == "zz.tic"; });
  ASSERT_NE(last, predicted.end()) << checked.out;
  EXPECT_EQ(last->category, "cannot tell") << last->why;
  EXPECT_EQ(RunProgram(run).out, "ok\r\n");
  // Neither file is lost: filed beside the other, or kept with its ticket
  // set aside.
  EXPECT_EQ(ReadAll(Where(run.box, "out/A/X.ZIP")), "upper");
  EXPECT_TRUE(fs::exists(Where(run.box, "out/A/x.zip")) ||
              (fs::exists(Where(run.box, "in/x.zip")) &&
               fs::exists(Where(run.box, "in/zz.bad"))));
}

// ---------------------------------------------------------------- users

// One run as root made an area directory root's own; the mail user's runs
// could never file into it again. The check shows that, and what a run as
// root makes now belongs to the file echo's owner.
TEST(NativeCheck, RootOwnedAreaAndARunAsRoot) {
  // Giving files to another user and starting programs as that user both take root's rights.
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const Stage run = PrepareRun(Platform::kNative, "CheckRootOwnedArea",
                               {.profile = kStandardProfile});
  Lay(run.box, {Dir("in"), Dir("out"), File("in/t.tic", Tic("TEST_AREA", "F")),
                File("in/F", "data")});
  // Everything laid so far goes to nobody. The area directory is laid only after this call,
  // because it has to remain root's; in the other order it would be handed over too, and there
  // would be nothing to report.
  GiveTree(run.box.root, "nobody");
  Lay(run.box, {Dir("out/TEST_AREA")});  // made by root
  // Sets the mode explicitly, whatever the umask: nobody may enter and list the directory but not
  // write in it.
  chmod(Where(run.box, "out/TEST_AREA").c_str(), 0755);

  Outcome checked = RunCheck(run, {.user = "nobody"});
  EXPECT_EQ(checked.status, 1);
  const std::string area = Where(run.box, "out/TEST_AREA").string();
  // The same obstacle is expected twice, once as a finding about the area directory and once as
  // the reason why the ticket that needs it waits.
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
  // A ticket that has to wait is no failure of the run: it still prints ok, and the ticket stays
  // in the inbound for a later run.
  EXPECT_EQ(RunProgram(run, {.user = "nobody"}).out, "ok\r\n");
  EXPECT_TRUE(fs::exists(Where(run.box, "in/t.tic")));

  // A run as root: the new area is the file echo's owner's.
  Lay(run.box, {File("in/u.tic", Tic("NEW_AREA", "G")), File("in/G", "more")});
  // Takes away the ticket that was waiting, so that root's run has only the ticket for the new
  // area to deal with.
  fs::remove(Where(run.box, "in/t.tic"));
  EXPECT_EQ(RunProgram(run).out, "ok\r\n");
  // Root made the directory, yet it belongs to nobody, who has owned "out" since the GiveTree call
  // above.
  EXPECT_EQ(OwnerName(Where(run.box, "out/NEW_AREA")), "nobody");
  EXPECT_EQ(ReadAll(Where(run.box, "out/NEW_AREA/G")), "more");
  Lay(run.box, {File("in/v.tic", Tic("NEW_AREA", "H")), File("in/H", "last")});
  // The ticket and the file just laid were created by root. They are handed to nobody so that only
  // the ownership of NEW_AREA decides what the check says and whether the run can file.
  GiveTree(Where(run.box, "in"), "nobody");
  checked = RunCheck(run, {.user = "nobody"});
  EXPECT_EQ(checked.out.find("NEW_AREA belongs"), std::string::npos)
      << checked.out;
  // Shows that the new area is really usable: the owner's own run files a second file into the
  // directory that root's run created.
  EXPECT_EQ(RunProgram(run, {.user = "nobody"}).out, "ok\r\n");
  EXPECT_EQ(ReadAll(Where(run.box, "out/NEW_AREA/H")), "last");
}

// A run by hand as root left binkd's log root's: every command binkd's exec
// line starts fails before it runs, and the check says how to give the log
// back. The file system's own lost+found, root's, is no area of the file
// echo, and is not marked.
TEST(NativeCheck, LogOfBinkdsExecLineAfterARunAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const Stage run = PrepareRun(Platform::kNative, "CheckExecLog",
                               {.profile = kStandardProfile});
  Lay(run.box, {Dir("in"), Dir("out"), Dir("insecure"), Dir("log")});
  GiveTree(run.box.root, "nobody");
  Lay(run.box, {Dir("out/lost+found"), File("log/KOB_tic.log", "root's\n"),
                Dir("rootdir")});  // made by root
  chmod(Where(run.box, "out/lost+found").c_str(), 0700);
  const std::string root = run.box.root.string() + "/";
  const fs::path cfg = run.box.root / "binkd.cfg";
  for (const std::string& log :
       {root + "log/KOB_tic.log", root + "rootdir/KOB_tic.log"}) {
    const std::string command =
        log.find("rootdir") == std::string::npos
            ? "KOB_tic-check --run --retry-bad >>" + log + " 2>&1"
            : "KOB_tic-check --run --retry-bad --log " + log;
    std::ofstream(cfg) << "inbound " << root << "in\ninbound-nonsecure " << root
                       << "insecure\nexec \"" << command << "\" *.tic\n";
    const Outcome checked =
        RunCheck(run, {.binkd_cfg = cfg.string(), .user = "nobody"});
    EXPECT_EQ(checked.status, 1) << checked.out;
    EXPECT_NE(checked.out.find("  runs \"" + command + "\" (" + cfg.string() +
                               " line 3)\n  ! the log " + log +
                               " that this line writes to"),
              std::string::npos)
        << checked.out;
    const bool missing = log.find("rootdir") != std::string::npos;
    EXPECT_NE(checked.out.find(
                  (missing ? " is not there, and you may not make it"
                           : " belongs to root:root, and you may not write "
                             "it") +
                  std::string(", so each command binkd runs from this line "
                              "fails without a word in the log")),
              std::string::npos)
        << checked.out;
    EXPECT_NE(checked.out.find(missing ? "make it for binkd's user (install "
                                         "-m 0640 -o nobody -g "
                                       : "give it to binkd's user (chown "
                                         "nobody:"),
              std::string::npos)
        << checked.out;
    EXPECT_EQ(checked.out.find("lost+found"), std::string::npos) << checked.out;
  }
  GiveTree(run.box.root / "log", "nobody");
  std::ofstream(cfg) << "inbound " << root << "in\ninbound-nonsecure " << root
                     << "insecure\nexec \"KOB_tic-check --run >>" << root
                     << "log/KOB_tic.log 2>&1\" *.tic\n";
  const Outcome fixed =
      RunCheck(run, {.binkd_cfg = cfg.string(), .user = "nobody"});
  EXPECT_EQ(fixed.status, 0) << fixed.out;
}

// Run as root, the check foresees the runs of the inbound's owner: a ticket
// only root may read stops them. Run as another user than the owner, it
// says that what it foresees is that user's.
TEST(NativeCheck, RunAsAnotherUserThanTheRuns) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const Stage run = PrepareRun(Platform::kNative, "CheckAnotherUser",
                               {.profile = kStandardProfile});
  Lay(run.box, {Dir("in"), Dir("out"), File("in/t.tic", Tic("TEST_AREA", "F")),
                File("in/F", "data")});
  // Lets other users pass through the sandbox's root directory, which the later part needs once
  // the tree belongs to root and the check runs as nobody.
  chmod(run.box.root.c_str(), 0755);
  GiveTree(run.box.root, "nobody");
  const std::string ticket = Where(run.box, "in/t.tic").string();
  // Has to follow GiveTree, which would otherwise give the ticket to nobody again. Owner root with
  // mode 0600 makes it the one entry that nobody cannot read. Both calls are asserted because
  // everything after them rests on that state.
  ASSERT_EQ(chown(ticket.c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(ticket.c_str(), 0600), 0);

  Outcome checked = RunCheck(run);
  EXPECT_EQ(checked.status, 1) << checked.out;
  EXPECT_NE(checked.out.find("User: you run the check as root; the inbound "
                             "belongs to nobody, whose runs the check "
                             "foresees from here on\n"),
            std::string::npos)
      << checked.out;
  // Root itself could read the ticket. The refusal appears because the check judges by the rights
  // of the inbound's owner, and the report quotes the error that the owner's run would end with.
  EXPECT_NE(checked.out.find("    ! stops the run: reading " + ticket +
                             " fails because you may not read it (owner "
                             "root:root, mode 0600), and KOB_tic reports "
                             "\"File access denied.\""),
            std::string::npos)
      << checked.out;
  // Holds the forecast against a real run as nobody: it ends with status 1 and leaves the ticket
  // where it was.
  const Outcome ran = RunProgram(run, {.user = "nobody"});
  EXPECT_EQ(ran.status, 1);
  EXPECT_TRUE(fs::exists(ticket));

  // All the owner's: nothing to say of the user.
  ASSERT_EQ(chown(ticket.c_str(), 65534, 65534), 0);
  // The mode is still 0600. Only the owner has changed, and that is enough to turn status 1 into
  // 0.
  checked = RunCheck(run, {.user = "nobody"});
  EXPECT_EQ(checked.status, 0) << checked.out;
  EXPECT_EQ(checked.out.find("User:"), std::string::npos) << checked.out;

  // Run as nobody while the inbound is root's, open to all.
  GiveTree(run.box.root, "root");
  // With the tree now root's, the open modes remove the other obstacles: nobody may change both
  // directories and read the ticket and its file. What is left to report is ownership alone.
  chmod(Where(run.box, "in").c_str(), 0777);
  chmod(Where(run.box, "out").c_str(), 0777);
  chmod(ticket.c_str(), 0644);
  chmod(Where(run.box, "in/F").c_str(), 0666);
  checked = RunCheck(run, {.user = "nobody"});
  EXPECT_EQ(checked.status, 1) << checked.out;
  EXPECT_NE(checked.out.find("User: nobody; the inbound belongs to root\n  ! "
                             "what follows is for a run as nobody, not as "
                             "the inbound's owner: run the check as root "
                             "(sudo -u root KOB_tic-check)\n"),
            std::string::npos)
      << checked.out;
  // And the ticket, though readable, is not nobody's to take a lease on.
  EXPECT_NE(checked.out.find(" fails because it is not yours (owner "
                             "root:root, mode 0644), so a run as you may not "
                             "take the lease that shows it is no longer being "
                             "written: run as its owner, or give KOB_tic "
                             "CAP_LEASE, and KOB_tic reports \"File access "
                             "denied.\""),
            std::string::npos)
      << checked.out;
}

// Directories the user may not write, and a path without its separator.
TEST(NativeCheck, DirectoriesNotWritableAndAPathWithoutItsSeparator) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  // The output value deliberately lacks its final separator, while {in} brings its own. Names are
  // appended directly, so with the path /x/out a name NEWS would end up as /x/outNEWS.
  const Stage run =
      PrepareRun(Platform::kNative, "CheckNotWritable",
                 {.profile = "[paths]\r\ninput={in}\r\noutput={root}out\r\n"});
  // Both directories are created by root and are not given away, which is why nobody may not write
  // in them.
  Lay(run.box, {Dir("in"), Dir("out")});
  chmod(run.box.root.c_str(), 0755);
  const Outcome checked = RunCheck(run, {.user = "nobody"});
  EXPECT_EQ(checked.status, 1);
  const std::string out = Where(run.box, "out").string();
  // The first text runs across a line break, which ties the finding to the directory it is about.
  // Looking for the finding alone would also accept it under the wrong heading.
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

// What runs left behind under names of their own is listed with what each
// is; only a file held aside that may exist nowhere else is marked, and not
// while the run whose name it is still runs.
TEST(NativeCheck, NamesRunsLeftBehind) {
  const Stage run = PrepareRun(Platform::kNative, "CheckLeftovers",
                               {.profile = kStandardProfile});
  // No process has this number (above the largest pid_max).
  const std::string gone = ".KOB_tic.4194305.";
  Lay(run.box, {Dir("in"), Dir("out"), Dir("out/A"),
                File("in/" + gone + "1.held", "a file"),
                File("in/" + gone + "2.held", ""), File("out/A/F.ZIP", "filed"),
                File("out/A/" + gone + "3.partial", "copy"),
                File("out/A/" + gone + "4.held", "newer"),
                File("in/.KOB_tic.notanumber.held", "not a run's")});
  const fs::path in = Where(run.box, "in"), area = Where(run.box, "out") / "A";
  fs::create_hard_link(area / "F.ZIP", area / (gone + "5.held"));
  // A run that runs now, as a program of this system's name.
  const fs::path program = run.box.root / "KOB_tic-sleep";
  fs::copy_file("/bin/sleep", program);
  const Child live =
      Spawn({program.string(), "30"}, {}, {.output = Output::kDiscarded});
  const std::string live_name =
      ".KOB_tic." + std::to_string(live.pid) + ".6.held";
  std::ofstream(in / live_name) << "being taken aside";
  const Outcome checked = RunCheck(run);
  kill(live.pid, SIGKILL);
  Finish(live);
  const std::string taken_aside =
      "  ! a file a run took aside and could not give back its name: it may "
      "exist nowhere else, never delete it unseen. ";
  for (const std::string& line : std::vector<std::string>{
           "Left behind by runs:\n",
           "  " + (in / (gone + "1.held")).string() + "\n" + taken_aside +
               "A ticket (it has \"Area \" and \"File \" lines) may be "
               "renamed to a free *.tic name",
           "  " + (in / (gone + "2.held")).string() +
               "\n    an empty name that a run reserved when it was stopped: "
               "it may be deleted\n",
           "  " + (area / (gone + "3.partial")).string() +
               "\n    a copy a run left when it was stopped during a copy "
               "onto another file system",
           "  " + (area / (gone + "4.held")).string() + "\n" + taken_aside +
               "In an area it is the older copy that a copy replaced",
           "  " + (area / (gone + "5.held")).string() +
               "\n    a second name of a file that keeps another name",
           "  " + (in / live_name).string() +
               "\n    a name of a run that is running now (process " +
               std::to_string(live.pid) + "): it goes when that run is done",
           "2 things need you (marked !)."}) {
    EXPECT_NE(checked.out.find(line), std::string::npos) << line << "\nin\n"
                                                         << checked.out;
  }
  EXPECT_EQ(checked.out.find("notanumber"), std::string::npos) << checked.out;
  EXPECT_EQ(checked.status, 1);
}

// ---------------------------------------------------------------- both

class CheckOn : public testing::TestWithParam<Platform> {};

// Only a .bad ticket whose file is there is renamed back, and never onto a
// ticket, not even onto its read-only twin (the same bytes and time), which
// is no copy a stopped move left; the next run files it.
TEST_P(CheckOn, RetryBad) {
  const Stage run =
      PrepareRun(GetParam(), "CheckRetryBad", {.profile = kStandardProfile});
  if (HasFatalFailure()) return;
  // Three .bad tickets, one for each outcome: the file for "a" has arrived, the one for "b" has
  // not, and the one for "c" has, but the name c.tic is already taken by a read-only ticket with
  // the same bytes.
  Lay(run.box,
      {Dir("in"), Dir("out"), File("in/a.bad", Tic("A", "FA")),
       File("in/FA", "arrived"), File("in/b.bad", Tic("B", "FB")),
       File("in/c.bad", Tic("C", "FC")),
       ReadOnlyFile("in/c.tic", Tic("C", "FC")), File("in/FC", "ticketed")});
  // Access time first, then modification time. The fraction, 123456700 ns, is a whole multiple of
  // the 100 ns units in which Windows counts file times, so it survives there without rounding and
  // both files show exactly the same time.
  const timespec one_time[2] = {{1000000000, 0}, {1000000000, 123456700}};
  for (const char* path : {"in/c.bad", "in/c.tic"})
    utimensat(AT_FDCWD, Where(run.box, path).c_str(), one_time, 0);
  const Outcome retried = RunCheck(run, {.args = {"--retry-bad"}});
  EXPECT_EQ(retried.status, 1) << retried.out;  // b.bad and c.bad remain
  EXPECT_NE(retried.out.find("renamed back to a.tic"), std::string::npos)
      << retried.out;
  const auto after_retry = Snapshot(run.box);
  // The whole tree is compared: besides the one rename nothing may have moved, so b.bad, c.bad and
  // the read-only c.tic must stand exactly as they were laid.
  const auto expected = AsTree(
      {Dir("in"), Dir("out"), File("in/a.tic", Tic("A", "FA")),
       File("in/FA", "arrived"), File("in/b.bad", Tic("B", "FB")),
       File("in/c.bad", Tic("C", "FC")),
       ReadOnlyFile("in/c.tic", Tic("C", "FC")), File("in/FC", "ticketed")});
  EXPECT_TRUE(after_retry == expected) << Describe(after_retry);

  // The run files for both tickets that are now there, the renamed a.tic and the read-only c.tic,
  // and passes over the two .bad ones.
  EXPECT_EQ(RunProgram(run).out, "ok\r\n");
  EXPECT_EQ(ReadAll(Where(run.box, "out/A/FA")), "arrived");
  EXPECT_EQ(ReadAll(Where(run.box, "out/C/FC")), "ticketed");
  EXPECT_TRUE(fs::exists(Where(run.box, "in/b.bad")));
  EXPECT_TRUE(fs::exists(Where(run.box, "in/c.bad")));
}

// A .bad ticket whose file has arrived into an area that is a file: a run
// would wait on it, so it is neither advised to be renamed back nor renamed.
TEST_P(CheckOn, RetryBadLeavesATicketARunWouldNotFile) {
  const Stage run = PrepareRun(GetParam(), "CheckRetryBadAreaIsAFile",
                               {.profile = kStandardProfile});
  if (HasFatalFailure()) return;
  Lay(run.box, {Dir("in"), Dir("out"), File("out/G", "in the way"),
                File("in/g.bad", Tic("G", "FG")), File("in/FG", "late")});
  const auto laid = Snapshot(run.box);
  const Outcome retried = RunCheck(run, {.args = {"--retry-bad"}});
  EXPECT_EQ(retried.status, 1) << retried.out;
  EXPECT_NE(retried.out.find(Expand(
                "  ! its file {in}FG is here, but a run would not file it "
                "now: {out}G is not a directory; left as it is until a run can",
                run.runner, run.box)),
            std::string::npos)
      << retried.out;
  EXPECT_TRUE(Snapshot(run.box) == laid) << Describe(Snapshot(run.box));
}

// A run stopped after filing a file and before deleting its ticket: the
// next run sets the ticket aside, and the file is safe in its area. The
// check says where, for the ticket and for its .bad, and never "ask the
// sender".
TEST_P(CheckOn, TicketWhoseFileAStoppedRunFiled) {
  const Stage run = PrepareRun(GetParam(), "CheckFiledByAStoppedRun",
                               {.profile = kStandardProfile});
  if (HasFatalFailure()) return;
  // F and G stand only in the area, not in the inbound, which is the state a run leaves when it
  // stops between the filing and the deletion. One is claimed by a live ticket, the other by a
  // .bad one.
  Lay(run.box, {Dir("in"), Dir("out"), Dir("out/A"), File("out/A/F", "data"),
                File("out/A/G", "data"), File("in/t.tic", Tic("A", "F")),
                File("in/u.bad", Tic("A", "G"))});
  const Outcome checked = RunCheck(run);
  const std::string sep = run.runner.separator;
  // The path has to be spelled as the program prints it, which under Wine differs from the path
  // the test uses, so ProgramPath translates it and the separator comes from the runner.
  const std::string filed = "a file of that name stands in its area at " +
                            ProgramPath(run.runner, Where(run.box, "out")) +
                            "A" + sep;
  EXPECT_NE(checked.out.find(filed + "F (a run stopped"), std::string::npos)
      << checked.out;
  EXPECT_NE(checked.out.find(filed + "G (a run stopped"), std::string::npos)
      << checked.out;
  EXPECT_EQ(checked.out.find("ask the sender"), std::string::npos)
      << checked.out;
}

// A .bad ticket whose file is in the inbound in another case is renamed
// back; one whose area holds a file that differs only in case (a second
// delivery set aside) is not: renamed back, it would replace that file.
TEST_P(CheckOn, RetryBadInOtherCase) {
  const Stage run = PrepareRun(GetParam(), "CheckRetryBadInOtherCase",
                               {.profile = kStandardProfile});
  if (HasFatalFailure()) return;
  // Kept as a list of its own because it is used twice: it is laid now and expected unchanged at
  // the end, after both the retry and a run.
  const std::vector<Node> twin = {
      Dir("out/B"), File("out/B/THREE.ZIP", "upper"),
      File("in/e.bad", Tic("B", "three.zip")), File("in/three.zip", "lower")};
  // The ticket asks for NEWS.ZIP and the inbound holds news.zip, so the retry succeeds only if the
  // file is looked for without regard to case.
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
  // The file is filed under the ticket's spelling, NEWS.ZIP, not under the one it arrived with.
  // Neither d.tic nor news.zip is listed, so the run must have cleared both from the inbound.
  std::vector<Node> expected = {Dir("in"), Dir("out"), Dir("out/A"),
                                File("out/A/NEWS.ZIP", "arrived")};
  expected.insert(expected.end(), twin.begin(), twin.end());
  const auto actual = Snapshot(run.box);
  EXPECT_TRUE(actual == AsTree(expected)) << Describe(actual);
}

// A .bad ticket whose file never came, and a new ticket of another area
// whose file has just come under the same name (in another case): the check
// never advises renaming the .bad back, --retry-bad leaves it, and the run
// files the file into the new ticket's area, the older copy in the .bad's
// area untouched. Nor while a ticket that cannot be read might name it; but
// once no ticket names it, it is renamed back and filed.
TEST_P(CheckOn, RetryBadLeavesTheFileAnotherTicketNames) {
  const Stage run = PrepareRun(GetParam(), "CheckRetryBadAnotherTicket",
                               {.profile = kStandardProfile});
  if (HasFatalFailure()) return;
  const Node stale = File("in/aa01.bad", Tic("A", "README.TXT"));
  Lay(run.box,
      {Dir("in"), Dir("out"), Dir("out/A"), File("out/A/README.TXT", "A's own"),
       stale, File("in/bb02.tic", Tic("B", "readme.txt")),
       File("in/README.TXT", "B's new")});
  const std::string kept = Expand(
      "  ! its file {in}README.TXT is here, but bb02.tic names the same file: "
      "renamed back to aa01.tic, it could take that ticket's file into its "
      "own area; leave it until that ticket is filed",
      run.runner, run.box);
  const std::string end = GetParam() == Platform::kWindows ? "\r\n" : "\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"--retry-bad"}}) {
    const auto laid = Snapshot(run.box);
    const Outcome checked = RunCheck(run, {.args = args});
    EXPECT_EQ(checked.status, 1) << checked.out;
    EXPECT_NE(checked.out.find("  aa01.bad" + end + kept), std::string::npos)
        << checked.out;
    EXPECT_EQ(checked.out.find("rename it to aa01.tic"), std::string::npos)
        << checked.out;
    EXPECT_TRUE(Snapshot(run.box) == laid) << Describe(Snapshot(run.box));
  }
  EXPECT_EQ(RunProgram(run).out, "ok\r\n");
  auto actual = Snapshot(run.box);
  EXPECT_TRUE(actual ==
              AsTree({Dir("in"), Dir("out"), Dir("out/A"),
                      File("out/A/README.TXT", "A's own"), Dir("out/B"),
                      File("out/B/readme.txt", "B's new"), stale}))
      << Describe(actual);

  // Its own file comes; a ticket that cannot be read might name it too.
  Lay(run.box, {File("in/README.TXT", "A's late"), Dir("in/cc03.tic")});
  Outcome checked = RunCheck(run, {.args = {"--retry-bad"}});
  EXPECT_NE(checked.out.find(Expand(
                "  ! its file {in}README.TXT is here, but cc03.tic cannot be "
                "read and may name the same file: renamed back to aa01.tic, it "
                "could take that ticket's file into its own area; leave it "
                "until that ticket can be read",
                run.runner, run.box)),
            std::string::npos)
      << checked.out;
  EXPECT_TRUE(fs::exists(Where(run.box, "in/aa01.bad")));
  fs::remove(Where(run.box, "in/cc03.tic"));
  checked = RunCheck(run, {.args = {"--retry-bad"}});
  EXPECT_NE(checked.out.find("  renamed back to aa01.tic: its file has "
                             "arrived, the next run files it"),
            std::string::npos)
      << checked.out;
  EXPECT_EQ(RunProgram(run).out, "ok\r\n");
  EXPECT_EQ(ReadAll(Where(run.box, "out/A/README.TXT")), "A's late");
  EXPECT_FALSE(fs::exists(Where(run.box, "in/aa01.tic")));
}

// Two .bad tickets of one file that has come: one is renamed back, and then
// names it, so the other is left.
TEST_P(CheckOn, RetryBadRenamesBackOneOfTwoTicketsOfAFile) {
  const Stage run = PrepareRun(GetParam(), "CheckRetryBadTwoOfAFile",
                               {.profile = kStandardProfile});
  if (HasFatalFailure()) return;
  Lay(run.box, {Dir("in"), Dir("out"), File("in/e1.bad", Tic("E", "FE")),
                File("in/e2.bad", Tic("F", "fe")), File("in/FE", "late")});
  const Outcome checked = RunCheck(run, {.args = {"--retry-bad"}});
  EXPECT_EQ(checked.status, 1) << checked.out;
  const bool first = fs::exists(Where(run.box, "in/e1.tic"));
  EXPECT_NE(fs::exists(Where(run.box, "in/e2.tic")), first);
  EXPECT_NE(checked.out.find(first ? "renamed back to e1.tic"
                                   : "renamed back to e2.tic"),
            std::string::npos)
      << checked.out;
  EXPECT_NE(checked.out.find(first ? "but e1.tic names the same file"
                                   : "but e2.tic names the same file"),
            std::string::npos)
      << checked.out;
}

// Data files no ticket names are listed with their age, and marked after a
// day: an orphan, and a second delivery that binkd kept under another name
// beside the file a ticket names. A file of today, the tosser's packet and
// what binkd's unsecure inbound holds are listed unmarked, or not at all.
TEST_P(CheckOn, DataFilesWithoutATicket) {
  const Stage run = PrepareRun(GetParam(), "CheckDataFilesWithoutATicket",
                               {.profile = kStandardProfile});
  if (HasFatalFailure()) return;
  Lay(run.box, {Dir("in"), Dir("out"), Dir("insecure"),
                File("in/a.tic", Tic("PASCAL", "PASCAL01.ZIP")),
                File("in/PASCAL01.ZIP", "80000 bytes"),
                File("in/PASCAL01.ZIP.1", "81000 bytes"),
                File("in/ORPHAN.ZIP", "no ticket"),
                File("in/b.bad", Tic("OTHER", "late.zip")),
                File("in/LATE.ZIP", "its .bad names it"),
                File("in/TODAY.ZIP", "its ticket may come"),
                File("in/0a1b2c3d.pkt", "mail for the tosser"),
                File("insecure/evil.tic", Tic("PASCAL", "0a1b2c3d.pkt"))});
  const timespec three_days_ago[2] = {{time(nullptr) - 3 * 86400, 0},
                                      {time(nullptr) - 3 * 86400, 0}};
  for (const char* path :
       {"in/PASCAL01.ZIP.1", "in/ORPHAN.ZIP", "in/LATE.ZIP", "in/0a1b2c3d.pkt"})
    utimensat(AT_FDCWD, Where(run.box, path).c_str(), three_days_ago, 0);
  std::ofstream(run.box.root / "binkd.cfg", std::ios::binary)
      << AsBinkdWrites(Expand("inbound {in}\r\ninbound-nonsecure "
                              "{root}insecure\r\nexec \"KOB_tic-check "
                              "--run\" *.tic\r\n",
                              run.runner, run.box));
  const Outcome checked =
      RunCheck(run, {.args = {"--binkd-config",
                              Expand("{root}binkd.cfg", run.runner, run.box)}});
  const std::string end = GetParam() == Platform::kWindows ? "\r\n" : "\n";
  for (const std::string& line : std::vector<std::string>{
           "Data files in the inbound that no ticket (.tic or .bad) names:" +
               end,
           "  PASCAL01.ZIP.1 (3 days old)" + end +
               "  ! another delivery of PASCAL01.ZIP, which a ticket names, "
               "kept by binkd under this name as the first was there",
           "  ORPHAN.ZIP (3 days old)" + end +
               "  ! no ticket has come for it in a day",
           "  TODAY.ZIP (less than a minute old)" + end +
               "    its ticket may still come; after a day without one it "
               "is marked",
           Expand("binkd's unsecure inbound {root}insecure, which a run never "
                  "reads",
                  run.runner, run.box),
           "  evil.tic (less than a minute old)" + end,
           // The two, and b.bad whose file has arrived.
           "3 things need you (marked !)."}) {
    EXPECT_NE(checked.out.find(line), std::string::npos) << line << "\nin\n"
                                                         << checked.out;
  }
  for (const char* named : {"  LATE.ZIP", "  0a1b2c3d.pkt", "  PASCAL01.ZIP ("})
    EXPECT_EQ(checked.out.find(named), std::string::npos) << checked.out;
  EXPECT_EQ(checked.status, 1);
}

TEST_P(CheckOn, Usage) {
  const Stage run = PrepareRun(GetParam(), "CheckUsage");
  if (HasFatalFailure()) return;
  // The program ends its lines as its platform does, and the texts below are compared with the
  // line end included.
  const std::string end =
      GetParam() == Platform::kWindows ? "\r\n" : std::string("\n");
  // Wrong usage has its own status, 2, apart from the 1 that stands for findings. The complaint
  // goes to standard error and standard output stays empty.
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
  // rfind with position 0 can match only at the very start, so this asks whether the help begins
  // with the usage line and leaves the text after it open.
  EXPECT_EQ(
      outcome.out.rfind(
          "Usage: KOB_tic-check [--retry-bad] [--binkd-config FILE]" + end, 0),
      0u)
      << outcome.out;
}

// A ticket held open by the mailer that is still writing it stops the run,
// and the check says so.
TEST_P(CheckOn, TicketHeldOpenByAWriter) {
  const Stage run = PrepareRun(GetParam(), "CheckTicketHeldOpen",
                               {.profile = kStandardProfile});
  if (HasFatalFailure()) return;
  Lay(run.box, {Dir("in"), Dir("out"), File("in/t.tic", Tic("A", "F")),
                File("in/F", "data")});
  // Held open during the whole check and released as soon as the outcome is in hand, before
  // anything is compared.
  const Holder holder = HoldOpen(run.runner, Where(run.box, "in/t.tic"));
  const Outcome outcome = RunCheck(run);
  Release(holder);
  EXPECT_EQ(outcome.status, 1);
  // Looked for in two pieces, so the words between them, which say who holds the file, are left
  // open.
  EXPECT_NE(outcome.out.find(" fails because another "), std::string::npos)
      << outcome.out;
  EXPECT_NE(outcome.out.find(" has it open for writing (the mailer may still "
                             "be delivering it), and KOB_tic reports"),
            std::string::npos)
      << outcome.out;
}

// Without a name function GoogleTest numbers the parameters, so a test is called
// Native/CheckOn.RetryBad/0.
INSTANTIATE_TEST_SUITE_P(Native, CheckOn, testing::Values(Platform::kNative));
INSTANTIATE_TEST_SUITE_P(Windows, CheckOn, testing::Values(Platform::kWindows));

// The .zip brings a KOB_tic.ini beside the programs; a run reads only the
// one in the Windows directory.
TEST(WindowsCheck, ProfileBesideTheProgramsIsNotRead) {
  const Stage run = PrepareRun(Platform::kWindows, "CheckProfileBeside");
  if (HasFatalFailure()) return;
  const fs::path beside =
      fs::path(CheckStage(run).runner.exe).parent_path() / "KOB_tic.ini";
  // Written only where none stands yet, so a profile that came with the programs is used as it is
  // and not overwritten.
  if (!fs::exists(beside)) std::ofstream(beside) << kStandardProfile;
  const Outcome outcome = RunCheck(run);
  EXPECT_EQ(outcome.status, 1);
  // The report must say that the built-in paths apply although a profile lies next to the program,
  // which shows that the one beside it was not taken instead.
  EXPECT_NE(outcome.out.find("Profile: C:\\windows\\KOB_tic.ini is not there: "
                             "the built-in paths apply\r\n  ! "),
            std::string::npos)
      << outcome.out;
  EXPECT_NE(outcome.out.find("KOB_tic.ini is not read by a run: edit it and "
                             "move it to C:\\windows\\KOB_tic.ini"),
            std::string::npos)
      << outcome.out;
}

// binkd for Windows keeps its configuration where it is installed: one
// beside the programs is read, and a secure inbound that is not the
// profile's input is marked.
TEST(WindowsCheck, BinkdConfigurationBesideThePrograms) {
  const Stage run = PrepareRun(Platform::kWindows, "CheckBinkdBeside",
                               {.profile = kStandardProfile});
  if (HasFatalFailure()) return;
  Lay(run.box, {Dir("in"), Dir("out"), Dir("binkd-in")});
  const fs::path beside =
      fs::path(CheckStage(run).runner.exe).parent_path() / "binkd.cfg";
  // Only the secure inbound is named, and it differs from the profile's input, which is the
  // mismatch the last expectation looks for.
  std::ofstream(beside, std::ios::binary) << AsBinkdWrites(
      Expand("inbound {root}binkd-in\r\n", run.runner, run.box));
  const Outcome outcome = RunCheck(run);
  // This copy lies beside the programs and not in the sandbox. Left there, it would be read by
  // later checks started from the same directory and add mailer lines to their reports.
  fs::remove(beside);
  EXPECT_EQ(outcome.status, 1);
  // The text begins with the end of the Mailer line, so it shows that the configuration was found
  // without --binkd-config and that its inbound was read with single backslashes again.
  EXPECT_NE(outcome.out.find("binkd.cfg\r\n  secure sessions into " +
                             Expand("{root}binkd-in", run.runner, run.box)),
            std::string::npos)
      << outcome.out;
  EXPECT_NE(outcome.out.find("  ! the profile's input is not binkd's secure "
                             "inbound " +
                             Expand("{root}binkd-in", run.runner, run.box)),
            std::string::npos)
      << outcome.out;
}

}  // namespace
