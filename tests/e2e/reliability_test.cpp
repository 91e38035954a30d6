// Nothing is lost whatever happens during a run: a kill at any moment, a
// failing system call, a mail program delivering while the run goes on.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "harness.h"

using namespace e2e;
using namespace std::string_literals;

namespace {

// A ticket of a reliability run and the file it announces.
struct Delivery {
  std::string ticket;  // "t0001.tic"
  std::string area;
  std::string file;
  std::string content;     // empty: the file is missing, the ticket is bad
  std::string older;       // an older copy already filed, or empty
  bool read_only = false;  // and filed read-only
  // The file's name in the inbound and its older copy's, where they differ
  // from the ticket's in letter case; empty: as the ticket spells it.
  std::string delivered_as;
  std::string older_as;
};

// Where the data file is delivered, and where it ends up: under its older
// copy's name if there is one, else under the ticket's.
std::string InboundName(const Delivery& d) {
  return d.delivered_as.empty() ? d.file : d.delivered_as;
}
std::string FiledName(const Delivery& d) {
  return d.older.empty() || d.older_as.empty() ? d.file : d.older_as;
}

std::string InLowerCase(std::string name) {
  for (char& c : name) c = static_cast<char>(std::tolower(c));
  return name;
}

// Whether some names differ from their ticket's in case: a third of the
// data files are delivered in lower case, half the older copies stand so.
enum class NameCase { kAsTicketed, kMixed };

// Whether some of the files are read-only: a ninth of them.
enum class ReadOnlyFiles { kNone, kANinth };

std::vector<Delivery> MixedDeliveries(
    int n, unsigned seed, ReadOnlyFiles read_only = ReadOnlyFiles::kNone,
    NameCase name_case = NameCase::kAsTicketed) {
  std::mt19937 rng(seed);
  std::vector<Delivery> deliveries;
  for (int i = 0; i < n; ++i) {
    char number[16];
    std::snprintf(number, sizeof number, "%05d", i);
    Delivery d{"t" + std::string(number) + ".tic", "A" + std::to_string(i % 7),
               "F" + std::string(number) + ".ZIP"};
    if (rng() % 10 != 0) {
      d.content.resize(1 + rng() % 8192);
      for (char& c : d.content) c = static_cast<char>(rng());
    }
    if (!d.content.empty() && rng() % 5 == 0)
      d.older = "older copy of " + d.file;
    d.read_only =
        read_only == ReadOnlyFiles::kANinth && !d.content.empty() && i % 9 == 4;
    if (name_case == NameCase::kMixed) {
      if (i % 3 == 1) d.delivered_as = InLowerCase(d.file);
      if (i % 2 == 0) d.older_as = InLowerCase(d.file);
    }
    deliveries.push_back(d);
  }
  return deliveries;
}

std::string Env(const char* name, const std::string& value) {
  return std::string(name) + "=" + value;
}

void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

void LayDeliveries(const fs::path& in, const fs::path& out,
                   const std::vector<Delivery>& deliveries) {
  fs::remove_all(in);
  fs::remove_all(out);
  fs::create_directories(in);
  fs::create_directories(out / "A0");
  fs::create_directories(out / "A1");
  for (const Delivery& d : deliveries) {
    WriteFile(in / d.ticket, Tic(d.area, d.file));
    if (!d.content.empty()) WriteFile(in / InboundName(d), d.content);
    if (d.read_only) chmod((in / InboundName(d)).c_str(), 0444);
    if (!d.older.empty()) {
      fs::create_directories(out / d.area);
      WriteFile(out / d.area / FiledName(d), d.older);
    }
  }
}

std::string BadName(const std::string& ticket) {
  return ticket.substr(0, ticket.size() - 4) + ".bad";
}

// What else may stand besides every data file once: after a failed call, a
// data file twice (both whole) where the copy across file systems stood at
// its final name before the call failed, for the next run to finish; after a
// kill, also a partial file of the run's own that the kill left.
enum class Leeway { kNone, kFailedCall, kKilled };

// A name of a run's own: ".KOB_tic.<pid>.<n>.<ending>".
bool IsOwnName(const std::string& name, const std::string& ending) {
  return name.rfind(".KOB_tic.", 0) == 0 && name.size() > 10 + ending.size() &&
         name.substr(name.size() - ending.size() - 1) == "." + ending;
}

// A partial file's name: ".KOB_tic.<pid>.<n>.partial".
bool IsPartialName(const std::string& name) {
  return IsOwnName(name, "partial");
}

// A Windows partial copy's name ends in a dot of its own.
std::string WithoutTrailingDot(std::string name) {
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

// How far the runs before a check went: to their end, or cut short (killed,
// ended by a report, or met with a failed call).
enum class Runs { kCompleted, kCutShort };

// What may stand after any interruption: every data file exactly once with
// its content (twice only as the leeway allows), never a partial file under
// a final name, a ticket gone or set aside only once its file is filed,
// nothing else left behind. After completed runs every good ticket is filed
// and gone.
// Runs that missed the lock: where several replace one older copy at once,
// a swap back can bring another run's copy out of its place, which is then
// kept under a held name in the area (Lock::kMissed).
enum class Lock { kHeld, kMissed };

std::string CheckDeliveries(const fs::path& in, const fs::path& out,
                            const std::vector<Delivery>& deliveries, Runs runs,
                            Leeway leeway = Leeway::kNone,
                            Lock lock = Lock::kHeld) {
  const bool completed = runs == Runs::kCompleted;
  const bool killed = leeway == Leeway::kKilled;
  std::set<std::string> expected_in, expected_out;
  for (const Delivery& d : deliveries) {
    expected_in.insert({d.ticket, BadName(d.ticket), InboundName(d)});
    expected_out.insert({d.area, d.area + "/" + FiledName(d)});
    const bool in_inbound = fs::exists(in / InboundName(d));
    if (in_inbound && ReadAll(in / InboundName(d)) != d.content)
      return d.file + " changed in the inbound";
    const fs::path filed = out / d.area / FiledName(d);
    const std::string at_destination = fs::exists(filed) ? ReadAll(filed) : "";
    const bool is_filed =
        fs::exists(filed) && !d.content.empty() && at_destination == d.content;
    if (fs::exists(filed) && !is_filed && at_destination != d.older) {
      return filed.string() + " holds neither the file nor its older copy";
    }
    const bool ticket = fs::exists(in / d.ticket),
               bad = fs::exists(in / BadName(d.ticket));
    // A kill inside a rename made as a link and an unlink (no
    // RENAME_NOREPLACE) leaves both names of the one ticket.
    if (ticket && bad &&
        !(killed && !completed &&
          fs::equivalent(in / d.ticket, in / BadName(d.ticket))))
      return d.ticket + " is there twice";
    if (d.content.empty()) {
      if (!ticket && !bad) return d.ticket + " is gone";
      if (completed && !bad) return d.ticket + " is not set aside";
      continue;
    }
    struct stat st;
    if (is_filed && d.read_only &&
        (stat(filed.c_str(), &st) != 0 || (st.st_mode & 0222) != 0))
      return filed.string() + " lost its read-only attribute";
    const int copies = in_inbound + is_filed;
    if (copies == 0) return d.file + " is lost";
    if (copies == 2 && leeway == Leeway::kNone)
      return d.file + " is there twice";
    if (!ticket && !is_filed)
      return d.ticket + " is gone but its file is not filed";
    // A ticket that outlived the filing of its file (a kill or a failed
    // delete in between) finds no file the next time and is set aside.
    if (bad && !is_filed) return d.ticket + " is set aside though good";
    if (completed && (!is_filed || in_inbound || ticket))
      return d.ticket +
             " is not filed:" + (is_filed ? "" : " its file not filed") +
             (in_inbound
                  ? " its file " + InboundName(d) + " still in the inbound"
                  : "") +
             (ticket ? " the ticket still there" : "") +
             (bad ? " set aside" : "");
  }
  for (const auto& e : fs::directory_iterator(in)) {
    // A source taken aside to be removed after its copy was filed outlives
    // a kill that falls in that moment.
    if (killed && IsOwnName(e.path().filename().string(), "held")) continue;
    if (!expected_in.count(e.path().filename().string()))
      return "left in inbound: " + e.path().string();
  }
  std::set<std::string> older_copies;  // "<area>/<content>"
  std::set<std::string> delivered;     // "<area>/<content>"
  for (const Delivery& d : deliveries) {
    if (!d.older.empty()) older_copies.insert(d.area + "/" + d.older);
    if (!d.content.empty()) delivered.insert(d.area + "/" + d.content);
  }
  for (const auto& e : fs::recursive_directory_iterator(out)) {
    // The partial file of a copy across file systems on Linux, named for
    // the moment before it replaces an older copy (or for the whole copy
    // where the file system has no unnamed files), outlives a kill that
    // falls in that moment.
    if (killed && IsPartialName(e.path().filename().string())) continue;
    // Where the file system has no RENAME_EXCHANGE, the older copy that a
    // copy replaces gets a held name first, which a kill can leave behind.
    if (killed && IsOwnName(e.path().filename().string(), "held") &&
        older_copies.count(
            e.path().parent_path().lexically_relative(out).string() + "/" +
            ReadAll(e.path())))
      continue;
    if (lock == Lock::kMissed &&
        IsOwnName(e.path().filename().string(), "held")) {
      const std::string held =
          e.path().parent_path().lexically_relative(out).string() + "/" +
          ReadAll(e.path());
      if (delivered.count(held) || older_copies.count(held)) continue;
    }
    if (!expected_out.count(e.path().lexically_relative(out).string()))
      return "left behind: " + e.path().string();
  }
  return "";
}

struct Places {
  fs::path in, out;
};

// Where the two directories lie: both on the build tree's disk, or one of
// them on /dev/shm, which makes every move one across file systems.
enum class Layout { kOneDisk, kInboundInMemory, kFileEchoInMemory };
constexpr Layout kLayouts[] = {Layout::kOneDisk, Layout::kInboundInMemory,
                               Layout::kFileEchoInMemory};

fs::path MemoryDir() {
  return fs::path("/dev/shm") / ("KOB_tic-" + std::to_string(getpid()));
}

Places PlacesFor(const Stage& run, Layout layout) {
  Places places{run.box.root / "in", run.box.root / "out"};
  if (layout == Layout::kInboundInMemory) places.in = MemoryDir() / "in";
  if (layout == Layout::kFileEchoInMemory) places.out = MemoryDir() / "out";
  return places;
}

// Lays the deliveries out in the layout's places, for the profile to name.
Places LayTrial(const Stage& run, Layout layout,
                const std::vector<Delivery>& deliveries) {
  const Places places = PlacesFor(run, layout);
  LayDeliveries(places.in, places.out, deliveries);
  WriteProfile(run.runner, places.in, places.out);
  return places;
}

const char* Describe(Layout layout) {
  return layout == Layout::kOneDisk           ? "on one disk"
         : layout == Layout::kInboundInMemory ? "inbound in memory"
                                              : "file echo in memory";
}

// ---------------------------------------------------------------- crashes

class Crash : public testing::TestWithParam<Platform> {};

TEST_P(Crash, KillAtARandomMomentLosesNothing) {
  const bool windows = GetParam() == Platform::kWindows;
  const int trials = windows ? 10 : 30, tickets = windows ? 300 : 2000;
  const Stage run = PrepareRun(GetParam(), "Crash");
  if (HasFatalFailure()) return;
  // Under Wine with read-only files, whose copies must be read-only too.
  const std::vector<Delivery> deliveries = MixedDeliveries(
      tickets, 7, windows ? ReadOnlyFiles::kANinth : ReadOnlyFiles::kNone,
      NameCase::kMixed);
  std::mt19937 rng(20261222);
  int kills = 0;
  std::vector<int> done_at_kill;

  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const Layout layout = kLayouts[trial % 3];
    SCOPED_TRACE(Describe(layout));
    const Places places = LayTrial(run, layout, deliveries);

    Child child =
        Spawn(CommandLine(run.runner, {}),
              windows ? WineEnvironment() : std::vector<std::string>{},
              {.output = Output::kDiscarded, .cwd = run.box.root});
    // Native runs take some 100 ms, Wine runs some 300 ms here.
    std::this_thread::sleep_for(
        std::chrono::microseconds(rng() % (windows ? 400000 : 150000)));
    kill(child.pid, SIGKILL);
    int status;
    waitpid(child.pid, &status, 0);
    const bool killed = WIFSIGNALED(status);
    kills += killed;
    // How far the run got: the tickets it had done when it died.
    int left = 0;
    for (const auto& e : fs::directory_iterator(places.in))
      left += e.path().extension() == ".tic";
    done_at_kill.push_back(tickets - left);
    EXPECT_EQ(CheckDeliveries(places.in, places.out, deliveries,
                              Runs::kCutShort, Leeway::kKilled),
              "");

    const Outcome again = RunProgram(run);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "ok\r\n");
    EXPECT_EQ(CheckDeliveries(places.in, places.out, deliveries,
                              Runs::kCompleted, Leeway::kKilled),
              "");
    if (HasFailure()) break;
  }
  std::printf("%d of %d trials killed mid-run; tickets done at the kill:",
              kills, trials);
  for (int done : done_at_kill) std::printf(" %d", done);
  std::printf("\n");
  fs::remove_all(MemoryDir());
}

