// KOB_tic-check --run: the companion runs the real program beside it and
// writes one dated line per ticket; the lines are held against the tree the
// run left, natively and under Wine.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <optional>
#include <regex>
#include <sstream>

#include "harness.h"

using namespace e2e;

namespace {

// The defaults make a plain check run: the program's `--run` argument, the test's own user and no
// added environment, so a test names only what it changes.
struct TraceOptions {
  std::vector<std::string> args = {"--run"};
  std::string user;  // none: the test's own
  std::vector<std::string> env;
};

Outcome RunTrace(const Stage& run, const TraceOptions& options = {}) {
  const Stage check = CheckStage(run);
  std::vector<std::string> env = run.runner.platform == Platform::kWindows
                                     ? WineEnvironment()
                                     : std::vector<std::string>{};
  // The machine's own binkd configuration is not the sandbox's.
  env.push_back("KOB_TIC_CHECK_BINKD_CFG=/nonexistent/binkd.cfg");
  env.insert(env.end(), options.env.begin(), options.env.end());
  return Finish(Spawn(CommandLine(check.runner, options.args), env,
                      {.cwd = run.box.root, .user = options.user}));
}

// The trace's lines without their dates, after checking that each line
// starts with one and ends as the platform's lines do.
std::vector<std::string> Undated(const std::string& out, Platform platform) {
  // Cutting at the platform's full line end means that on Windows a bare "\n" stays inside a line,
  // where the check for stray end characters below catches it.
  const std::string end = platform == Platform::kWindows ? "\r\n" : "\n";
  // Ten groups: six for date and time, three for the offset's sign, hours and minutes, and the
  // tenth for the text after the space. A change to the groups must also change the 11 and the 10
  // used below.
  const std::regex dated(
      R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})([+-])(\d{2}):(\d{2}) (.*)$)");
  std::vector<std::string> lines;
  size_t start = 0;
  // `start` stands just past the last line end found. Text after the final end is never added to
  // the lines; it shows up as `start` falling short of the output's size. Empty output passes that
  // check and gives no lines, so callers must check the count themselves.
  for (size_t at; (at = out.find(end, start)) != std::string::npos;
       start = at + end.size()) {
    const std::string line = out.substr(start, at - start);
    // The match refers into `line`, so both live within one pass, and the text wanted is copied
    // out before either goes.
    std::smatch parts;
    EXPECT_TRUE(std::regex_match(line, parts, dated)) << "undated: " << line;
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    // A match has 11 parts, the whole and ten groups. After a failed match there are none, and the
    // line is kept whole so that later failures still show it.
    lines.push_back(parts.size() == 11 ? parts[10].str() : line);
  }
  EXPECT_EQ(start, out.size()) << "a line without its end: " << out;
  return lines;
}

// The profile's path as the programs name it.
std::string ProfileAsTheProgramNamesIt(const Runner& runner) {
  return runner.platform == Platform::kWindows ? "C:\\windows\\KOB_tic.ini"
                                               : runner.profile_file.string();
}

// As Expand, for places inside the trace's quotes, where a path's
// backslashes are escaped. "[native:TEXT]" is TEXT natively, and nothing
// under Wine, whose file system finds a name in any case as the ticket
// spells it; "[windows:TEXT]" the other way round.
std::string QuotedExpand(std::string text, const Runner& runner,
                         const Sandbox& box) {
  for (const bool native : {true, false}) {
    const std::string mark = native ? "[native:" : "[windows:";
    const bool kept = native == (runner.platform != Platform::kWindows);
    for (size_t at; (at = text.find(mark)) != std::string::npos;) {
      const size_t end = text.find(']', at);
      text.replace(
          at, end + 1 - at,
          kept ? text.substr(at + mark.size(), end - at - mark.size()) : "");
    }
  }
  for (const char* place : {"{in}", "{out}", "{root}", "{sep}", "{profile}"}) {
    std::string value = place == std::string("{profile}")
                            ? ProfileAsTheProgramNamesIt(runner)
                            : Expand(place, runner, box);
    for (size_t at = 0; (at = value.find('\\', at)) != std::string::npos;
         at += 2)
      value.insert(at, 1, '\\');
    for (size_t at; (at = text.find(place)) != std::string::npos;)
      text.replace(at, std::string(place).size(), value);
  }
  return text;
}

struct TraceRow {
  std::string name;
  std::vector<Node> before;
  // "{root}" and the others expanded.
  std::vector<std::string> args = {"--run"};
  std::optional<std::string> profile = kStandardProfile;
  // Laid as {root}binkd.cfg, "{in}" and the others expanded as the file
  // spells a path.
  std::string binkd_cfg;
  // The lines, undated, in any order; "{in}", "{out}", "{sep}" expanded.
  // One that ends in "..." stands for any line that begins so.
  std::vector<std::string> lines;
  // The last line up to "; KOB_tic printed ", after what the run used
  // (`used`) is put in after "ended status N: "; "": no such line.
  std::string last;
  std::string used =
      "profile \"{profile}\" (read) input \"{in}\" output \"{out}\"";
  int status = 0;
  // The whole sandbox afterwards; none: not looked at.
  std::optional<std::vector<Node>> after;
  // The inbound on tmpfs, which lists its entries by the order they were
  // made in (newest first here, a renamed one counting as new), so that a
  // row sets the order the searches meet them in.
  bool inbound_in_memory = false;
  // What the last line quotes as the run's output; one that ends in "..."
  // stands for any that begins so.
  std::string printed = "\"ok\"";
  // Second names laid after `before`: {new name, existing file}.
  std::vector<std::pair<std::string, std::string>> hard_links;
  // A setup Windows has no name for, or one that meets the built-in paths,
  // which under Wine other tests lay as c:\mail.
  bool native_only = false;
};