// A kill between any two calls of a run, one after another, in each
// layout: what is left loses nothing, and the next run files everything.
// What the kills left behind for good (a run's own name) is counted.
TEST(NativeCrash, AKillBetweenAnyTwoCallsLosesNothing) {
  const Stage run = PrepareRun(Platform::kNative, "KillBetweenCalls");
  const std::vector<Delivery> deliveries = MixedDeliveries(8, 3);
  const fs::path log = run.box.root / "kill.log";
  // Also where the system lacks what the moves use first.
  struct Variant {
    const char* what;
    std::vector<std::string> env;
    const char* noted;  // what the shim's log shows it did, or ""
  };
  const Variant variants[] = {
      {"", {}, ""},
      {"no RENAME_NOREPLACE, ",
       {"KOB_FAULT_FUNC=renameat2", "KOB_FAULT_AT=1+",
        Env("KOB_FAULT_ERRNO", std::to_string(EINVAL))},
       "failed renameat2"},
      {"no unnamed files, ", {"KOB_NO_TMPFILE=1"}, "refused O_TMPFILE"},
      // As on NFS.
      {"neither, ",
       {"KOB_FAULT_FUNC=renameat2", "KOB_FAULT_AT=1+",
        Env("KOB_FAULT_ERRNO", std::to_string(EINVAL)), "KOB_NO_TMPFILE=1"},
       "refused O_TMPFILE"},
  };
  // Under the sanitizers each run is several times slower, and the kills
  // are the same calls: there every fifth call is killed after, a different
  // fifth in each layout, so that all of them are still covered.
  const long stride = KOB_TIC_SANITIZED ? 5 : 1;
  long first = 0;
  int kills = 0;
  std::map<std::string, int> left_for_good;
  for (const Variant& variant : variants) {
    for (Layout layout : kLayouts) {
      first = first % stride + 1;
      const auto run_killed_after = [&](long calls) {
        const Places places = LayTrial(run, layout, deliveries);
        fs::remove(log);
        std::vector<std::string> env = {
            Env("LD_PRELOAD", KOB_TIC_FAULT_SHIM),
            Env("KOB_KILL_AFTER", std::to_string(calls)),
            Env("KOB_FAULT_LOG", log.string()),
            "ASAN_OPTIONS=verify_asan_link_order=0"};
        env.insert(env.end(), variant.env.begin(), variant.env.end());
        Finish(Spawn({NativeExe()}, env,
                     {.output = Output::kDiscarded, .cwd = run.box.root}));
        return places;
      };
      run_killed_after(0);
      const std::string counted = ReadAll(log);
      const size_t noted = counted.find("calls ");
      ASSERT_NE(noted, std::string::npos) << counted;
      // The variant's fault was made (unnamed files only across file
      // systems).
      if (*variant.noted != '\0' && layout != Layout::kOneDisk)
        ASSERT_NE(counted.find(variant.noted), std::string::npos) << counted;
      const long calls = std::stol(counted.substr(noted + 6));
      for (long after = first; after < calls; after += stride) {
        SCOPED_TRACE("killed after call " + std::to_string(after) + " of " +
                     std::to_string(calls) + ", " + variant.what +
                     Describe(layout));
        const Places places = run_killed_after(after);
        ++kills;
        EXPECT_EQ(CheckDeliveries(places.in, places.out, deliveries,
                                  Runs::kCutShort, Leeway::kKilled),
                  "");
        EXPECT_EQ(RunProgram(run).out, "ok\r\n");
        EXPECT_EQ(CheckDeliveries(places.in, places.out, deliveries,
                                  Runs::kCompleted, Leeway::kKilled),
                  "");
        for (const fs::path& dir : {places.in, places.out}) {
          for (const auto& e : fs::recursive_directory_iterator(dir)) {
            const std::string name = e.path().filename().string();
            if (IsOwnName(name, "held") || IsPartialName(name))
              ++left_for_good[variant.what + std::string(Describe(layout)) +
                              ": " + name.substr(name.rfind('.') + 1)];
          }
        }
        if (HasFailure()) return;
      }
    }
  }
  std::printf("%d kills", kills);
  for (const auto& [what, count] : left_for_good)
    std::printf("; %s: %d left", what.c_str(), count);
  std::printf("\n");
  fs::remove_all(MemoryDir());
}

INSTANTIATE_TEST_SUITE_P(Native, Crash, testing::Values(Platform::kNative));
INSTANTIATE_TEST_SUITE_P(Windows, Crash, testing::Values(Platform::kWindows));

// ---------------------------------------------------------------- runs at
// once

// A mailer's after-session hook and a scheduled run, or two hooks, start
// together: each run waits for the one before, nothing is filed twice or
// lost, and every run ends with "ok". The same where the lock is missed
// (the second parameter false): the runs then meet on the same tickets, and
// every move must be safe on its own.
class Overlap : public testing::TestWithParam<std::tuple<Platform, bool>> {};

// The lock fails natively through the fault shim (as on a file system that
// cannot lock); on Windows a test build lacks it.
Runner RunnerFor(const Stage& run, bool locked) {
  Runner runner = run.runner;
  if (!locked && runner.platform == Platform::kWindows) {
    runner.exe =
        (fs::path(WindowsExe()).parent_path() / "tests/KOB_tic_unlocked.exe")
            .string();
    runner.module = "KOB_tic_unlocked.exe";
  }
  return runner;
}
std::vector<std::string> EnvironmentFor(const Stage& run, bool locked) {
  if (run.runner.platform == Platform::kWindows) return WineEnvironment();
  if (locked) return {};
  return {"LD_PRELOAD="s + KOB_TIC_FAULT_SHIM, "KOB_FAULT_FUNC=flock",
          "KOB_FAULT_AT=1", "KOB_FAULT_ERRNO=" + std::to_string(ENOLCK),
          "ASAN_OPTIONS=verify_asan_link_order=0"};
}

// The same for KOB_tic-check --run, which reads no binkd configuration of
// the machine's.
std::vector<std::string> TraceEnvironmentFor(const Stage& run, bool locked) {
  std::vector<std::string> env = EnvironmentFor(run, locked);
  env.push_back("KOB_TIC_CHECK_BINKD_CFG=/nonexistent/binkd.cfg");
  return env;
}

std::vector<Child> StartRuns(const Stage& run, bool locked, int count,
                             Output output) {
  std::vector<Child> children;
  for (int i = 0; i < count; ++i) {
    children.push_back(Spawn(CommandLine(RunnerFor(run, locked), {}),
                             EnvironmentFor(run, locked),
                             {.output = output, .cwd = run.box.root}));
  }
  return children;
}

// The number of trials and tickets: what overlapping runs need to meet on
// many tickets, within what CI's two cores allow.
int OverlapTrials(Platform platform) {
  return platform == Platform::kWindows ? 5 : 10;
}

std::string Describe(bool locked) {
  return locked ? "locked" : "without the lock";
}

// Runs that missed the lock meet on the same tickets: one may find a ticket
// gone that its search listed, because the other filed it, or (on Windows)
// open in the other run at that moment, and ends with the report for it.
// Nothing else.
void ExpectOkOrVanishedTicket(const Outcome& outcome, const Stage& run,
                              bool locked) {
  if (!locked && outcome.status == 1) {
    const bool in_use = outcome.out.find("I/O error 32") != std::string::npos;
    ExpectReport(outcome.out, RunnerFor(run, locked).module,
                 in_use ? "I/O error 32" : "File not found");
    return;
  }
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "ok\r\n");
}

TEST_P(Overlap, ThreeRunsAtOnceFileEverythingOnce) {
  const auto [platform, locked] = GetParam();
  const int trials = OverlapTrials(platform);
  const Stage run = PrepareRun(platform, "Overlap");
  if (HasFatalFailure()) return;
  const std::vector<Delivery> deliveries =
      MixedDeliveries(2000, 5, ReadOnlyFiles::kNone, NameCase::kMixed);
  for (int trial = 0; trial < trials; ++trial) {
    const Layout layout = kLayouts[trial % 3];
    SCOPED_TRACE("trial " + std::to_string(trial) + ", " + Describe(layout) +
                 ", " + Describe(locked));
    const Places places = LayTrial(run, layout, deliveries);
    for (Child child : StartRuns(run, locked, 3, Output::kCaptured))
      ExpectOkOrVanishedTicket(Finish(child), run, locked);
    const Lock lock = locked ? Lock::kHeld : Lock::kMissed;
    EXPECT_EQ(CheckDeliveries(places.in, places.out, deliveries,
                              locked ? Runs::kCompleted : Runs::kCutShort,
                              Leeway::kNone, lock),
              "");
    // A lone run afterwards empties the inbound.
    if (!locked) {
      EXPECT_EQ(RunProgram(run).out, "ok\r\n");
      EXPECT_EQ(CheckDeliveries(places.in, places.out, deliveries,
                                Runs::kCompleted, Leeway::kNone, lock),
                "");
    }
    if (HasFailure()) break;
  }
  fs::remove_all(MemoryDir());
}

// One of two runs started together dies at a random moment: the other
// completes its pass, and a later run finds everything whole.
TEST_P(Overlap, KillingOneOfTwoRunsLosesNothing) {
  const auto [platform, locked] = GetParam();
  const bool windows = platform == Platform::kWindows;
  const int trials = OverlapTrials(platform);
  const Stage run = PrepareRun(platform, "OverlapKill");
  if (HasFatalFailure()) return;
  const std::vector<Delivery> deliveries =
      MixedDeliveries(2000, 9, ReadOnlyFiles::kNone, NameCase::kMixed);
  std::mt19937 rng(7);
  for (int trial = 0; trial < trials; ++trial) {
    const Layout layout = kLayouts[trial % 3];
    SCOPED_TRACE("trial " + std::to_string(trial) + ", " + Describe(layout) +
                 ", " + Describe(locked));
    const Places places = LayTrial(run, layout, deliveries);
    std::vector<Child> children = StartRuns(run, locked, 2, Output::kCaptured);
    std::this_thread::sleep_for(
        std::chrono::microseconds(rng() % (windows ? 1500000 : 300000)));
    kill(children[0].pid, SIGKILL);
    Finish(children[0]);
    ExpectOkOrVanishedTicket(Finish(children[1]), run, locked);
    const Lock lock = locked ? Lock::kHeld : Lock::kMissed;
    EXPECT_EQ(CheckDeliveries(places.in, places.out, deliveries,
                              Runs::kCutShort, Leeway::kKilled, lock),
              "");
    const Outcome again = RunProgram(run);
    EXPECT_EQ(again.out, "ok\r\n");
    EXPECT_EQ(CheckDeliveries(places.in, places.out, deliveries,
                              Runs::kCompleted, Leeway::kKilled, lock),
              "");
    if (HasFailure()) break;
  }
  fs::remove_all(MemoryDir());
}