// A .bad ticket whose file never came, an older copy in its area, and a
// new ticket of another area whose file has just come under the same name
// (spelled by the new ticket as `spelled`): the .bad is left, the new
// ticket's file goes to its own area, and the older copy stays. The .bad is
// laid before the new ticket or after it, so that the listing gives the two
// in either order.
TraceRow StaleBadAndANewTicketOfItsName(const std::string& name, bool bad_first,
                                        const std::string& spelled) {
  const Node stale = File("in/aa01.bad", Tic("A", "README.TXT"));
  const Node fresh = File("in/bb02.tic", Tic("B", spelled));
  std::vector<Node> before = {Dir("in"), Dir("out"), Dir("out/A"),
                              File("out/A/README.TXT", "A's own")};
  before.push_back(bad_first ? stale : fresh);
  before.push_back(bad_first ? fresh : stale);
  before.push_back(File("in/README.TXT", "B's new"));
  return {.name = name,
          .before = before,
          .args = {"--run", "--retry-bad"},
          .lines = {"waits \"aa01.bad\" file \"README.TXT\" area \"A\": its "
                    "file has arrived, but \"bb02.tic\" names the same file: "
                    "left as it is",
                    "filed \"bb02.tic\" file \"" + spelled + "\" area \"B\": " +
                        (spelled == "README.TXT"
                             ? ""
                             : "[native:from \"{in}README.TXT\" ]") +
                        "into a new area, \"{out}B{sep}" + spelled + "\""},
          .last =
              "ended status 0: 1 ticket: 1 filed, 0 replaced, 0 "
              "set-aside, 0 waits, 0 stopped, 0 not-reached; 0 "
              "renamed-back first",
          .after = {{Dir("in"), Dir("out"), Dir("out/A"),
                     File("out/A/README.TXT", "A's own"), Dir("out/B"),
                     File("out/B/" + spelled, "B's new"), stale}},
          .inbound_in_memory = true};
}

const std::vector<TraceRow>& TraceRows() {
  static const std::vector<TraceRow> rows = {
      {.name = "FiledReplacedSetAsideWaits",
       .before = {Dir("in"), Dir("out"), Dir("out/B"),
                  File("in/a.tic", Tic("FIDO.A", "FA")), File("in/FA", "a"),
                  File("in/b.tic", Tic("B", "FB")), File("in/FB", "new"),
                  File("out/B/FB", "old"), File("in/c.tic", Tic("C", "FC")),
                  File("in/d.tic", Tic("D", "FD")),
                  File("in/d.bad", "earlier")},
       .lines = {"filed \"a.tic\" file \"FA\" area \"FIDO_A\": into a new "
                 "area, \"{out}FIDO_A{sep}FA\"",
                 "replaced \"b.tic\" file \"FB\" area \"B\": the older copy "
                 "\"{out}B{sep}FB\"",
                 "set-aside \"c.tic\" file \"FC\" area \"C\": as \"c.bad\": "
                 "its file \"{in}FC\" is not in the inbound",
                 "waits \"d.tic\" file \"FD\" area \"D\": its file "
                 "\"{in}FD\" is not in the inbound, but \"d.bad\" is taken, so "
                 "it keeps its name: move that one away",
                 // It stays run after run until the sysop acts.
                 "! ticket \"d.tic\" waits: its file \"{in}FD\" is not in the "
                 "inbound, but \"d.bad\" is taken, so it keeps its name: move "
                 "that one away"},
       .last = "ended status 0: 4 tickets: 1 filed, 1 replaced, 1 set-aside, "
               "1 waits, 0 stopped, 0 not-reached",
       .status = 3},
      {.name = "RetryBadFirst",
       .before = {Dir("in"), Dir("out"), File("in/e.bad", Tic("E", "FE")),
                  File("in/FE", "late"), File("in/f.bad", Tic("F", "FF"))},
       .args = {"--run", "--retry-bad"},
       .lines = {"renamed-back \"e.bad\" file \"FE\" area \"E\": to "
                 "\"e.tic\": its file has arrived",
                 "filed \"e.tic\" file \"FE\" area \"E\": into a new area, "
                 "\"{out}E{sep}FE\""},
       .last = "ended status 0: 1 ticket: 1 filed, 0 replaced, 0 set-aside, "
               "0 waits, 0 stopped, 0 not-reached; 1 renamed-back first"},
      // As --retry-bad: a file found in another case has arrived; one whose
      // area holds a file of a name differing only in case (a second
      // delivery set aside) is left, which renamed back would replace.
      {.name = "RetryBadFirstInOtherCase",
       .before = {Dir("in"), Dir("out"), File("in/d.bad", Tic("A", "NEWS.ZIP")),
                  File("in/news.zip", "arrived"), Dir("out/B"),
                  File("out/B/THREE.ZIP", "upper"),
                  File("in/e.bad", Tic("B", "three.zip")),
                  File("in/three.zip", "lower")},
       .args = {"--run", "--retry-bad"},
       .lines = {"renamed-back \"d.bad\" file \"NEWS.ZIP\" area \"A\": to "
                 "\"d.tic\": its file has arrived",
                 // The older copy's name as the platform finds it.
                 "waits \"e.bad\" file \"three.zip\" area \"B\": its file "
                 "has arrived, but the area holds ...",
                 "filed \"d.tic\" file \"NEWS.ZIP\" area \"A\": [native:from "
                 "\"{in}news.zip\" ]into a new area, \"{out}A{sep}NEWS.ZIP\""},
       .last = "ended status 0: 1 ticket: 1 filed, 0 replaced, 0 set-aside, "
               "0 waits, 0 stopped, 0 not-reached; 1 renamed-back first"},
      StaleBadAndANewTicketOfItsName(
          "RetryBadLeavesAnotherTicketsFileBadLaidFirst", true, "README.TXT"),
      StaleBadAndANewTicketOfItsName(
          "RetryBadLeavesAnotherTicketsFileBadLaidLast", false, "README.TXT"),
      StaleBadAndANewTicketOfItsName(
          "RetryBadLeavesAnotherTicketsFileInOtherCaseBadLaidFirst", true,
          "readme.txt"),
      StaleBadAndANewTicketOfItsName(
          "RetryBadLeavesAnotherTicketsFileInOtherCaseBadLaidLast", false,
          "readme.txt"),
      // An area and an older copy spelled otherwise than the ticket's
      // lines, as another hub spells them: filed through them.
      {.name = "AreaAndOlderCopyInAnotherCase",
       .before = {Dir("in"), Dir("out"), Dir("out/NODELIST"),
                  File("out/NODELIST/NODELIST.ZIP", "old"),
                  File("in/n.tic", Tic("nodelist", "nodelist.zip")),
                  File("in/nodelist.zip", "new")},
       .lines = {"replaced \"n.tic\" file \"nodelist.zip\" area "
                 "\"nodelist\": the older copy [native:in another case "
                 "\"{out}NODELIST{sep}NODELIST.ZIP\"][windows:"
                 "\"{out}nodelist{sep}nodelist.zip\"]"},
       .last = "ended status 0: 1 ticket: 0 filed, 1 replaced, 0 set-aside, "
               "0 waits, 0 stopped, 0 not-reached",
       .after = {{Dir("in"), Dir("out"), Dir("out/NODELIST"),
                  File("out/NODELIST/NODELIST.ZIP", "new")}}},
      // A ticket's file is another ticket, which the run then cannot read:
      // the run stops there, and says so.
      {.name = "TicketFiledAsAnotherTicketsFile",
       .before = {Dir("in"), Dir("out"), File("in/b2.tic", Tic("B", "FB")),
                  File("in/FB", "b"), File("in/a.tic", Tic("A", "b2.tic"))},
       .lines = {"filed \"a.tic\" file \"b2.tic\" area \"A\": into a new "
                 "area, \"{out}A{sep}b2.tic\"",
                 "stopped \"b2.tic\": reading \"{in}b2.tic\" failed: ..."},
       .last = "ended status 1: 2 tickets: 1 filed, 0 replaced, 0 set-aside, "
               "0 waits, 1 stopped, 0 not-reached",
       .status = 1,
       .inbound_in_memory = true,
       .printed = "\"Exception EInOutError in module ..."},
      // A ticket and its .bad are one file (a run killed inside a rename
      // made as a link and an unlink), and an older copy of its missing
      // file is filed: the ticket is set aside, nothing is replaced.
      {.name = "TicketAndItsBadOneFile",
       .before = {Dir("in"), Dir("out"), Dir("out/X"),
                  File("out/X/FX", "older"), File("in/x.tic", Tic("X", "FX"))},
       .lines = {"set-aside \"x.tic\" file \"FX\" area \"X\": as \"x.bad\": "
                 "its file \"{in}FX\" is not in the inbound"},
       .last = "ended status 0: 1 ticket: 0 filed, 0 replaced, 1 set-aside, "
               "0 waits, 0 stopped, 0 not-reached",
       .after = {{Dir("in"), Dir("out"), Dir("out/X"),
                  File("out/X/FX", "older"), File("in/x.bad", Tic("X", "FX"))}},
       .hard_links = {{"in/x.bad", "in/x.tic"}}},
      // Two files differing only in case, each with its ticket: the second
      // is set aside, for the reason the run took.
      {.name = "TwoFilesDifferingOnlyInCase",
       .before = {Dir("in"), Dir("out"), File("in/THREE.ZIP", "upper"),
                  File("in/three.zip", "lower"),
                  File("in/t2.tic", Tic("B", "three.zip")),
                  File("in/t1.tic", Tic("B", "THREE.ZIP"))},
       .lines =
           {"filed \"t1.tic\" file \"THREE.ZIP\" area \"B\": into a "
            "new area, \"{out}B{sep}THREE.ZIP\"",
            "set-aside \"t2.tic\" file \"three.zip\" area \"B\": as "
            "\"t2.bad\": an earlier ticket of the run files "
            "\"{in}three.zip\", which differs only in case and is "
            "another file: keeping both, rename one and its ticket",
            "! ticket \"t2.tic\" set-aside: as \"t2.bad\": an earlier "
            "ticket of the run files \"{in}three.zip\", which differs only "
            "in case and is another file: keeping both, rename one and "
            "its ticket"},
       .last = "ended status 0: 2 tickets: 1 filed, 0 replaced, 1 set-aside, "
               "0 waits, 0 stopped, 0 not-reached",
       .status = 3,
       .inbound_in_memory = true,
       .native_only = true},
      // The profile moved away, with a ticket delivered where it said: the
      // run takes the built-in paths, and its lines say so.
      {.name = "ProfileMovedAway",
       .before = {Dir("in"), Dir("out"), File("in/a.tic", Tic("A", "FA")),
                  File("in/FA", "a")},
       .profile = std::nullopt,
       .lines = {"! setup Profile: ...", "! setup Inbound (input): ...",
                 "! setup File echo (output): ..."},
       .last = "ended status 0: 0 tickets: 0 filed, 0 replaced, 0 set-aside, "
               "0 waits, 0 stopped, 0 not-reached",
       .used =
           "profile \"{profile}\" (not there: the built-in paths) input "
           "\"[native:/mail/Inbound/][windows:c:\\\\mail\\\\Inbound\\\\]\" "
           "output \"[native:/mail/Fileecho/][windows:c:\\\\mail\\\\Fileecho"
           "\\\\]\"",
       .status = 3,
       .after = {{Dir("in"), Dir("out"), File("in/a.tic", Tic("A", "FA")),
                  File("in/FA", "a")}},
       .native_only = true},
      // output= without its separator: filed all the same, beside it.
      {.name = "OutputWithoutItsSeparator",
       .before = {Dir("in"), Dir("out"), File("in/a.tic", Tic("A", "FA")),
                  File("in/FA", "a")},
       .profile = "[paths]\r\ninput={in}\r\noutput={root}out\r\n",
       .lines = {"! setup File echo (output): ...",
                 "filed \"a.tic\" file \"FA\" area \"A\": into a new area, "
                 "\"{root}outA{sep}FA\""},
       .last = "ended status 0: 1 ticket: 1 filed, 0 replaced, 0 set-aside, "
               "0 waits, 0 stopped, 0 not-reached",
       .used = "profile \"{profile}\" (read) input \"{in}\" output "
               "\"{root}out\"",
       .status = 3},
      // binkd's unsecure sessions deliver into the profile's input: no run,
      // unless asked for.
      {.name = "UnsafeInboundHeld",
       .before = {Dir("in"), Dir("out"), File("in/a.tic", Tic("A", "FA")),
                  File("in/FA", "a")},
       .args = {"--run", "--binkd-config", "{root}binkd.cfg"},
       .binkd_cfg = "inbound {in}\nexec \"KOB_tic-check --run\" *.tic\n",
       .lines = {"! setup Mailer: ...", "! held no run was made: Mailer: ..."},
       .status = 3,
       .after = {{Dir("in"), Dir("out"), File("in/a.tic", Tic("A", "FA")),
                  File("in/FA", "a")}}},
      {.name = "UnsafeInboundRunAnyway",
       .before = {Dir("in"), Dir("out"), File("in/a.tic", Tic("A", "FA")),
                  File("in/FA", "a")},
       .args = {"--run", "--binkd-config", "{root}binkd.cfg",
                "--unsafe-inbound"},
       .binkd_cfg = "inbound {in}\nexec \"KOB_tic-check --run\" *.tic\n",
       .lines = {"! setup Mailer: ...",
                 "filed \"a.tic\" file \"FA\" area \"A\": into a new area, "
                 "\"{out}A{sep}FA\""},
       .last = "ended status 0: 1 ticket: 1 filed, 0 replaced, 0 set-aside, "
               "0 waits, 0 stopped, 0 not-reached",
       .status = 3},
      // A file that is not what its ticket says is filed all the same, and
      // the trace says so right after the ticket's line, with both figures.
      {.name = "FileDiffersFromItsTicket",
       .before = {Dir("in"), Dir("out"),
                  File("in/a.tic", Tic("A", "BROKEN.ZIP") +
                                       "Desc Broken \"test\" file\r\nSize "
                                       "99999\r\nCrc DEADBEEF\r\n"),
                  File("in/BROKEN.ZIP", std::string(64000, 'B'))},
       .lines =
           {"filed \"a.tic\" file \"BROKEN.ZIP\" area \"A\": into a new "
            "area, \"{out}A{sep}BROKEN.ZIP\"; Desc \"Broken \\\"test\\\" "
            "file\"",
            "! differs \"a.tic\" file \"BROKEN.ZIP\": the ticket says Size "
            "99999 Crc DEADBEEF; the file filed has 64000 bytes, CRC-32 "
            "69981660"},
       .last = "ended status 0: 1 ticket: 1 filed, 0 replaced, 0 set-aside, "
               "0 waits, 0 stopped, 0 not-reached",
       .status = 3},
      // The hub sent the file again while an older copy sat in the inbound:
      // the mailer kept the new one beside it, and the run files the old.
      {.name = "ResentFileKeptBesideTheOlder",
       .before = {Dir("in"), Dir("out"), Dir("out/PASCAL_SRC"),
                  File("out/PASCAL_SRC/PASCAL01.ZIP", "last week's"),
                  File("in/p.tic", Tic("PASCAL.SRC", "PASCAL01.ZIP") +
                                       "Desc Pascal sources\r\nSize 81000\r\n"
                                       "Crc 2B6D300F\r\n"),
                  File("in/PASCAL01.ZIP", Bytes(80000, 7)),
                  File("in/PASCAL01.ZIP.1", Bytes(81000, 11))},
       .lines =
           {"replaced \"p.tic\" file \"PASCAL01.ZIP\" area "
            "\"PASCAL_SRC\": the older copy "
            "\"{out}PASCAL_SRC{sep}PASCAL01.ZIP\"; Desc \"Pascal sources\"",
            "! differs \"p.tic\" file \"PASCAL01.ZIP\": the ticket says "
            "Size 81000 Crc 2B6D300F; the file filed has 80000 bytes, "
            "CRC-32 031AF51F; beside it the mailer kept "
            "\"{in}PASCAL01.ZIP.1\", which has 81000 bytes, CRC-32 "
            "2B6D300F and matches the ticket"},
       .last = "ended status 0: 1 ticket: 0 filed, 1 replaced, 0 set-aside, "
               "0 waits, 0 stopped, 0 not-reached",
       .status = 3},
      // A Crc as some mailers write it: lower case, no leading zeros.
      {.name = "CrcInLowerCaseWithoutLeadingZeros",
       .before = {Dir("in"), Dir("out"),
                  File("in/l.tic",
                       Tic("L", "L.TXT") + "Size 430\r\nCrc a9f044\r\n"),
                  File("in/L.TXT", std::string(430, 'L'))},
       .lines = {"filed \"l.tic\" file \"L.TXT\" area \"L\": into a new area, "
                 "\"{out}L{sep}L.TXT\""},
       .last = "ended status 0: 1 ticket: 1 filed, 0 replaced, 0 set-aside, "
               "0 waits, 0 stopped, 0 not-reached"},
      {.name = "NoTickets",
       .before = {Dir("in"), Dir("out")},
       .last = "ended status 0: 0 tickets: 0 filed, 0 replaced, 0 set-aside, "
               "0 waits, 0 stopped, 0 not-reached"},
  };
  return rows;
}