// Two traced runs at once, as the timer's and the mailer's exec: between
// them they tell each filing once, each only what it did. Without the lock
// (natively: the Windows test build's trace program takes it) a run may
// stop on a ticket the other took, and a lone run afterwards files the
// rest.
TEST_P(Overlap, TwoTracedRunsTellEachFilingOnce) {
  const auto [platform, locked] = GetParam();
  if (platform == Platform::kWindows && !locked)
    GTEST_SKIP() << "no trace program without the lock for Windows";
  const Stage run = PrepareRun(platform, "OverlapTraced");
  if (HasFatalFailure()) return;
  const Stage check = CheckStage(run);
  const std::vector<Delivery> deliveries =
      MixedDeliveries(300, 11, ReadOnlyFiles::kNone, NameCase::kMixed);
  const std::regex ticket_line(R"re(^\S+ ([a-z-]+) "([^"]*)".*)re");
  for (int trial = 0; trial < OverlapTrials(platform); ++trial) {
    const Layout layout = kLayouts[trial % 3];
    SCOPED_TRACE("trial " + std::to_string(trial) + ", " + Describe(layout) +
                 ", " + Describe(locked));
    const Places places = LayTrial(run, layout, deliveries);
    std::vector<Child> children;
    for (int i = 0; i < 2; ++i)
      children.push_back(Spawn(CommandLine(check.runner, {"--run"}),
                               TraceEnvironmentFor(run, locked),
                               {.cwd = run.box.root}));
    std::map<std::string, int> told_filed;
    std::map<std::string, std::string> told_lines;
    for (Child child : children) {
      const Outcome traced = Finish(child);
      EXPECT_EQ(traced.status == 0 || !locked, true)
          << "status " << traced.status << ":\n"
          << traced.out;
      std::istringstream lines(traced.out);
      for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::smatch parts;
        if (!std::regex_match(line, parts, ticket_line)) continue;
        if (parts[1] == "filed" || parts[1] == "replaced") {
          ++told_filed[parts[2]];
          told_lines[parts[2]] += line + "\n";
        }
      }
    }
    if (!locked) RunProgram(run);
    EXPECT_EQ(
        CheckDeliveries(places.in, places.out, deliveries, Runs::kCompleted,
                        Leeway::kNone, locked ? Lock::kHeld : Lock::kMissed),
        "");
    int with_file = 0;
    for (const Delivery& d : deliveries) {
      if (d.content.empty()) continue;
      ++with_file;
      const auto told = told_filed.find(d.ticket);
      const int times = told == told_filed.end() ? 0 : told->second;
      // Locked, the two runs file everything between them.
      EXPECT_EQ(times, locked ? 1 : std::min(times, 1)) << d.ticket << ":\n"
                                                        << told_lines[d.ticket];
    }
    EXPECT_LE(told_filed.size(), static_cast<size_t>(with_file));
    if (HasFailure()) break;
  }
  fs::remove_all(MemoryDir());
}

INSTANTIATE_TEST_SUITE_P(Native, Overlap,
                         testing::Combine(testing::Values(Platform::kNative),
                                          testing::Bool()));
INSTANTIATE_TEST_SUITE_P(Windows, Overlap,
                         testing::Combine(testing::Values(Platform::kWindows),
                                          testing::Bool()));

// ---------------------------------------------------------------- what
// changes around a run

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

size_t EntriesIn(const fs::path& directory) {
  std::error_code error;
  size_t n = 0;
  for (fs::directory_iterator it(directory, error), end; !error && it != end;
       it.increment(error)) {
    ++n;
  }
  return n;
}

std::vector<Delivery> GoodDeliveries(int n, const std::string& prefix,
                                     int areas) {
  std::vector<Delivery> deliveries;
  for (int i = 0; i < n; ++i) {
    const std::string number = std::to_string(i);
    deliveries.push_back({prefix + number + ".tic",
                          "A" + std::to_string(i % areas),
                          prefix + number + ".ZIP", "data of " + number, ""});
  }
  return deliveries;
}

void LayTickets(const fs::path& in, const std::vector<Delivery>& deliveries) {
  fs::create_directories(in);
  for (const Delivery& d : deliveries) {
    WriteFile(in / d.ticket, Tic(d.area, d.file));
    WriteFile(in / d.file, d.content);
  }
}

// A run that waited for the lock on an inbound that was then set aside (and
// made anew) does not work in the new one while a run started afterwards
// holds it, nor in the one set aside.
TEST(NativeLock, AnInboundSetAsideWhileARunWaitsIsNotWorkedIn) {
  const Stage run = PrepareRun(Platform::kNative, "InboundReplaced");
  const fs::path in = run.box.root / "in", out = run.box.root / "out";
  const std::vector<Delivery> first = GoodDeliveries(20, "f", 3),
                              second = GoodDeliveries(20, "s", 3);
  LayDeliveries(run.box.root / "in.next", out, second);
  LayTickets(in, first);
  WriteProfile(run.runner, in, out);
  const auto held = Snapshot(run.box);

  // The run before holds the old inbound.
  const int old_lock = open(in.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(flock(old_lock, LOCK_EX), 0);
  const Child waiting =
      Spawn(CommandLine(run.runner, {}), {}, {.cwd = run.box.root});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  fs::rename(in, run.box.root / "in.aside");
  fs::rename(run.box.root / "in.next", in);
  // A run started afterwards holds the new one; the old one is let go.
  const int new_lock = open(in.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(flock(new_lock, LOCK_EX), 0);
  close(old_lock);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(EntriesIn(in), 2 * second.size())
      << "the waiting run worked in an inbound another run holds";
  close(new_lock);

  const Outcome outcome = Finish(waiting);
  EXPECT_EQ(outcome.out, "ok\r\n");
  EXPECT_EQ(CheckDeliveries(in, out, second, Runs::kCompleted), "");
  EXPECT_EQ(EntriesIn(run.box.root / "in.aside"), 2 * first.size());
}

// Anyone who may read the inbound may lock it too: a run waits for such a
// lock no longer than its bound, then files everything all the same.
TEST(NativeLock, AReaderHoldingTheInboundDelaysARunByTheBoundOnly) {
  const Stage run = PrepareRun(Platform::kNative, "ReaderHoldsLock");
  const fs::path in = run.box.root / "in", out = run.box.root / "out";
  const std::vector<Delivery> deliveries = GoodDeliveries(20, "r", 3);
  LayDeliveries(in, out, deliveries);
  LayTickets(in, deliveries);
  WriteProfile(run.runner, in, out);

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t reader = fork();
  if (reader == 0) {
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr || setgid(nobody->pw_gid) != 0 ||
        setuid(nobody->pw_uid) != 0)
      _exit(1);
    const int fd = open(in.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0 || flock(fd, LOCK_SH) != 0) _exit(1);
    if (write(ready[1], "x", 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1) << "user nobody could not lock";
  close(ready[0]);

  const auto start = Clock::now();
  const Outcome outcome = RunProgram(run);
  const double seconds = SecondsSince(start);
  kill(reader, SIGKILL);
  waitpid(reader, nullptr, 0);
  std::printf("a run waited %.2f s for a reader's lock\n", seconds);
  EXPECT_LT(seconds, 8.0);
  EXPECT_EQ(outcome.out, "ok\r\n");
  EXPECT_EQ(CheckDeliveries(in, out, deliveries, Runs::kCompleted), "");
}

// A mail program opens a data file for writing while a run copies it onto
// another file system: its open returns at once, the copy is given up, and
// ticket and file wait for the next run.
TEST(NativeAcrossFileSystems, AWriterOpeningTheSourceStopsTheCopyAtOnce) {
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm here";
  const Stage run = PrepareRun(Platform::kNative, "WriterDuringCopy");
  const fs::path in = run.box.root / "in", out = MemoryDir() / "out";
  fs::remove_all(out);
  fs::create_directories(in);
  fs::create_directories(out / "A");
  WriteFile(in / "t.tic", Tic("A", "BIG.ZIP"));
  {
    std::ofstream big(in / "BIG.ZIP", std::ios::binary);
    const std::string block(1 << 20, 'b');
    for (int i = 0; i < 512; ++i) big << block;
  }
  WriteProfile(run.runner, in, out);

  const Child child =
      Spawn(CommandLine(run.runner, {}), {}, {.cwd = run.box.root});
  // The copy has begun once the run holds the data file open.
  const fs::path fds = "/proc/" + std::to_string(child.pid) + "/fd";
  bool copying = false;
  for (const auto deadline = Clock::now() + std::chrono::seconds(10);
       !copying && Clock::now() < deadline;) {
    std::error_code error;
    for (fs::directory_iterator it(fds, error), end; !error && it != end;
         it.increment(error)) {
      copying |= fs::read_symlink(it->path(), error).filename() == "BIG.ZIP";
    }
  }
  ASSERT_TRUE(copying) << "the run never opened the data file";
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto start = Clock::now();
  const int writer = open((in / "BIG.ZIP").c_str(), O_WRONLY);
  const double seconds = SecondsSince(start);
  ASSERT_GE(writer, 0);
  const Outcome outcome = Finish(child);
  close(writer);
  std::printf("the writer's open waited %.1f ms\n", seconds * 1000);
  EXPECT_LT(seconds, 0.1);
  EXPECT_EQ(outcome.out, "ok\r\n");
  EXPECT_TRUE(fs::exists(in / "t.tic"));
  EXPECT_EQ(fs::file_size(in / "BIG.ZIP"), 512u << 20);
  EXPECT_EQ(EntriesIn(out / "A"), 0u);
  fs::remove_all(MemoryDir());
}

// While a run copies a data file onto another file system, a mailer puts a
// newer file under its name, or delivers its ticket again, or a sysop sets
// the inbound aside and makes it anew: trial after trial, what came stays,
// and the file the ticket announced is filed.
TEST(NativeAcrossFileSystems, WhatComesDuringACopyIsNeverLost) {
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm here";
  enum class Change { kNewerFile, kTicketAgain, kNewInbound };
  const Stage run = PrepareRun(Platform::kNative, "ChangesDuringCopy");
  const fs::path in = run.box.root / "in", aside = run.box.root / "in.aside",
                 out = MemoryDir() / "out";
  const std::string again = Tic("B", "Y.ZIP");
  const std::string data(64 << 20, 'd');
  int trials = 0, kept = 0;
  for (Change change :
       {Change::kNewerFile, Change::kTicketAgain, Change::kNewInbound}) {
    for (int trial = 0; trial < 10; ++trial) {
      SCOPED_TRACE("change " + std::to_string(static_cast<int>(change)) +
                   ", trial " + std::to_string(trial));
      for (const fs::path& dir : {in, aside, out}) fs::remove_all(dir);
      fs::create_directories(in);
      fs::create_directories(out / "A");
      WriteFile(in / "t.tic", Tic("A", "X.ZIP"));
      WriteFile(in / "X.ZIP", data);
      WriteProfile(run.runner, in, out);
      const Child child =
          Spawn(CommandLine(run.runner, {}), {}, {.cwd = run.box.root});
      const fs::path fds = "/proc/" + std::to_string(child.pid) + "/fd";
      bool copying = false;
      for (const auto deadline = Clock::now() + std::chrono::seconds(10);
           !copying && Clock::now() < deadline;) {
        std::error_code error;
        for (fs::directory_iterator it(fds, error), end; !error && it != end;
             it.increment(error)) {
          copying |= fs::read_symlink(it->path(), error).filename() == "X.ZIP";
        }
      }
      ASSERT_TRUE(copying) << "the run never opened the data file";
      const fs::path delivery = run.box.root / "delivery.tmp";
      if (change == Change::kNewerFile) {
        WriteFile(delivery, "newer");
        fs::rename(delivery, in / "X.ZIP");
      } else if (change == Change::kTicketAgain) {
        WriteFile(delivery, again);
        fs::rename(delivery, in / "t.tic");
      } else {
        fs::rename(in, aside);
        fs::create_directories(in);
        WriteFile(in / "X.ZIP", "other");
      }
      EXPECT_EQ(Finish(child).out, "ok\r\n");
      ++trials;
      const fs::path filed = out / "A/X.ZIP";
      // The run filed the ticket's own file, or left it for the next run.
      const bool filed_whole = fs::exists(filed) && ReadAll(filed) == data;
      if (change == Change::kNewerFile) {
        EXPECT_EQ(ReadAll(in / "X.ZIP"), "newer");
        EXPECT_TRUE(filed_whole);
      } else if (change == Change::kTicketAgain) {
        EXPECT_EQ(ReadAll(in / "t.tic"), again);
        EXPECT_TRUE(filed_whole || fs::exists(in / "X.ZIP"));
      } else {
        EXPECT_EQ(ReadAll(in / "X.ZIP"), "other");
        EXPECT_TRUE(filed_whole || fs::exists(aside / "X.ZIP"));
        EXPECT_FALSE(fs::exists(in / "t.tic"));
      }
      kept += !HasFailure();
      if (HasFailure()) break;
    }
  }
  std::printf("%d of %d trials kept what came during the copy\n", kept, trials);
  fs::remove_all(MemoryDir());
}

// Windows: while a run copies a data file onto another volume, the mailer
// delivers its ticket again under the same name (a new file renamed onto
// it): the new ticket is kept, for the next run. The copy is seen to have
// begun when its partial file stands in the area.
TEST(WindowsAcrossVolumes, ATicketDeliveredAgainDuringItsFilesCopyIsKept) {
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm here";
  const Stage run = PrepareRun(Platform::kWindows, "TicketAgainDuringCopy");
  if (HasFatalFailure()) return;
  const fs::path in = run.box.root / "in", out = MemoryDir() / "out";
  const std::string again = Tic("B", "Y.ZIP"), data(128 << 20, 'd');
  for (int trial = 0; trial < 3; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    for (const fs::path& dir : {in, out}) fs::remove_all(dir);
    fs::create_directories(in);
    fs::create_directories(out / "A");
    WriteFile(in / "t.tic", Tic("A", "X.ZIP"));
    WriteFile(in / "X.ZIP", data);
    WriteProfile(run.runner, in, out);
    const Child child = Spawn(CommandLine(run.runner, {}), WineEnvironment(),
                              {.cwd = run.box.root});
    bool copying = false;
    for (const auto deadline = Clock::now() + std::chrono::seconds(30);
         !copying && Clock::now() < deadline;) {
      std::error_code error;
      for (fs::directory_iterator it(out / "A", error), end;
           !error && it != end; it.increment(error))
        copying |=
            IsPartialName(WithoutTrailingDot(it->path().filename().string()));
    }
    ASSERT_TRUE(copying) << "the run never began the copy";
    const fs::path delivery = run.box.root / "delivery.tmp";
    WriteFile(delivery, again);
    fs::rename(delivery, in / "t.tic");
    EXPECT_EQ(Finish(child).out, "ok\r\n");
    EXPECT_EQ(ReadAll(in / "t.tic"), again);
    const fs::path filed = out / "A/X.ZIP";
    EXPECT_TRUE((fs::exists(filed) && fs::file_size(filed) == data.size()) ||
                fs::exists(in / "X.ZIP"));
    if (HasFailure()) break;
  }
  fs::remove_all(MemoryDir());
}

// A sysop renames an area while a run files into it: what the run files
// afterwards goes into the area's new directory under its name, not after
// the renamed one.
TEST(NativeAreas, AnAreaRenamedDuringARunGetsTheFilesAfterTheRename) {
  const Stage run = PrepareRun(Platform::kNative, "AreaRenamed");
  const fs::path in = run.box.root / "in", out = run.box.root / "out";
  const std::vector<Delivery> deliveries = GoodDeliveries(10000, "g", 1);
  fs::create_directories(out / "A0");
  LayTickets(in, deliveries);
  WriteProfile(run.runner, in, out);
  const Child child =
      Spawn(CommandLine(run.runner, {}), {}, {.cwd = run.box.root});
  while (EntriesIn(out / "A0") < 500) {
  }
  fs::rename(out / "A0", out / "A0.archived");
  // Both the data files and the tickets left to file.
  const size_t left = EntriesIn(in) / 2;
  EXPECT_EQ(Finish(child).out, "ok\r\n");
  const size_t before = EntriesIn(out / "A0.archived"),
               after = EntriesIn(out / "A0");
  std::printf("%zu files before the rename, %zu after\n", before, after);
  ASSERT_GT(left, 0u) << "the run ended before the rename";
  EXPECT_GE(after, left - 1);
  EXPECT_EQ(before + after, deliveries.size());
  EXPECT_EQ(EntriesIn(in), 0u);
}

// More areas than the run may open descriptors: the run never fails for
// want of the descriptors it chose to keep.
TEST(NativeAreas, ALowDescriptorLimitWithManyAreasFilesEverything) {
  const Stage run = PrepareRun(Platform::kNative, "FewDescriptors");
  const fs::path in = run.box.root / "in", out = run.box.root / "out";
  const std::vector<Delivery> deliveries = GoodDeliveries(300, "d", 100);
  fs::create_directories(out);
  LayTickets(in, deliveries);
  WriteProfile(run.runner, in, out);
  const Outcome outcome =
      Finish(Spawn({"/bin/sh", "-c", "ulimit -n 64 && exec " + NativeExe()}, {},
                   {.cwd = run.box.root}));
  EXPECT_EQ(outcome.out, "ok\r\n");
  EXPECT_EQ(CheckDeliveries(in, out, deliveries, Runs::kCompleted), "");
}

// A data file in the inbound that is a second name (a hard link) of the copy
// filed already: the inbound name goes, the filed file stays.
class SecondName : public testing::TestWithParam<Platform> {};

TEST_P(SecondName, ASourceThatIsTheFiledFilesOtherNameLeavesTheInbound) {
  const Stage run = PrepareRun(GetParam(), "SecondName");
  if (HasFatalFailure()) return;
  const fs::path in = run.box.root / "in", out = run.box.root / "out";
  fs::create_directories(in);
  fs::create_directories(out / "A");
  WriteFile(out / "A/F1.ZIP", "filed");
  fs::create_hard_link(out / "A/F1.ZIP", in / "F1.ZIP");
  WriteFile(in / "t.tic", Tic("A", "F1.ZIP"));
  WriteProfile(run.runner, in, out);
  EXPECT_EQ(RunProgram(run).out, "ok\r\n");
  EXPECT_EQ(EntriesIn(in), 0u);
  EXPECT_EQ(ReadAll(out / "A/F1.ZIP"), "filed");
  EXPECT_EQ(fs::hard_link_count(out / "A/F1.ZIP"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Native, SecondName,
                         testing::Values(Platform::kNative));
INSTANTIATE_TEST_SUITE_P(Windows, SecondName,
                         testing::Values(Platform::kWindows));

// A file echo on a USB stick or SD card formatted FAT32 or exFAT (no
// unnamed files, no backslash in a name, no modes, no hard links), mounted
// through FUSE.
class Removable : public testing::TestWithParam<std::string> {};

// Mounts a fresh image of the file system at `at`; the command to unmount
// it, or empty where it cannot be mounted here.
std::string MountImage(const std::string& kind, const fs::path& image,
                       const fs::path& at) {
  const std::string quoted_image = "'" + image.string() + "'",
                    quoted_at = "'" + at.string() + "'";
  fs::create_directories(at);
  const auto shell = [](const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
  };
  if (!shell("truncate -s 64M " + quoted_image)) return "";
  if (kind == "FAT") {
    if (!shell("mkfs.vfat " + quoted_image) ||
        !shell("fusefat -o rw+ " + quoted_image + " " + quoted_at))
      return "";
    return "fusermount -u " + quoted_at;
  }
  // exfat-fuse run as root wants a block device.
  if (!shell("mkfs.exfat " + quoted_image)) return "";
  FILE* loop = popen(("losetup -f --show " + quoted_image).c_str(), "r");
  char device[64] = "";
  if (loop == nullptr || std::fgets(device, sizeof device, loop) == nullptr) {
    if (loop) pclose(loop);
    return "";
  }
  pclose(loop);
  std::string name(device);
  name.erase(name.find_last_not_of("\n") + 1);
  if (!shell("mount.exfat-fuse " + name + " " + quoted_at)) {
    shell("losetup -d " + name);
    return "";
  }
  return "umount " + quoted_at + " && losetup -d " + name;
}

TEST_P(Removable, AFileEchoOnFatOrExfatGetsItsFiles) {
  const std::string kind = GetParam();
  const Stage run = PrepareRun(Platform::kNative, "Removable" + kind);
  const fs::path in = run.box.root / "in", stick = run.box.root / "stick";
  const std::string unmount =
      MountImage(kind, run.box.root / "stick.img", stick);
  if (unmount.empty()) GTEST_SKIP() << kind << " cannot be mounted here";
  const fs::path out = stick / "out";
  const std::vector<Delivery> deliveries = MixedDeliveries(40, 13);
  LayDeliveries(in, out, deliveries);
  WriteProfile(run.runner, in, out);
  const Outcome outcome = RunProgram(run);
  EXPECT_EQ(outcome.out, "ok\r\n");
  EXPECT_EQ(CheckDeliveries(in, out, deliveries, Runs::kCompleted), "");
  EXPECT_EQ(std::system(unmount.c_str()), 0);
}

INSTANTIATE_TEST_SUITE_P(Native, Removable, testing::Values("FAT", "exFAT"));

// ---------------------------------------------------------------- faults

struct Fault {
  const char* function;
  int error;
};

// Whether the fault shim's log notes a failure of one of `functions`,
// "link|linkat".
bool Injected(const std::string& log, const std::string& functions) {
  for (size_t at = 0; at <= functions.size();) {
    const size_t bar = std::min(functions.find('|', at), functions.size());
    if (log.find("failed " + functions.substr(at, bar - at) + " ") !=
        std::string::npos)
      return true;
    at = bar + 1;
  }
  return false;
}

// Every call, one at a time, of each function fails: the outcome is the one
// the failure calls for, and nothing is lost.
TEST(NativeFaults, EveryFailingCallLeavesEverythingWhole) {
  const Fault faults[] = {
      {"open", EACCES},     {"read", EIO},         {"write", ENOSPC},
      {"close", EIO},       {"fsync", EIO},        {"mkdirat", ENOSPC},
      {"unlinkat", EROFS},  {"unlinkat", EPERM},   {"renameat", EXDEV},
      {"renameat2", EXDEV}, {"renameat2", EINVAL}, {"renameat2", EIO},
      {"linkat", EPERM},    {"linkat", EIO},       {"flock", EIO},
      {"flock", ENOLCK},    {"openat", EACCES},    {"openat", EIO},
      {"mkdirat", EACCES},  {"unlinkat", EACCES},  {"unlinkat", EIO},
      {"renameat", EIO},    {"fstatat", EIO},      {"fstatat", EACCES},
      {"stat", EIO},        {"fstat", EIO},        {"fcntl", EIO},
      {"fchmod", EIO},      {"futimens", EIO},     {"fchown", EPERM},
      {"fdopendir", EIO},   {"readdir", EIO},
  };
  const Stage run = PrepareRun(Platform::kNative, "Faults");
  const std::vector<Delivery> deliveries = MixedDeliveries(8, 3);
  const fs::path log = run.box.root / "fault.log";
  int injected = 0;
  // How often each row's fault was injected, over all layouts: a row that
  // never injects anything tests nothing.
  std::map<size_t, int> injected_by_row;
  for (Layout layout : kLayouts) {
    const Places places = PlacesFor(run, layout);
    for (size_t row = 0; row < std::size(faults); ++row) {
      const Fault& fault = faults[row];
      const std::vector<std::string> base = {
          Env("LD_PRELOAD", KOB_TIC_FAULT_SHIM),
          Env("KOB_FAULT_FUNC", fault.function),
          Env("KOB_FAULT_ERRNO", std::to_string(fault.error)),
          Env("KOB_FAULT_LOG", log.string()),
          // Under AddressSanitizer the shim comes first all the same.
          "ASAN_OPTIONS=verify_asan_link_order=0"};
      const auto run_with = [&](long at) {
        LayDeliveries(places.in, places.out, deliveries);
        WriteProfile(run.runner, places.in, places.out);
        fs::remove(log);
        std::vector<std::string> env = base;
        env.push_back(Env("KOB_FAULT_AT", std::to_string(at)));
        return Finish(Spawn({NativeExe()}, env, {.cwd = run.box.root}));
      };
      run_with(0);
      const std::string counted = ReadAll(log);
      ASSERT_EQ(counted.rfind("count ", 0), 0u) << fault.function;
      const long calls = std::stol(counted.substr(6));
      for (long at = 1; at <= calls; ++at) {
        SCOPED_TRACE(std::string(fault.function) + " call " +
                     std::to_string(at) + ", " + Describe(layout));
        const Outcome outcome = run_with(at);
        const std::string failed = ReadAll(log);
        ASSERT_TRUE(Injected(failed, fault.function)) << failed;
        ++injected;
        ++injected_by_row[row];
        const bool on_ticket =
            failed.find(".tic\n") != std::string::npos &&
            (fault.function == "open"s || fault.function == "openat"s ||
             fault.function == "read"s || fault.function == "close"s);
        const bool on_output = failed.find(" stdout\n") != std::string::npos;
        if (on_ticket || on_output) {
          EXPECT_EQ(outcome.status, 1) << failed;
          ExpectReport(outcome.out, "KOB_tic",
                       fault.error == EACCES
                           ? "File access denied"
                           : "I/O error " + std::to_string(fault.error));
        } else {
          EXPECT_EQ(outcome.status, 0) << failed;
          EXPECT_EQ(outcome.out, "ok\r\n") << failed;
        }
        EXPECT_EQ(CheckDeliveries(places.in, places.out, deliveries,
                                  Runs::kCutShort, Leeway::kFailedCall),
                  "")
            << failed;
        const Outcome again = RunProgram(run);
        EXPECT_EQ(again.out, "ok\r\n");
        EXPECT_EQ(CheckDeliveries(places.in, places.out, deliveries,
                                  Runs::kCompleted),
                  "")
            << failed;
        if (HasFailure()) return;
      }
    }
  }
  for (size_t row = 0; row < std::size(faults); ++row) {
    EXPECT_GT(injected_by_row[row], 0)
        << faults[row].function << " " << std::strerror(faults[row].error)
        << " is never injected";
  }
  RecordProperty("faults_injected", injected);
  std::printf("%d faults injected\n", injected);
  fs::remove_all(MemoryDir());
}

// What one failed call leaves of one ticket: filed; waiting in the inbound
// with its file, nothing set aside; or waiting beside the new copy, which
// stands in the area already (a failure after the copy got its name); or
// waiting without its file, which is kept under a name of the run's own in
// the inbound (its name was taken again when it was to be given back).
enum class Left {
  kFiled,
  kWaits,
  kWaitsBesideCopy,
  kWaitsFileHeldAside,
  kFiledNewerStays,  // filed, and a newer file under its name stays
};

// A second fault at the same time, for where one recovery meets another.
struct SecondFault {
  const char* function = "";
  int error = 0;
  const char* match = "";
  const char* at = "";  // "1", or "1+": that call and every later one
};

// What stands before the run where the ticket's file goes: no area
// directory; an empty one; an older copy; or an older copy that is the data
// file's other name (a hard link).
enum class InArea { kNoDirectory, kNothing, kOlderCopy, kSecondName };

struct TargetedFault {
  const char* what;
  const char* function;
  int error;
  const char* match;  // the call fails only on a path holding this
  long at;            // the at-th such call
  Layout layout;
  InArea in_area;
  Left left;
  // Right after the swap_at-th call of swap_function on a path holding
  // swap_match, a mailer delivers "newer" under the data file's name.
  const char* swap_function = "";
  const char* swap_match = "";
  long swap_at = 0;
  SecondFault second = {};
  // "+": the fault fails every call from the at-th on (a kernel without
  // RENAME_NOREPLACE).
  const char* at_suffix = "";
};

// Empty directories in the layout's places, the area in the file echo
// unless there is to be none, and a ticket "t.tic" of that area for F.ZIP.
Places LayTicketFor(const Stage& run, Layout layout, const std::string& area,
                    InArea in_area) {
  const Places places = PlacesFor(run, layout);
  fs::remove_all(places.in);
  fs::remove_all(places.out);
  fs::create_directories(places.in);
  fs::create_directories(places.out);
  if (in_area != InArea::kNoDirectory)
    fs::create_directories(places.out / area);
  WriteFile(places.in / "t.tic", Tic(area, "F.ZIP"));
  return places;
}

// One failure at a chosen call, or another file delivered at that moment,
// each with the outcome it calls for, and a later run files the ticket (or
// sets it aside, its file held aside).
TEST(NativeFaults, AFailedCallHasItsOwnOutcome) {
  constexpr Layout kDisk = Layout::kOneDisk, kCopy = Layout::kFileEchoInMemory;
  constexpr Left kFiled = Left::kFiled, kWaits = Left::kWaits,
                 kBeside = Left::kWaitsBesideCopy,
                 kHeldAside = Left::kWaitsFileHeldAside,
                 kFiledNewerStays = Left::kFiledNewerStays;
  constexpr InArea kNoArea = InArea::kNoDirectory, kEmpty = InArea::kNothing,
                   kOlder = InArea::kOlderCopy, kSecond = InArea::kSecondName;
  const TargetedFault faults[] = {
      // Could not tell is not absent.
      {"data file test", "fstatat", EIO, "F.ZIP", 1, kDisk, kEmpty, kWaits},
      {"area test", "fstatat", EIO, "AREA1", 1, kDisk, kEmpty, kWaits},
      {"older copy test", "fstatat", EIO, "F.ZIP", 2, kDisk, kOlder, kWaits},
      // Asked only where the file in the way could be the data file itself.
      {"same-file test", "fstatat", EIO, "F.ZIP", 3, kDisk, kSecond, kWaits},
      // The second name is taken aside before it goes, and only goes while
      // it still names the filed file; else it is given back its name.
      {"taking the second name aside", "renameat2", EIO, "F.ZIP", 2, kDisk,
       kSecond, kWaits},
      {"no RENAME_NOREPLACE to take it aside", "renameat2", EINVAL, "F.ZIP", 2,
       kDisk, kSecond, kFiled},
      {"test of the second name taken aside", "fstatat", EIO, ".held", 1, kDisk,
       kSecond, kWaits},
      {"removal of the second name taken aside", "unlinkat", EIO, ".held", 1,
       kDisk, kSecond, kWaits},
      {"a new file under the second name after the same-file test", "", 0, "",
       0, kDisk, kSecond, kWaits, "fstatat", "F.ZIP", 3},
      {"a new file under the second name, whose name is taken again",
       "renameat2", EEXIST, ".held", 1, kDisk, kSecond, kHeldAside, "fstatat",
       "F.ZIP", 3},
      {"source stat of a copy", "fstat", EIO, "F.ZIP", 1, kCopy, kEmpty,
       kWaits},
      {"look before the link", "fstatat", EIO, "F.ZIP", 2, kCopy, kEmpty,
       kFiled},
      {"inbound check after the lock", "stat", EIO, "", 1, kDisk, kEmpty,
       kFiled},
      // Leases and what a copy keeps.
      {"lease-break signal", "fcntl", EIO, "F.ZIP", 1, kCopy, kEmpty, kWaits},
      {"lease", "fcntl", EIO, "F.ZIP", 2, kCopy, kEmpty, kWaits},
      {"lease check before naming", "fcntl", EIO, "F.ZIP", 3, kCopy, kEmpty,
       kWaits},
      {"lease check before the unlink", "fcntl", EIO, "F.ZIP", 4, kCopy, kOlder,
       kBeside},
      {"mode of the copy", "fchmod", EIO, "", 1, kCopy, kEmpty, kWaits},
      {"no modes on the file system", "fchmod", EPERM, "", 1, kCopy, kEmpty,
       kFiled},
      {"times of the copy", "futimens", EIO, "", 1, kCopy, kOlder, kWaits},
      {"owner of the copy", "fchown", EPERM, "", 1, kCopy, kEmpty, kFiled},
      // Without /proc (a chroot, a mount namespace without it) an unnamed
      // copy cannot be named: it is written again under a partial name.
      {"an unnamed copy that cannot be named, no /proc",
       "linkat",
       ENOENT,
       "/proc/self/fd",
       1,
       kCopy,
       kEmpty,
       kFiled,
       "",
       "",
       0,
       {},
       "+"},
      {"an unnamed copy that cannot be named, no /proc, older copy",
       "linkat",
       ENOENT,
       "/proc/self/fd",
       1,
       kCopy,
       kOlder,
       kFiled,
       "",
       "",
       0,
       {},
       "+"},
      // The source goes only as the file copied, taken aside first: when it
      // cannot be taken aside, told or removed, or a writer opened it, it is
      // given its name back and stays beside the copy.
      {"source taken aside, read-only inbound", "renameat2", EROFS, "F.ZIP", 2,
       kCopy, kEmpty, kBeside},
      {"lease check after taking the source aside", "fcntl", EIO, ".held", 1,
       kCopy, kOlder, kBeside},
      {"test of the source taken aside", "fstatat", EIO, ".held", 1, kCopy,
       kEmpty, kBeside},
      {"source unlink, older copy", "unlinkat", EACCES, ".held", 1, kCopy,
       kOlder, kBeside},
      // ... and where its name is taken again before it is given back, it
      // stays under the held name.
      {"source unlink, and its name taken again",
       "unlinkat",
       EIO,
       ".held",
       1,
       kCopy,
       kEmpty,
       kHeldAside,
       "",
       "",
       0,
       {"renameat2", EEXIST, ".held", "1"}},
      // No RENAME_NOREPLACE: a hard link, and the inbound name goes only
      // while it is still a second name of the linked file.
      {"no RENAME_NOREPLACE, link then take the source aside",
       "renameat2",
       EINVAL,
       "",
       1,
       kDisk,
       kEmpty,
       kFiled,
       "",
       "",
       0,
       {},
       "+"},
      {"no RENAME_NOREPLACE, test of the source taken aside",
       "renameat2",
       EINVAL,
       "",
       1,
       kDisk,
       kEmpty,
       kBeside,
       "",
       "",
       0,
       {"fstatat", EIO, ".held", "1"},
       "+"},
      // Without it the held name is reserved as an empty file first: where
      // that or the rename onto it fails, the source keeps its name beside
      // its link, and no reserved name is left.
      {"no RENAME_NOREPLACE, reserving the held name",
       "renameat2",
       EINVAL,
       "",
       1,
       kDisk,
       kEmpty,
       kBeside,
       "",
       "",
       0,
       {"openat", EIO, ".held", "1"},
       "+"},
      {"no RENAME_NOREPLACE, the rename onto the reserved name",
       "renameat2",
       EINVAL,
       "",
       1,
       kDisk,
       kEmpty,
       kBeside,
       "",
       "",
       0,
       {"renameat", EIO, "F.ZIP", "1"},
       "+"},
      {"no RENAME_NOREPLACE, a newer file under the source's name after the "
       "link",
       "renameat2",
       EINVAL,
       "",
       1,
       kDisk,
       kEmpty,
       kFiledNewerStays,
       "link|linkat",
       "F.ZIP",
       1,
       {},
       "+"},
      {"no RENAME_NOREPLACE and no hard links: look, then rename",
       "renameat2",
       EINVAL,
       "",
       1,
       kDisk,
       kEmpty,
       kFiled,
       "",
       "",
       0,
       {"link|linkat", EPERM, "", "1+"},
       "+"},
      // A newer file put under the source's name during a copy stays.
      {"a newer file under the source's name during the copy", "", 0, "", 0,
       kCopy, kEmpty, kFiledNewerStays, "fsync", "", 1},
      {"a newer file under the source's name as the copy replaces an older", "",
       0, "", 0, kCopy, kOlder, kFiledNewerStays, "fsync", "", 1},
      // A new area reaches the disk before a file goes into it.
      {"sync of a new area", "fsync", EIO, "", 1, kDisk, kNoArea, kWaits},
      // A file system that cannot sync a directory keeps nothing from it:
      // the same for a new area and for a copy's directory.
      {"a new area on a file system that cannot sync it", "fsync", EINVAL, "",
       1, kDisk, kNoArea, kFiled},
      {"a copy's directory on a file system that cannot sync it", "fsync",
       EINVAL, "AREA1", 2, kCopy, kEmpty, kFiled},
      {"a copy's directory sync failing", "fsync", EIO, "AREA1", 2, kCopy,
       kEmpty, kBeside},
      // No descriptor left for one the run would keep: it goes on by path.
      {"kept descriptor", "open", EMFILE, "AREA1/", 1, kDisk, kEmpty, kFiled},
      // The search and the lock.
      {"search", "fdopendir", EIO, "", 1, kDisk, kEmpty, kWaits},
      {"reading the search", "readdir", EIO, "", 1, kDisk, kEmpty, kWaits},
      {"lock", "flock", ENOLCK, "", 1, kDisk, kEmpty, kFiled},
  };
  const Stage run = PrepareRun(Platform::kNative, "TargetedFaults");
  const fs::path log = run.box.root / "fault.log";
  for (const TargetedFault& fault : faults) {
    SCOPED_TRACE(std::string(fault.what) + ": " +
                 (fault.error == 0
                      ? "no call fails"
                      : fault.function + " "s + std::strerror(fault.error)) +
                 ", " + Describe(fault.layout));
    const Places places =
        LayTicketFor(run, fault.layout, "AREA1", fault.in_area);
    WriteFile(places.in / "F.ZIP", "new");
    if (fault.in_area == InArea::kSecondName)
      fs::create_hard_link(places.in / "F.ZIP", places.out / "AREA1/F.ZIP");
    else if (fault.in_area == InArea::kOlderCopy)
      WriteFile(places.out / "AREA1/F.ZIP", "older");
    const bool swaps = *fault.swap_function != '\0';
    const fs::path delivery = places.in / "delivery.tmp";
    if (swaps) WriteFile(delivery, "newer");
    const std::string in_inbound = swaps ? "newer" : "new";
    WriteProfile(run.runner, places.in, places.out);
    fs::remove(log);
    const Outcome outcome = Finish(
        Spawn({NativeExe()},
              {Env("LD_PRELOAD", KOB_TIC_FAULT_SHIM),
               Env("KOB_FAULT_FUNC", fault.function),
               Env("KOB_FAULT_ERRNO", std::to_string(fault.error)),
               Env("KOB_FAULT_MATCH", fault.match),
               Env("KOB_FAULT_AT", std::to_string(fault.at) + fault.at_suffix),
               Env("KOB_FAULT2_FUNC", fault.second.function),
               Env("KOB_FAULT2_ERRNO", std::to_string(fault.second.error)),
               Env("KOB_FAULT2_MATCH", fault.second.match),
               Env("KOB_FAULT2_AT", fault.second.at),
               Env("KOB_FAULT_LOG", log.string()),
               Env("KOB_SWAP_FUNC", fault.swap_function),
               Env("KOB_SWAP_MATCH", fault.swap_match),
               Env("KOB_SWAP_AT", std::to_string(fault.swap_at)),
               Env("KOB_SWAP_FROM", delivery.string()),
               Env("KOB_SWAP_TO", (places.in / "F.ZIP").string()),
               "ASAN_OPTIONS=verify_asan_link_order=0"},
              {.cwd = run.box.root}));
    EXPECT_EQ(outcome.out, "ok\r\n");
    const std::string noted = fs::exists(log) ? ReadAll(log) : "";
    if (fault.error != 0)
      EXPECT_TRUE(Injected(noted, fault.function)) << "no call failed";
    if (*fault.second.function != '\0')
      EXPECT_TRUE(Injected(noted, fault.second.function))
          << "the second fault was not injected";
    if (swaps) EXPECT_NE(noted.find("swapped "), std::string::npos) << noted;
    EXPECT_FALSE(fs::exists(delivery)) << "nothing delivered meanwhile";
    const fs::path filed = places.out / "AREA1/F.ZIP";
    const bool newer_stays = fault.left == Left::kFiledNewerStays;
    const bool waits = fault.left != Left::kFiled && !newer_stays,
               held_aside = fault.left == Left::kWaitsFileHeldAside;
    EXPECT_EQ(fs::exists(places.in / "t.tic"), waits);
    EXPECT_EQ(fs::exists(places.in / "F.ZIP"),
              (waits && !held_aside) || newer_stays);
    EXPECT_FALSE(fs::exists(places.in / "t.bad"));
    const std::string in_the_area =
        fault.left != Left::kWaits || fault.in_area == InArea::kSecondName
            ? "new"
        : fault.in_area == InArea::kOlderCopy ? "older"
                                              : "";
    EXPECT_EQ(fs::exists(filed) ? ReadAll(filed) : "", in_the_area);
    if ((waits && !held_aside) || newer_stays)
      EXPECT_EQ(ReadAll(places.in / "F.ZIP"), in_inbound);
    // Nothing but ticket and file is left in the inbound.
    EXPECT_EQ(EntriesIn(places.in), waits ? 2u : newer_stays ? 1u : 0u);
    if (held_aside) {
      for (const auto& entry : fs::directory_iterator(places.in)) {
        if (entry.path().filename() == "t.tic") continue;
        EXPECT_EQ(entry.path().extension(), ".held");
        EXPECT_EQ(ReadAll(entry.path()), in_inbound);
      }
    }
    // Nothing but the file is left in the area.
    if (fs::exists(places.out / "AREA1")) {
      EXPECT_EQ(std::distance(fs::directory_iterator(places.out / "AREA1"),
                              fs::directory_iterator()),
                fs::exists(filed) ? 1 : 0);
    }

    // A ticket whose file was held aside finds none and is set aside; a
    // newer file that stayed waits for its own ticket.
    EXPECT_EQ(RunProgram(run).out, "ok\r\n");
    EXPECT_FALSE(fs::exists(places.in / "t.tic"));
    EXPECT_EQ(fs::exists(places.in / "t.bad"), held_aside);
    EXPECT_EQ(fs::exists(places.in / "F.ZIP"), newer_stays);
    EXPECT_EQ(fs::exists(filed) ? ReadAll(filed) : "",
              held_aside || newer_stays ? "new" : in_inbound);
  }
  fs::remove_all(MemoryDir());
}

// ---------------------------------------------------------------- causes

// What stands before the disposal of "t.tic" (area AREA1, file F.ZIP).
enum class Laid {
  kFile,           // the file, and the area directory
  kNoArea,         // the file, and no area directory
  kNoParent,       // the file, for a nested area whose parent is missing
  kOlderCopy,      // the file, and an older copy in the area
  kNoFile,         // the area alone: the ticket is set aside
  kWriter,         // the file held open for writing, and the area
  kOlderCopyHeld,  // the file, and an older copy held open for writing
};

// What a ticket's Disposal tells of the step that failed, as
// tests/helpers/dispose_ticket prints it: "FAILED STEP ERROR", and where the
// area was not made " area STEP ERROR".
struct CauseCase {
  const char* what;
  Layout layout;
  Laid laid;
  const char* function;  // the shim's fault, natively ("": none)
  int error;
  const char* match;
  const char* at;
  const char* told;
  const char* or_told = "";  // where the system may give either
  SecondFault second = {};
};

std::string DisposeUnder(const Stage& run, const CauseCase& row,
                         const fs::path& log) {
  const bool nested = row.laid == Laid::kNoParent;
  const bool older =
      row.laid == Laid::kOlderCopy || row.laid == Laid::kOlderCopyHeld;
  const std::string area = nested ? "NOPARENT/AREA1" : "AREA1";
  const Places places =
      LayTicketFor(run, row.layout, area,
                   nested || row.laid == Laid::kNoArea ? InArea::kNoDirectory
                                                       : InArea::kNothing);
  if (row.laid != Laid::kNoFile) WriteFile(places.in / "F.ZIP", "new");
  if (older) WriteFile(places.out / area / "F.ZIP", "older");
  const Holder holder = row.laid == Laid::kWriter
                            ? HoldOpen(run.runner, places.in / "F.ZIP")
                        : row.laid == Laid::kOlderCopyHeld
                            ? HoldOpen(run.runner, places.out / area / "F.ZIP")
                            : Holder{};
  fs::remove(log);
  std::vector<std::string> argv, env;
  if (run.runner.platform == Platform::kWindows) {
    argv = {WineLoader(),
            (fs::path(WindowsExe()).parent_path() / "tests/dispose_ticket.exe")
                .string()};
    env = WineEnvironment();
  } else {
    argv = {KOB_TIC_DISPOSE_TICKET};
    env = {Env("LD_PRELOAD", KOB_TIC_FAULT_SHIM),
           Env("KOB_FAULT_FUNC", row.function),
           Env("KOB_FAULT_ERRNO", std::to_string(row.error)),
           Env("KOB_FAULT_MATCH", row.match),
           Env("KOB_FAULT_AT", row.at),
           Env("KOB_FAULT2_FUNC", row.second.function),
           Env("KOB_FAULT2_ERRNO", std::to_string(row.second.error)),
           Env("KOB_FAULT2_MATCH", row.second.match),
           Env("KOB_FAULT2_AT", row.second.at),
           Env("KOB_FAULT_LOG", log.string()),
           "ASAN_OPTIONS=verify_asan_link_order=0"};
  }
  for (const fs::path& directory : {places.in, places.out})
    argv.push_back(ProgramPath(run.runner, directory));
  argv.push_back("t.tic");
  const Outcome outcome = Finish(Spawn(argv, env, {.cwd = run.box.root}));
  Release(holder);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  return outcome.out.substr(0, outcome.out.find_first_of("\r\n"));
}

void ExpectCauses(const Stage& run, const std::vector<CauseCase>& rows) {
  const fs::path log = run.box.root / "fault.log";
  for (const CauseCase& row : rows) {
    SCOPED_TRACE(std::string(row.what) + ", " + Describe(row.layout));
    const std::string told = DisposeUnder(run, row, log);
    if (told != row.or_told) EXPECT_EQ(told, row.told);
    const std::string noted = fs::exists(log) ? ReadAll(log) : "";
    if (*row.function != '\0')
      EXPECT_TRUE(Injected(noted, row.function)) << "no call failed";
    if (*row.second.function != '\0')
      EXPECT_TRUE(Injected(noted, row.second.function))
          << "the second fault was not injected";
  }
  fs::remove_all(MemoryDir());
}

// The Disposal of a failed step holds the step inside its operation and the
// error the system gave there, as the call met it: from the system itself
// where it can be had (a missing parent, a writer), else from the shim.
TEST(NativeFaults, AFailedStepTellsItsStepAndTheSystemsError) {
  constexpr Layout kDisk = Layout::kOneDisk, kCopy = Layout::kFileEchoInMemory;
  const std::vector<CauseCase> rows = {
      {"a nested area whose parent is missing", kDisk, Laid::kNoParent, "", 0,
       "", "", "move rename 2 area make-directory 2"},
      {"an area that may not be made", kDisk, Laid::kNoArea, "mkdirat", EACCES,
       "AREA1", "1", "move rename 2 area make-directory 13"},
      {"a new area whose directory's sync fails", kDisk, Laid::kNoArea, "fsync",
       EIO, "", "1", "move rename 2 area sync-directory 5"},
      {"the rename", kDisk, Laid::kFile, "renameat2", EACCES, "F.ZIP", "1",
       "move rename 13"},
      {"replacing the older copy", kDisk, Laid::kOlderCopy, "renameat", EIO,
       "F.ZIP", "1", "settle-taken rename 5"},
      {"setting the ticket aside", kDisk, Laid::kNoFile, "renameat2", EROFS,
       "t.tic", "1", "set-aside rename 30"},
      {"deleting the ticket", kDisk, Laid::kFile, "unlinkat", EPERM, "t.tic",
       "1", "delete-ticket remove 1"},
      {"no RENAME_NOREPLACE, the link",
       kDisk,
       Laid::kFile,
       "renameat2",
       EINVAL,
       "",
       "1+",
       "move link 5",
       "",
       {"linkat", EIO, "F.ZIP", "1"}},
      // Across file systems, each step of the copy.
      {"a writer holds the source open", kCopy, Laid::kWriter, "", 0, "", "",
       "move lease 11"},
      {"reading the source", kCopy, Laid::kFile, "read", EIO, "F.ZIP", "1",
       "move read 5"},
      {"writing the copy", kCopy, Laid::kFile, "write", ENOSPC, "AREA1", "1",
       "move write 28"},
      {"the copy's mode", kCopy, Laid::kFile, "fchmod", EIO, "", "1",
       "move keep-attributes 5"},
      {"the copy's sync", kCopy, Laid::kFile, "fsync", EIO, "", "1",
       "move sync-copy 5"},
      {"the sync of the copy's directory", kCopy, Laid::kFile, "fsync", EIO,
       "AREA1", "2", "move sync-directory 5"},
      // The first renameat2 of the source is the move's, which finds the
      // other file system.
      {"taking the source aside", kCopy, Laid::kFile, "renameat2", EROFS,
       "F.ZIP", "2", "move take-aside 30"},
      {"the copy taking the older copy's place", kCopy, Laid::kOlderCopy,
       "renameat2", EIO, ".partial", "1", "settle-taken name-copy 5"},
      {"taking the ticket aside after the copy", kCopy, Laid::kFile,
       "renameat2", EIO, "t.tic", "1", "delete-ticket take-aside 5"},
  };
  ExpectCauses(PrepareRun(Platform::kNative, "Causes"), rows);
}

// The same under Wine, with Windows' error numbers: a missing path, a
// writer's sharing violation, and Wine's refusal to replace a file that
// another process holds open (32 or 5, see the wine notes).
TEST(WindowsFaults, AFailedStepTellsItsStepAndTheSystemsError) {
  constexpr Layout kDisk = Layout::kOneDisk;
  const std::vector<CauseCase> rows = {
      {"a nested area whose parent is missing", kDisk, Laid::kNoParent, "", 0,
       "", "", "move rename 3 area make-directory 3"},
      {"a writer holds the source open", kDisk, Laid::kWriter, "", 0, "", "",
       "move open-source 32"},
      {"a move onto an older copy held open", kDisk, Laid::kOlderCopyHeld, "",
       0, "", "", "settle-taken rename 32", "settle-taken rename 5"},
  };
  const Stage run = PrepareRun(Platform::kWindows, "Causes");
  if (HasFatalFailure()) return;
  ExpectCauses(run, rows);
}

// The files below `dir`, by path relative to it after `prefix`, with their
// content.
void CollectFiles(const fs::path& dir, const std::string& prefix,
                  std::map<std::string, std::string>* files) {
  if (!fs::exists(dir)) return;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file())
      (*files)[prefix + entry.path().lexically_relative(dir).string()] =
          ReadAll(entry.path());
  }
}

// The same files, a run's own name (".KOB_tic.<process>.<n>.held") given as
// its ending alone (".held").
std::map<std::string, std::string> WithOwnNamesShort(
    const std::map<std::string, std::string>& files) {
  std::map<std::string, std::string> shown;
  for (const auto& [path, content] : files) {
    const fs::path name = fs::path(path).filename();
    const bool own = name.string().rfind(".KOB_tic.", 0) == 0;
    shown[own ? (fs::path(path).parent_path() / name.extension()).string()
              : path] = content;
  }
  return shown;
}

// Something else comes under a name the run works on while it moves a file
// (a mailer delivers again, a sysop sets the inbound aside and makes it
// anew): what came there stays as it came, and the run acts only on what it
// looked at, in the inbound it locked.
TEST(NativeFaults, WhatComesUnderANameDuringAMoveStays) {
  struct Change {
    const char* what;
    Layout layout;
    const char* fault_function;  // a call that fails from its first on, or ""
    int error;
    const char* swap_function;  // the moment: right after this call
    const char* swap_match;
    long swap_at;
    // "F.ZIP", "t.tic", another name in the inbound ("%p": the run's
    // process id), or "" for a new inbound
    const char* delivered;
    // in/, aside/, out/, and "delivery" for a delivery that never came
    std::map<std::string, std::string> after;
    // The name is taken only while it is free, as another run takes a name
    // of its own: the moment may find it taken.
    bool only_while_free = false;
    // The delivery is a new file under the name (rm, then a new file), which
    // on ext4 gets the removed file's inode number at once where nothing
    // holds that file, rather than a rename onto it (mv -f).
    bool anew = false;
    // In the area before the run: nothing, an older copy, or the read-only
    // twin of a read-only data file that a run stopped after its copy left.
    InArea in_area = InArea::kNothing;
    // "out/F.ZIP": at the same moment another run files a newer file into
    // the area too (a second delivery, "delivery2" while it never came).
    const char* also_delivered = "";
    // Which calls of the fault function fail: those whose name holds this,
    // from this one on ("2+") or this one alone ("2").
    const char* fault_match = "";
    const char* fault_at = "1+";
  };
  const std::string ticket = Tic("AREA1", "F.ZIP"),
                    newer_ticket = Tic("AREA2", "G.ZIP");
  const Change changes[] = {
      {"a ticket delivered again under its name during the copy",
       Layout::kFileEchoInMemory,
       "",
       0,
       "fsync",
       "",
       1,
       "t.tic",
       {{"in/t.tic", newer_ticket}, {"out/AREA1/F.ZIP", "new"}}},
      {"a ticket delivered again under its name as the copy is named",
       Layout::kInboundInMemory,
       "",
       0,
       "linkat",
       "F.ZIP",
       1,
       "t.tic",
       {{"in/t.tic", newer_ticket}, {"out/AREA1/F.ZIP", "new"}}},
      {"the inbound set aside and made anew before the copy",
       Layout::kFileEchoInMemory,
       "",
       0,
       "renameat2",
       "F.ZIP",
       1,
       "",
       {{"in/F.ZIP", "other"}, {"out/AREA1/F.ZIP", "new"}}},
      {"the inbound set aside and made anew during the copy",
       Layout::kFileEchoInMemory,
       "",
       0,
       "fsync",
       "",
       1,
       "",
       {{"in/F.ZIP", "other"}, {"out/AREA1/F.ZIP", "new"}}},
      {"the inbound set aside and made anew, no RENAME_NOREPLACE",
       Layout::kOneDisk,
       "renameat2",
       EINVAL,
       "renameat2",
       "F.ZIP",
       1,
       "",
       {{"in/F.ZIP", "other"}, {"out/AREA1/F.ZIP", "new"}}},
      // Another run of the same process id (in another container) takes the
      // same held name for a file of its own right after this run looked for
      // it or reserved it: the other run's file is never replaced.
      {"another run's held name, no RENAME_NOREPLACE",
       Layout::kOneDisk,
       "renameat2",
       EINVAL,
       "fstatat|openat",
       ".held",
       1,
       ".KOB_tic.%p.1.held",
       {{"delivery", "newer"}, {"out/AREA1/F.ZIP", "new"}},
       true},
      // An inode number is a file's only while something holds the file:
      // on ext4 a file written anew under a removed one's name gets its
      // number at once.
      {"a ticket removed and written anew during the copy",
       Layout::kFileEchoInMemory,
       "",
       0,
       "fsync",
       "",
       1,
       "t.tic",
       {{"in/t.tic", newer_ticket}, {"out/AREA1/F.ZIP", "new"}},
       false,
       true},
      {"a read-only data file removed and delivered anew as its copied "
       "twin is compared",
       Layout::kOneDisk,
       "",
       0,
       "close",
       "/in/",
       3,
       "F.ZIP",
       {{"in/F.ZIP", "newer"}, {"out/AREA1/F.ZIP", "new"}},
       false,
       true,
       InArea::kSecondName},
      // Another run (the lock missed) files a newer delivery during the
      // copy that is to replace the older copy: the copy replaces only what
      // it looked at, and the newer file keeps its place.
      {"a newer file filed by another run during the copy onto an older",
       Layout::kFileEchoInMemory,
       "",
       0,
       "fsync",
       "",
       1,
       "out/F.ZIP",
       {{"in/t.tic", ticket},
        {"in/F.ZIP", "new"},
        {"out/AREA1/F.ZIP", "newer"}},
       false,
       false,
       InArea::kOlderCopy},
      {"the same without RENAME_EXCHANGE",
       Layout::kFileEchoInMemory,
       "renameat2",
       EINVAL,
       "fsync",
       "",
       1,
       "out/F.ZIP",
       {{"in/t.tic", ticket},
        {"in/F.ZIP", "new"},
        {"out/AREA1/F.ZIP", "newer"}},
       false,
       false,
       InArea::kOlderCopy},
      // Without RENAME_EXCHANGE the older copy gets a held second name
      // first: a newer file another run puts at the name right after that
      // leaves the older copy with one name, and keeps its place.
      {"without RENAME_EXCHANGE, a newer file filed right after the older "
       "copy got its held name",
       Layout::kFileEchoInMemory,
       "renameat2",
       EINVAL,
       "linkat|openat",
       ".held",
       1,
       "out/F.ZIP",
       {{"in/t.tic", ticket},
        {"in/F.ZIP", "new"},
        {"out/AREA1/F.ZIP", "newer"}},
       false,
       false,
       InArea::kOlderCopy},
      // The copy finds its name taken at the end (another run filed the
      // file meanwhile) and is made again to replace that file: the ticket
      // to remove is still the one that stood there as the first copy
      // began, not the one delivered again meanwhile.
      {"a ticket delivered again while another run files its file during "
       "the copy",
       Layout::kFileEchoInMemory,
       "",
       0,
       "fsync",
       "",
       1,
       "t.tic",
       {{"in/t.tic", newer_ticket}, {"out/AREA1/F.ZIP", "new"}},
       false,
       false,
       InArea::kNothing,
       "out/F.ZIP"},
      // The exchange brought out another file, and the exchange back fails:
      // that file is not left under a partial name, which the check says
      // may be deleted.
      {"a newer file filed during the copy onto an older, the exchange back "
       "failing",
       Layout::kFileEchoInMemory,
       "renameat2",
       EIO,
       "fsync",
       "",
       1,
       "out/F.ZIP",
       {{"in/t.tic", ticket},
        {"in/F.ZIP", "new"},
        {"out/AREA1/F.ZIP", "newer"}},
       false,
       false,
       InArea::kOlderCopy,
       "",
       ".partial",
       "2+"},
  };
  const Stage run = PrepareRun(Platform::kNative, "NameChanges");
  const fs::path log = run.box.root / "fault.log";
  for (const Change& change : changes) {
    SCOPED_TRACE(std::string(change.what) + ", " + Describe(change.layout));
    const Places places = PlacesFor(run, change.layout);
    const bool into_area = change.delivered == "out/F.ZIP"s;
    const fs::path next = places.in.parent_path() / "in.next",
                   delivery =
                       (into_area ? places.out : places.in).parent_path() /
                       "delivery.tmp";
    const fs::path set_aside = places.in.parent_path() / "in.aside";
    const fs::path second_delivery = places.out.parent_path() / "delivery2.tmp";
    const bool also = *change.also_delivered != '\0';
    for (const fs::path& dir : {places.in, places.out, next, set_aside})
      fs::remove_all(dir);
    fs::remove(delivery);
    fs::remove(second_delivery);
    fs::create_directories(places.in);
    fs::create_directories(places.out / "AREA1");
    WriteFile(places.in / "t.tic", ticket);
    WriteFile(places.in / "F.ZIP", "new");
    const fs::path filed = places.out / "AREA1/F.ZIP";
    if (change.in_area == InArea::kOlderCopy) WriteFile(filed, "older");
    if (change.in_area == InArea::kSecondName) {
      // Not a second name but a twin: another read-only file of its bytes
      // and modification time.
      fs::copy_file(places.in / "F.ZIP", filed);
      fs::last_write_time(filed, fs::last_write_time(places.in / "F.ZIP"));
      chmod(filed.c_str(), 0444);
      chmod((places.in / "F.ZIP").c_str(), 0444);
    }
    const bool new_inbound = *change.delivered == '\0';
    if (new_inbound) {
      fs::create_directories(next);
      WriteFile(next / "F.ZIP", "other");
    } else {
      WriteFile(delivery,
                change.delivered == "t.tic"s ? newer_ticket : "newer");
    }
    if (also) WriteFile(second_delivery, "newer");
    WriteProfile(run.runner, places.in, places.out);
    fs::remove(log);
    std::vector<std::string> env = {
        Env("LD_PRELOAD", KOB_TIC_FAULT_SHIM),
        Env("KOB_FAULT_FUNC", change.fault_function),
        Env("KOB_FAULT_ERRNO", std::to_string(change.error)),
        Env("KOB_FAULT_AT", change.fault_at),
        Env("KOB_FAULT_MATCH", change.fault_match),
        Env("KOB_FAULT_LOG", log.string()),
        Env("KOB_SWAP_FUNC", change.swap_function),
        Env("KOB_SWAP_MATCH", change.swap_match),
        Env("KOB_SWAP_AT", std::to_string(change.swap_at)),
        Env("KOB_SWAP_FROM", (new_inbound ? next : delivery).string()),
        Env("KOB_SWAP_TO", (new_inbound ? places.in
                            : into_area ? filed
                                        : places.in / change.delivered)
                               .string()),
        "ASAN_OPTIONS=verify_asan_link_order=0"};
    if (new_inbound) env.push_back(Env("KOB_SWAP_ASIDE", set_aside.string()));
    if (change.only_while_free) env.push_back(Env("KOB_SWAP_NOREPLACE", "1"));
    if (change.anew) env.push_back(Env("KOB_SWAP_ANEW", "1"));
    if (also) {
      env.push_back(Env("KOB_SWAP2_FUNC", change.swap_function));
      env.push_back(Env("KOB_SWAP2_MATCH", change.swap_match));
      env.push_back(Env("KOB_SWAP2_AT", std::to_string(change.swap_at)));
      env.push_back(Env("KOB_SWAP2_FROM", second_delivery.string()));
      env.push_back(Env("KOB_SWAP2_TO", filed.string()));
    }
    const Outcome outcome =
        Finish(Spawn({NativeExe()}, env, {.cwd = run.box.root}));
    EXPECT_EQ(outcome.out, "ok\r\n");
    const std::string noted = fs::exists(log) ? ReadAll(log) : "";
    // The moment came (where the name is taken only while free, it may
    // have been found taken).
    EXPECT_NE(noted.find(change.only_while_free ? " onto " : "swapped "),
              std::string::npos)
        << noted;
    if (*change.fault_function != '\0')
      EXPECT_TRUE(Injected(noted, change.fault_function)) << noted;
    if (also)
      EXPECT_NE(noted.find("swapped " + second_delivery.string()),
                std::string::npos)
          << noted;
    std::map<std::string, std::string> files;
    if (fs::exists(delivery)) files["delivery"] = ReadAll(delivery);
    if (fs::exists(second_delivery))
      files["delivery2"] = ReadAll(second_delivery);
    CollectFiles(places.in, "in/", &files);
    CollectFiles(set_aside, "aside/", &files);
    CollectFiles(places.out, "out/", &files);
    EXPECT_EQ(WithOwnNamesShort(files), change.after);
    fs::remove_all(set_aside);
  }
  fs::remove_all(MemoryDir());
}

// ---------------------------------------------------------------- a busy mail
// program

class Busy : public testing::TestWithParam<std::tuple<Platform, bool>> {};

// A mail program delivers while runs follow each other. Careful: data file
// first, ticket last under its final name by a rename. Careless: the ticket
// is created under its final name and written in two steps, so a run may
// find it open for writing, which ends that run with "I/O error 32.".
TEST_P(Busy, EverythingDeliveredIsFiledByThisRunOrTheNext) {
  const auto [platform, careless] = GetParam();
  const int tickets = platform == Platform::kWindows ? 150 : 400;
  const Stage run =
      PrepareRun(platform, careless ? "BusyCareless" : "BusyCareful",
                 {.profile = kStandardProfile});
  if (HasFatalFailure()) return;
  const fs::path in = run.box.root / "in", out = run.box.root / "out";
  fs::create_directories(in);
  fs::create_directories(out);
  // Named and filled as the Windows writer, tests/helpers/deliver.cpp, does.
  std::vector<Delivery> deliveries = MixedDeliveries(tickets, 11);
  for (Delivery& d : deliveries) {
    d.content = "data of " + d.file;
    d.older.clear();
  }

  Child writer;
  if (platform == Platform::kNative) {
    writer.pid = fork();
    if (writer.pid == 0) {
      for (const Delivery& d : deliveries) {
        WriteFile(in / d.file, d.content);
        const std::string text = Tic(d.area, d.file);
        if (careless) {
          const int fd =
              open((in / d.ticket).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
          if (write(fd, text.data(), text.size() / 2) < 0) _exit(1);
          usleep(300);
          if (write(fd, text.data() + text.size() / 2,
                    text.size() - text.size() / 2) < 0)
            _exit(1);
          close(fd);
        } else {
          WriteFile(in / (d.ticket + ".tmp"), text);
          fs::rename(in / (d.ticket + ".tmp"), in / d.ticket);
        }
        usleep(200);
      }
      _exit(0);
    }
  } else {
    const fs::path helper =
        fs::path(WindowsExe()).parent_path() / "tests/deliver.exe";
    writer = Spawn({WineLoader(), helper.string(), ProgramPath(run.runner, in),
                    std::to_string(tickets), careless ? "careless" : "careful"},
                   WineEnvironment(), {.output = Output::kDiscarded});
  }

  int runs = 0, refused = 0;
  bool writing = true;
  while (true) {
    if (writing) {
      int status;
      writing = waitpid(writer.pid, &status, WNOHANG) == 0;
    }
    const Outcome outcome = RunProgram(run);
    ++runs;
    if (outcome.status != 0) {
      ++refused;
      ExpectReport(outcome.out, run.runner.module, "I/O error 32");
      ASSERT_TRUE(careless) << "a careful delivery was refused";
    } else {
      EXPECT_EQ(outcome.out, "ok\r\n");
      if (!writing) break;
    }
    ASSERT_LT(runs, 5000);
  }
  RecordProperty("runs", runs);
  RecordProperty("refused", refused);
  std::printf("%d runs, %d of them refused a ticket still being written\n",
              runs, refused);
  EXPECT_EQ(CheckDeliveries(in, out, deliveries, Runs::kCompleted), "");
}

INSTANTIATE_TEST_SUITE_P(Native, Busy,
                         testing::Combine(testing::Values(Platform::kNative),
                                          testing::Bool()));
INSTANTIATE_TEST_SUITE_P(Windows, Busy,
                         testing::Combine(testing::Values(Platform::kWindows),
                                          testing::Bool()));

}  // namespace