class TraceOn : public testing::TestWithParam<std::tuple<Platform, TraceRow>> {
};

TEST_P(TraceOn, Outcomes) {
  const auto& [platform, row] = GetParam();
  if (row.inbound_in_memory && !fs::is_directory("/dev/shm"))
    GTEST_SKIP() << "no /dev/shm here";
  const Stage run = PrepareRun(
      platform, "Trace" + row.name,
      {.profile = row.profile, .inbound_in_memory = row.inbound_in_memory});
  if (HasFatalFailure()) return;
  struct Undo {
    const Stage& run;
    ~Undo() {
      std::error_code ignored;
      if (fs::path(run.box.in_name).is_absolute())
        fs::remove_all(run.box.in_name, ignored);
    }
  } undo{run};
  if (row.native_only && platform == Platform::kWindows)
    GTEST_SKIP() << "no such names on Windows";
  Lay(run.box, row.before);
  for (const auto& [name, existing] : row.hard_links) {
    fs::remove(Where(run.box, name));
    fs::create_hard_link(Where(run.box, existing), Where(run.box, name));
  }
  if (!row.binkd_cfg.empty()) {
    std::ofstream(Where(run.box, "binkd.cfg"), std::ios::binary)
        << QuotedExpand(row.binkd_cfg, run.runner, run.box);
  }
  std::vector<std::string> args;
  for (const std::string& arg : row.args)
    args.push_back(Expand(arg, run.runner, run.box));
  const Outcome traced = RunTrace(run, {.args = args});
  SCOPED_TRACE(traced.out);
  EXPECT_EQ(traced.status, row.status);
  EXPECT_EQ(traced.err, "");
  if (row.after) {
    std::vector<Node> after = *row.after;
    if (!row.binkd_cfg.empty())
      after.push_back(
          File("binkd.cfg", QuotedExpand(row.binkd_cfg, run.runner, run.box)));
    const auto actual = Snapshot(run.box);
    EXPECT_TRUE(actual == AsTree(after)) << Describe(actual);
  }
  std::vector<std::string> lines = Undated(traced.out, platform);
  ASSERT_FALSE(lines.empty());
  if (!row.last.empty()) {
    std::string last = row.last + "; KOB_tic printed " + row.printed;
    const size_t after_status = last.find(": ") + 2;
    last.insert(after_status,
                QuotedExpand(row.used, run.runner, run.box) + "; ");
    if (last.compare(last.size() - 3, 3, "...") == 0)
      EXPECT_EQ(lines.back().rfind(last.substr(0, last.size() - 3), 0), 0u)
          << lines.back();
    else
      EXPECT_EQ(lines.back(), last);
    lines.pop_back();
  }
  ASSERT_EQ(lines.size(), row.lines.size());
  for (const std::string& wanted : row.lines) {
    const std::string expanded = QuotedExpand(wanted, run.runner, run.box);
    const bool prefix = expanded.size() > 3 &&
                        expanded.compare(expanded.size() - 3, 3, "...") == 0;
    const std::string head = expanded.substr(0, expanded.size() - 3);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) {
                              return prefix ? line.rfind(head, 0) == 0 &&
                                                  line.size() > head.size()
                                            : line == expanded;
                            }),
              1)
        << expanded;
  }
  // A "!" line of a ticket comes right after the ticket's own line.
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("! differs ", 0) != 0) continue;
    const std::string ticket =
        lines[i].substr(10, lines[i].find(" file ") - 10);
    ASSERT_GT(i, 0u);
    EXPECT_NE(lines[i - 1].find(" " + ticket + " "), std::string::npos)
        << lines[i];
  }
  // A renamed-back ticket comes before the run's own lines.
  if (row.name == "RetryBadFirst")
    EXPECT_EQ(lines.front().rfind("renamed-back \"e.bad\"", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Native, TraceOn,
                         testing::Combine(testing::Values(Platform::kNative),
                                          testing::ValuesIn(TraceRows())),
                         [](const auto& info) {
                           return std::get<1>(info.param).name;
                         });
INSTANTIATE_TEST_SUITE_P(Windows, TraceOn,
                         testing::Combine(testing::Values(Platform::kWindows),
                                          testing::ValuesIn(TraceRows())),
                         [](const auto& info) {
                           return std::get<1>(info.param).name;
                         });

class TraceStopOn : public testing::TestWithParam<Platform> {};

// A ticket that cannot be read stops the run: its line names it, the
// report's message and why; the tickets the run met before it are filed,
// those after it not reached, whatever order the search gives.
TEST_P(TraceStopOn, StoppedTheRunAndNotReached) {
  const Stage run =
      PrepareRun(GetParam(), "TraceStopped", {.profile = kStandardProfile});
  if (HasFatalFailure()) return;
  std::vector<Node> before = {Dir("in"), Dir("out"), Dir("in/s.tic")};
  for (const std::string name : {"t1", "t2", "t3", "t4", "t5"}) {
    before.push_back(File("in/" + name + ".tic", Tic("A", "F" + name)));
    before.push_back(File("in/F" + name, name));
  }
  Lay(run.box, before);
  const Outcome traced = RunTrace(run);
  SCOPED_TRACE(traced.out);
  EXPECT_EQ(traced.status, 1);
  std::vector<std::string> lines = Undated(traced.out, GetParam());
  ASSERT_EQ(lines.size(), 7u);
  const std::string stopped = QuotedExpand(
      "stopped \"s.tic\": reading \"{in}s.tic\" failed: it is a directory; "
      "KOB_tic reports \"File access denied.\" with status 1",
      run.runner, run.box);
  size_t stopper = lines.size();
  int filed = 0, not_reached = 0;
  const std::regex ticket_line(R"(([a-z-]+) "(t[1-5])\.tic"(.*))");
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i] == stopped) {
      stopper = i;
      continue;
    }
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(lines[i], parts, ticket_line)) << lines[i];
    const std::string name = parts[2];
    if (i < stopper) {
      const std::string destination =
          QuotedExpand("\"{out}A{sep}F" + name + "\"", run.runner, run.box);
      // The first ticket filed makes the area.
      EXPECT_EQ(parts[3].str(), " file \"F" + name + "\" area \"A\": into " +
                                    (filed == 0 ? "a new area, " : "") +
                                    destination);
      EXPECT_EQ(parts[1].str(), "filed");
      EXPECT_EQ(ReadAll(Where(run.box, "out/A/F" + name)), name);
      ++filed;
    } else {
      EXPECT_EQ(parts[1].str(), "not-reached");
      EXPECT_EQ(parts[3].str(), ": the run stopped at \"s.tic\"");
      EXPECT_TRUE(fs::exists(Where(run.box, "in/" + name + ".tic")));
      ++not_reached;
    }
  }
  ASSERT_LT(stopper, lines.size()) << "no line says s.tic stopped the run";
  const std::regex last(
      R"(ended status 1: profile "[^"]*" \(read\) input "[^"]*" output )"
      R"("[^"]*"; 6 tickets: )" +
      std::to_string(filed) +
      " filed, 0 replaced, 0 set-aside, 0 waits, 1 stopped, " +
      std::to_string(not_reached) +
      " not-reached; KOB_tic printed \"Exception EInOutError in module " +
      run.runner.module + R"( at [0-9A-F]{8}\. File access denied\.")");
  EXPECT_TRUE(std::regex_match(lines.back(), last)) << lines.back();
}

INSTANTIATE_TEST_SUITE_P(Native, TraceStopOn,
                         testing::Values(Platform::kNative));
INSTANTIATE_TEST_SUITE_P(Windows, TraceStopOn,
                         testing::Values(Platform::kWindows));

class TraceAlertOn : public testing::TestWithParam<Platform> {};

// With --log, every line goes to the log, and standard output gets what
// needs the sysop: a condition that stands once a day, again on another day.
TEST_P(TraceAlertOn, StandingConditionOnceADay) {
  const Stage run =
      PrepareRun(GetParam(), "TraceAlertOnceADay",
                 {.profile = "[paths]\r\ninput={in}\r\noutput={root}out\r\n"});
  if (HasFatalFailure()) return;
  Lay(run.box, {Dir("in"), Dir("out")});
  const fs::path log = Where(run.box, "KOB_tic.log");
  const TraceOptions options = {
      .args = {"--run", "--log",
               Expand("{root}KOB_tic.log", run.runner, run.box)}};
  const std::string setup = "! setup File echo (output): ";
  const auto told = [&](const Outcome& traced) {
    EXPECT_EQ(traced.status, 3);
    EXPECT_EQ(traced.err, "");
    return Undated(traced.out, GetParam());
  };
  std::vector<std::string> first = told(RunTrace(run, options));
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].rfind(setup, 0), 0u) << first[0];
  EXPECT_EQ(first[1].rfind("ended status 0: ", 0), 0u) << first[1];
  EXPECT_TRUE(told(RunTrace(run, options)).empty());
  // Both runs' lines are in the log.
  const std::vector<std::string> logged = Undated(ReadAll(log), GetParam());
  EXPECT_EQ(logged.size(), 4u);
  EXPECT_EQ(std::count(logged.begin(), logged.end(), first[0]), 2);
  // Told on another day: told again.
  fs::path alerted = log;
  alerted += ".alerted";
  std::string kept = ReadAll(alerted);
  ASSERT_GE(kept.size(), 10u);
  kept.replace(0, 10, "2000-01-01");
  std::ofstream(alerted, std::ios::binary) << kept;
  EXPECT_EQ(told(RunTrace(run, options)), first);
  if (GetParam() == Platform::kNative)
    EXPECT_EQ(
        fs::status(log).permissions() & fs::perms::all,
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// A link planted at the log or beside it, or a FIFO there, is neither
// followed nor waited on: what it points to stays as it was, and the lines
// go to standard output with the log's failure marked.
TEST(NativeTraceAlert, PlantedLinkOrFifoAtTheLogIsRefused) {
  const Stage run =
      PrepareRun(Platform::kNative, "TraceAlertPlantedLog",
                 {.profile = "[paths]\r\ninput={in}\r\noutput={root}out\r\n"});
  if (HasFatalFailure()) return;
  Lay(run.box, {Dir("in"), Dir("out"), Dir("logs"), File("victim", "mine")});
  const fs::path logs = Where(run.box, "logs");
  fs::create_symlink(Where(run.box, "victim"), logs / "linked.log");
  fs::create_symlink(Where(run.box, "victim"), logs / "alerted.log.alerted");
  ASSERT_EQ(mkfifo((logs / "fifo.log").c_str(), 0644), 0);
  for (const char* name : {"linked.log", "alerted.log", "fifo.log"}) {
    SCOPED_TRACE(name);
    const Outcome traced =
        RunTrace(run, {.args = {"--run", "--log", (logs / name).string()}});
    EXPECT_EQ(traced.status, 3);
    EXPECT_NE(traced.out.find("ended status 0: "), std::string::npos)
        << traced.out;
    EXPECT_EQ(ReadAll(Where(run.box, "victim")), "mine");
  }
  EXPECT_TRUE(fs::is_fifo(logs / "fifo.log"));
}

// A trace program that cannot be started: nothing was run, and the status
// says so, whatever the setup.
TEST_P(TraceAlertOn, TraceProgramMissing) {
  const Stage run = PrepareRun(GetParam(), "TraceProgramMissing",
                               {.profile = kStandardProfile});
  if (HasFatalFailure()) return;
  Lay(run.box, {Dir("in"), Dir("out"), Dir("alone")});
  Stage alone = CheckStage(run);
  const fs::path copy =
      Where(run.box, "alone") / fs::path(alone.runner.exe).filename();
  fs::copy_file(alone.runner.exe, copy);
  alone.runner.exe = copy.string();
  std::vector<std::string> env = GetParam() == Platform::kWindows
                                     ? WineEnvironment()
                                     : std::vector<std::string>{};
  env.push_back("KOB_TIC_CHECK_BINKD_CFG=/nonexistent/binkd.cfg");
  const Outcome traced = Finish(
      Spawn(CommandLine(alone.runner, {"--run"}), env, {.cwd = run.box.root}));
  EXPECT_EQ(traced.status, 4) << traced.out;
  const std::vector<std::string> lines = Undated(traced.out, GetParam());
  ASSERT_EQ(lines.size(), 1u) << traced.out;
  EXPECT_EQ(lines[0].rfind("not-started \"", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("; nothing was run"), std::string::npos) << lines[0];
}

INSTANTIATE_TEST_SUITE_P(Native, TraceAlertOn,
                         testing::Values(Platform::kNative));
INSTANTIATE_TEST_SUITE_P(Windows, TraceAlertOn,
                         testing::Values(Platform::kWindows));

// The date is the local one, with its offset from UTC.
TEST(NativeTrace, LocalTimeWithItsOffset) {
  const Stage run = PrepareRun(Platform::kNative, "TraceLocalTime",
                               {.profile = kStandardProfile});
  Lay(run.box, {Dir("in"), Dir("out")});
  // Read before and after the run, the clock gives whole-second bounds that the printed time must
  // lie within, both ends included.
  const time_t start = time(nullptr);
  const Outcome traced =
      RunTrace(run, {.env = {"TZ=America/St_Johns"}});  // -03:30 in December
  const time_t end = time(nullptr);
  ASSERT_EQ(traced.status, 0) << traced.out;
  std::tm at = {};
  // With no tickets laid, the first line is the summary. Parsing stops after the seconds, 19
  // characters in, which is where the offset starts.
  std::istringstream(traced.out) >> std::get_time(&at, "%Y-%m-%dT%H:%M:%S");
  // `timegm` ignores the test's own time zone, which `mktime` would have applied.
  const time_t local_as_utc = timegm(&at);
  ASSERT_EQ(traced.out.substr(19, 6), "-03:30") << traced.out;
  // A local time read as UTC is behind by the offset: 12:00:00-03:30 is 15:30:00 UTC, so 12600
  // seconds are added back.
  EXPECT_GE(local_as_utc + 3 * 3600 + 30 * 60, start) << traced.out;
  EXPECT_LE(local_as_utc + 3 * 3600 + 30 * 60, end) << traced.out;
}

// A ticket the run's user may not read, as binkd's user meets one that root
// left: the line names its owner.
TEST(NativeTrace, TicketTheRunsUserMayNotRead) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const Stage run = PrepareRun(Platform::kNative, "TraceMayNotRead",
                               {.profile = kStandardProfile});
  Lay(run.box, {Dir("in"), Dir("out"), File("in/r.tic", Tic("A", "F")),
                File("in/F", "data")});
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  for (const char* path : {"", "in", "out", "in/F"})
    ASSERT_EQ(
        chown((run.box.root / path).c_str(), nobody->pw_uid, nobody->pw_gid),
        0);
  fs::permissions(Where(run.box, "in/r.tic"),
                  fs::perms::owner_read | fs::perms::owner_write);
  const Outcome traced = RunTrace(run, {.user = "nobody"});
  EXPECT_EQ(traced.status, 1);
  const std::vector<std::string> lines = Undated(traced.out, Platform::kNative);
  ASSERT_EQ(lines.size(), 2u) << traced.out;
  EXPECT_EQ(lines[0], "stopped \"r.tic\": reading \"" +
                          Where(run.box, "in/r.tic").string() +
                          "\" failed: you may not read it (owner root:root, "
                          "mode 0600); KOB_tic reports \"File access "
                          "denied.\" with status 1");
}

// A link put under a ticket's name after the search found a plain file
// there: the run's open refuses it, and the line says what the open met
// (the link leads to a plain ticket the run could read and lease).
TEST(NativeTrace, TicketMadeALinkAfterTheSearch) {
  const Stage run = PrepareRun(Platform::kNative, "TraceLinkAfterSearch",
                               {.profile = kStandardProfile});
  Lay(run.box, {Dir("in"), Dir("out"), File("in/t.tic", Tic("A", "F")),
                File("in/F", "data"), File("elsewhere.tic", Tic("A", "F"))});
  const fs::path link = run.box.root / "link.tic";
  fs::create_symlink(run.box.root / "elsewhere.tic", link);
  const fs::path log = run.box.root / "swap.log";
  // The trace program itself, so that only its run meets the swap: the
  // check's own look at the inbound before it would meet it first.
  const fs::path trace = fs::path(NativeExe()).parent_path() / "KOB_tic-trace";
  const Outcome traced = Finish(Spawn(
      {trace.string()},
      {std::string("LD_PRELOAD=") + KOB_TIC_FAULT_SHIM, "KOB_SWAP_FUNC=readdir",
       "KOB_SWAP_MATCH=" + Where(run.box, "in").string(), "KOB_SWAP_AT=1",
       "KOB_SWAP_FROM=" + link.string(),
       "KOB_SWAP_TO=" + Where(run.box, "in/t.tic").string(),
       "KOB_FAULT_LOG=" + log.string(),
       "ASAN_OPTIONS=verify_asan_link_order=0"},
      {.cwd = run.box.root}));
  EXPECT_EQ(traced.status, 1) << traced.out << ReadAll(log);
  EXPECT_EQ(fs::symlink_status(Where(run.box, "in/t.tic")).type(),
            fs::file_type::symlink);
  const std::vector<std::string> lines = Undated(traced.out, Platform::kNative);
  ASSERT_EQ(lines.size(), 2u) << traced.out;
  EXPECT_EQ(lines[0], "stopped \"t.tic\": reading \"" +
                          Where(run.box, "in/t.tic").string() +
                          "\" failed: it is a link, which a run never "
                          "follows; KOB_tic reports \"File access denied.\" "
                          "with status 1");
}

}  // namespace
