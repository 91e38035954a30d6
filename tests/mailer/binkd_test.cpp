// A real mail transfer program delivers: binkd nodes on 127.0.0.1 send data
// files and tickets to a receiving node, whose binkd runs the program after
// each session, as a sysop sets it up. Checked: the receiver's whole inbound
// and file-echo tree, every file's content, and every run's output.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "../e2e/harness.h"

using namespace e2e;

namespace {

// binkd is looked for when the tests run: where KOB_TIC_E2E_BINKD or the
// build (KOB_TIC_BINKD) names it, else on PATH and then in /usr/sbin, where
// Debian's package puts it.
std::string BinkdNamed() {
  const char* named = std::getenv("KOB_TIC_E2E_BINKD");
  return named != nullptr ? named : KOB_TIC_BINKD;
}

// Where binkd is, read on first use; empty when it is not there.
const std::string& BinkdProgram() {
  static const std::string found = [] {
    const std::string named = BinkdNamed();
    if (!named.empty())
      return access(named.c_str(), X_OK) == 0 ? named : std::string();
    const char* path = std::getenv("PATH");
    std::istringstream list(std::string(path != nullptr ? path : "") +
                            ":/usr/sbin");
    for (std::string dir; std::getline(list, dir, ':');) {
      if (dir.empty()) continue;
      const std::string candidate = dir + "/binkd";
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::string();
  }();
  return found;
}

std::string BinkdMissing() {
  const std::string named = BinkdNamed();
  return "binkd, the mail transfer program these tests run, is not " +
         (named.empty() ? std::string("on PATH or in /usr/sbin")
                        : "at " + named) +
         ": install the Debian package binkd (apt-get install binkd)";
}

const char kPassword[] = "Secret1";

struct BinkdNode {
  int number;  // 2:5020/<number>
  int port;
  fs::path dir;
  std::string Address() const { return "2:5020/" + std::to_string(number); }
  fs::path Config() const { return dir / "binkd.cfg"; }
  fs::path Log() const { return dir / "log/binkd.log"; }
  fs::path Inbound() const { return dir / "inb"; }
  fs::path Outbound() const { return dir / "outb"; }
};

// Ports of this test run's own, away from the 24554 of a packaged service.
int NextPort() {
  static int port = 21000 + getpid() % 20000;
  return port += 2;
}

BinkdNode MakeBinkdNode(const fs::path& root, int number) {
  BinkdNode node{number, NextPort(), root / ("node" + std::to_string(number))};
  for (const char* sub : {"outb", "inb", "inb/insecure", "tmp", "log", "files"})
    fs::create_directories(node.dir / sub);
  return node;
}

struct Setup {
  std::vector<const BinkdNode*> peers;
  // Run after each session that brought a ticket; none: nothing is run.
  std::string exec;
  std::string password = kPassword;  // every peer's; "-": none
};

// The node's configuration as the documents give it: unsecure sessions
// deliver into a directory of their own below the inbound, which no run
// reads. Every peer has a session password unless asked otherwise, so that
// what arrives lands in the secure inbound.
void Configure(const BinkdNode& node, const Setup& setup) {
  std::ofstream cfg(node.Config());
  cfg << "domain fidonet " << node.Outbound().string() << " 2\n"
      << "address " << node.Address() << "@fidonet\n"
      << "sysname \"Node " << node.number << "\"\nsysop \"Sysop\"\n"
      << "location \"Test\"\nnodeinfo 115200,TCP,BINKP\n"
      << "iport " << node.port << "\n"
      << "pid-file " << (node.dir / "binkd.pid").string() << "\n"
      << "log " << node.Log().string() << "\nloglevel 4\n"
      << "inbound " << node.Inbound().string() << "\n"
      << "inbound-nonsecure " << (node.Inbound() / "insecure").string() << "\n"
      << "temp-inbound " << (node.dir / "tmp").string() << "\n"
      << "inboundcase save\n";
  for (const BinkdNode* peer : setup.peers) {
    cfg << "node " << peer->Address() << "@fidonet 127.0.0.1:" << peer->port
        << " " << setup.password << "\n";
  }
  if (!setup.exec.empty()) cfg << "exec \"" << setup.exec << "\" *.tic\n";
}

struct Pair {
  std::string ticket, area, file, content;
  bool send_file = true;
};

// Queues the pairs at `from` for `to`: data file first, then its ticket,
// both deleted once sent.
void Queue(const BinkdNode& from, const BinkdNode& to,
           const std::vector<Pair>& pairs) {
  char flow[16];
  std::snprintf(flow, sizeof flow, "139c%04x.flo", to.number);
  std::ofstream list(from.Outbound() / flow, std::ios::app);
  for (const Pair& p : pairs) {
    const fs::path file = from.dir / "files" / p.file;
    const fs::path ticket = from.dir / "files" / p.ticket;
    std::ofstream(file, std::ios::binary) << p.content;
    std::ofstream(ticket, std::ios::binary) << Tic(p.area, p.file);
    if (p.send_file) list << "^" << file.string() << "\n";
    list << "^" << ticket.string() << "\n";
  }
}

// Sessions that ended on `node`, each followed by the exec command: the
// log's "rc(<session pid>)=" lines.
int SessionsEnded(const BinkdNode& node) {
  std::istringstream log(ReadAll(node.Log()));
  int ended = 0;
  for (std::string line; std::getline(log, line);)
    ended += line.find("] rc(") != std::string::npos;
  return ended;
}

struct Exchange {
  Platform platform;
  Runner runner;
  fs::path root, echo, runs_out;
  std::vector<std::string> env;
  Child server;
  BinkdNode receiver;
  // binkd runs the program through KOB_tic-check --run --retry-bad, as the
  // packaged examples do.
  bool traced = false;
};

std::string ExecCommand(const Exchange& x) {
  std::string command;
  if (x.platform == Platform::kWindows) command = WineLoader() + " ";
  if (x.traced) {
    const fs::path check =
        fs::path(x.runner.exe).parent_path() / (x.platform == Platform::kWindows
                                                    ? "KOB_tic-check.exe"
                                                    : "KOB_tic-check");
    return command + check.string() + " --run --retry-bad >>" +
           x.runs_out.string();
  }
  return command + x.runner.exe + " >>" + x.runs_out.string();
}

// Waits until `node` has ended `sessions` sessions, or fails after a
// deadline with what the log says.
bool WaitForSessions(const BinkdNode& node, int sessions, int seconds = 60) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (SessionsEnded(node) < sessions) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << node.Address() << " ended " << SessionsEnded(node)
                    << " of " << sessions << " sessions; its log:\n"
                    << ReadAll(node.Log());
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void Call(const Exchange& x, const BinkdNode& caller, const BinkdNode& callee) {
  const Outcome outcome = Finish(Spawn(
      {BinkdProgram(), "-p", "-P", callee.Address(), caller.Config().string()},
      x.env, {.output = Output::kDiscarded}));
  EXPECT_EQ(outcome.status, 0);
}

// What the receiving node does: listens for the senders' calls, or calls.
enum class Receiver { kListens, kCalls };

class Binkd : public testing::TestWithParam<Platform> {
 protected:
  // binkd and Wine before the body: where either is missing, the test ends
  // here.
  void SetUp() override {
    ASSERT_FALSE(BinkdProgram().empty()) << BinkdMissing();
    if (GetParam() == Platform::kWindows) PrepareWine();
  }

  // The receiver runs as a server that never calls out, unless it is to
  // call; its binkd runs the program after every session.
  Exchange Start(const std::string& name,
                 Receiver receiver = Receiver::kListens) {
    Exchange x{GetParam(), MakeRunner(GetParam())};
    x.env = x.platform == Platform::kWindows ? WineEnvironment()
                                             : std::vector<std::string>{};
    x.root = Work() / (x.platform == Platform::kNative ? "native" : "windows") /
             name;
    fs::remove_all(x.root);
    x.echo = x.root / "fileecho";
    x.runs_out = x.root / "runs.out";
    fs::create_directories(x.echo);
    x.receiver = MakeBinkdNode(x.root, 2);
    WriteProfile(x.runner, x.receiver.Inbound(), x.echo);
    receiver_ = receiver;
    return x;
  }

  void Serve(Exchange& x, const std::vector<const BinkdNode*>& peers) {
    Configure(x.receiver, {.peers = peers, .exec = ExecCommand(x)});
    if (receiver_ == Receiver::kCalls) return;
    x.server = Spawn({BinkdProgram(), "-s", x.receiver.Config().string()},
                     x.env, {.output = Output::kDiscarded});
    servers_.push_back(x.server.pid);
    // Listening once it has written its pid file.
    for (int i = 0; i < 250 && !fs::exists(x.receiver.dir / "binkd.pid"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(x.receiver.dir / "binkd.pid"))
        << "binkd -s did not start";
  }

  void TearDown() override {
    for (pid_t pid : servers_) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }

  // Everything sent is filed or set aside, nothing else is in the inbound,
  // and each session's run printed "ok".
  void ExpectFiled(const Exchange& x, const std::vector<Pair>& pairs,
                   int runs) {
    std::map<std::string, std::string> expected_echo;
    std::set<std::string> expected_inbound;
    for (const Pair& p : pairs) {
      std::string area = p.area;
      for (char& c : area) c = c == '.' ? '_' : c;
      expected_echo[area] = "";
      if (p.send_file)
        expected_echo[area + "/" + p.file] = p.content;
      else
        expected_inbound.insert(p.ticket.substr(0, p.ticket.size() - 4) +
                                ".bad");
    }
    std::map<std::string, std::string> echo;
    for (const auto& e : fs::recursive_directory_iterator(x.echo)) {
      echo[e.path().lexically_relative(x.echo).string()] =
          e.is_directory() ? "" : ReadAll(e.path());
    }
    EXPECT_TRUE(echo == expected_echo)
        << echo.size() << " entries in the file echo, " << expected_echo.size()
        << " expected";
    std::set<std::string> inbound;
    for (const auto& e : fs::directory_iterator(x.receiver.Inbound()))
      if (e.path().filename() != "insecure")
        inbound.insert(e.path().filename().string());
    EXPECT_EQ(inbound, expected_inbound);
    std::string oks;
    for (int i = 0; i < runs; ++i) oks += "ok\r\n";
    if (!x.traced) EXPECT_EQ(ReadAll(x.runs_out), oks);
  }

  Receiver receiver_ = Receiver::kListens;
  std::vector<pid_t> servers_;
};

std::vector<Pair> Pairs(const std::string& prefix, int n, int areas) {
  std::vector<Pair> pairs;
  for (int i = 0; i < n; ++i) {
    const std::string number = std::to_string(i);
    pairs.push_back({prefix + number + ".tic",
                     "FIDO.AREA" + std::to_string(i % areas),
                     prefix + number + ".ZIP",
                     "data of " + prefix + number + std::string(i % 97, '#')});
  }
  return pairs;
}

// One sender, one session: what it sends is filed or set aside by the one
// run that follows.
TEST_P(Binkd, OneSessionFilesWhatItBrought) {
  const struct {
    const char* name;
    std::vector<Pair> pairs;
  } sessions[] = {
      {"OnePair", {{"ab12.tic", "FIDO.NEWS", "NEWS.ZIP", "news"}}},
      {"FiftyPairsOverFiveAreas", Pairs("f", 50, 5)},
      {"TicketWhoseFileIsNotSent",
       {{"ok1.tic", "FIDO.NEWS", "SENT.ZIP", "sent"},
        {.ticket = "gone.tic",
         .area = "FIDO.NEWS",
         .file = "GONE.ZIP",
         .send_file = false}}},
  };
  for (const auto& session : sessions) {
    SCOPED_TRACE(session.name);
    Exchange x = Start(session.name);
    BinkdNode sender = MakeBinkdNode(x.root, 1);
    Configure(sender, {.peers = {&x.receiver}});
    ASSERT_NO_FATAL_FAILURE(Serve(x, {&sender}));
    Queue(sender, x.receiver, session.pairs);
    Call(x, sender, x.receiver);
    if (!WaitForSessions(x.receiver, 1)) return;
    ExpectFiled(x, session.pairs, 1);
  }
}

TEST_P(Binkd, SecondReleaseReplacesTheFiledCopy) {
  Exchange x = Start("SecondRelease");
  BinkdNode sender = MakeBinkdNode(x.root, 1);
  Configure(sender, {.peers = {&x.receiver}});
  ASSERT_NO_FATAL_FAILURE(Serve(x, {&sender}));
  Queue(sender, x.receiver, {{"r1.tic", "FIDO.NEWS", "NEWS.ZIP", "first"}});
  Call(x, sender, x.receiver);
  if (!WaitForSessions(x.receiver, 1)) return;
  const std::vector<Pair> second = {
      {"r2.tic", "FIDO.NEWS", "NEWS.ZIP", "second"}};
  Queue(sender, x.receiver, second);
  Call(x, sender, x.receiver);
  if (!WaitForSessions(x.receiver, 2)) return;
  ExpectFiled(x, second, 2);
}

// Two senders call at the same moment, round after round: the two runs the
// sessions start overlap, and nothing may be lost.
TEST_P(Binkd, TwoSendersAtOnceLoseNothing) {
  const int rounds = 20;
  Exchange x = Start("TwoSenders");
  BinkdNode first = MakeBinkdNode(x.root, 1), second = MakeBinkdNode(x.root, 3);
  Configure(first, {.peers = {&x.receiver}});
  Configure(second, {.peers = {&x.receiver}});
  ASSERT_NO_FATAL_FAILURE(Serve(x, {&first, &second}));
  std::vector<Pair> all;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string r = "r" + std::to_string(round);
    const std::vector<Pair> a = Pairs(r + "a", 200, 5),
                            b = Pairs(r + "b", 200, 5);
    Queue(first, x.receiver, a);
    Queue(second, x.receiver, b);
    all.insert(all.end(), a.begin(), a.end());
    all.insert(all.end(), b.begin(), b.end());
    std::thread other([&] { Call(x, second, x.receiver); });
    Call(x, first, x.receiver);
    other.join();
    if (!WaitForSessions(x.receiver, 2 * (round + 1), 120)) return;
  }
  ExpectFiled(x, all, 2 * rounds);
}

// The receiver calls the sender, which has the files on hold for it; the
// receiver's binkd runs the program once the session is over, before it
// returns.
TEST_P(Binkd, ReceiverCallsTheSender) {
  Exchange x = Start("Pull", Receiver::kCalls);
  BinkdNode sender = MakeBinkdNode(x.root, 1);
  Configure(sender, {.peers = {&x.receiver}});
  ASSERT_NO_FATAL_FAILURE(Serve(x, {&sender}));
  const Child server = Spawn({BinkdProgram(), "-s", sender.Config().string()},
                             x.env, {.output = Output::kDiscarded});
  servers_.push_back(server.pid);
  for (int i = 0; i < 250 && !fs::exists(sender.dir / "binkd.pid"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::vector<Pair> pairs = Pairs("p", 10, 2);
  Queue(sender, x.receiver, pairs);
  Call(x, x.receiver, sender);
  EXPECT_EQ(SessionsEnded(x.receiver), 1);
  ExpectFiled(x, pairs, 1);
}

// A node the receiver lists, with a password, and one it does not list,
// without: the first's ticket is filed; the second's ticket and file stay
// in the unsecure inbound, untouched, although the run after its session
// meets them nowhere.
TEST_P(Binkd, UnlistedNodesDeliveryIsNotFiled) {
  Exchange x = Start("Unlisted");
  BinkdNode listed = MakeBinkdNode(x.root, 1),
            unlisted = MakeBinkdNode(x.root, 3);
  Configure(listed, {.peers = {&x.receiver}});
  Configure(unlisted, {.peers = {&x.receiver}, .password = "-"});
  ASSERT_NO_FATAL_FAILURE(Serve(x, {&listed}));
  const std::vector<Pair> secure = {
      {"ab12.tic", "FIDO.NEWS", "NEWS.ZIP", "news"}};
  Queue(listed, x.receiver, secure);
  Queue(unlisted, x.receiver, {{"cd34.tic", "JUNK", "0a1b2c3d.pkt", "mail"}});
  Call(x, listed, x.receiver);
  Call(x, unlisted, x.receiver);
  if (!WaitForSessions(x.receiver, 2)) return;
  ExpectFiled(x, secure, 2);
  const fs::path insecure = x.receiver.Inbound() / "insecure";
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(insecure))
    left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"0a1b2c3d.pkt", "cd34.tic"}));
  EXPECT_EQ(ReadAll(insecure / "0a1b2c3d.pkt"), "mail");
  EXPECT_EQ(ReadAll(insecure / "cd34.tic"), Tic("JUNK", "0a1b2c3d.pkt"));

  // The check reads this binkd configuration and finds nothing to warn of:
  // binkd runs the program; and it lists what the unsecure inbound holds.
  if (x.platform != Platform::kNative) return;
  const fs::path check = fs::path(x.runner.exe).parent_path() / "KOB_tic-check";
  const Outcome checked =
      Finish(Spawn({check.string()}, {"KOB_TIC_CHECK_BINKD_CFG=" +
                                      x.receiver.Config().string()}));
  EXPECT_NE(checked.out.find("unsecure sessions into " + insecure.string()),
            std::string::npos)
      << checked.out;
  EXPECT_EQ(checked.out.find("! unsecure sessions"), std::string::npos)
      << checked.out;
  EXPECT_NE(checked.out.find("  runs \"" + ExecCommand(x) + "\" (" +
                             x.receiver.Config().string() + " line "),
            std::string::npos)
      << checked.out;
  EXPECT_EQ(checked.out.find("! binkd runs no KOB_tic"), std::string::npos)
      << checked.out;
  EXPECT_NE(checked.out.find("binkd's unsecure inbound " + insecure.string() +
                             ", which a run never reads"),
            std::string::npos)
      << checked.out;
  for (const char* name : {"\n  0a1b2c3d.pkt (", "\n  cd34.tic ("})
    EXPECT_NE(checked.out.find(name), std::string::npos) << checked.out;
}

// As the packaged exec line runs it: a ticket that came without its file is
// set aside, and the run after the session that brings the file renames it
// back and files it; the log holds a dated line per ticket and per run.
TEST_P(Binkd, TracedRunsFileALateFile) {
  Exchange x = Start("TracedLateFile");
  x.traced = true;
  BinkdNode sender = MakeBinkdNode(x.root, 1);
  Configure(sender, {.peers = {&x.receiver}});
  ASSERT_NO_FATAL_FAILURE(Serve(x, {&sender}));
  Queue(sender, x.receiver,
        {{.ticket = "late.tic",
          .area = "FIDO.NEWS",
          .file = "LATE.ZIP",
          .content = "late",
          .send_file = false}});
  Call(x, sender, x.receiver);
  if (!WaitForSessions(x.receiver, 1)) return;
  // The file comes with the next session, beside another pair.
  Queue(sender, x.receiver, {{"next.tic", "FIDO.NEWS", "NEXT.ZIP", "next"}});
  std::ofstream(sender.Outbound() / "139c0002.flo", std::ios::app)
      << "^" << (sender.dir / "files" / "LATE.ZIP").string() << "\n";
  Call(x, sender, x.receiver);
  if (!WaitForSessions(x.receiver, 2)) return;

  ExpectFiled(x,
              {{"late.tic", "FIDO.NEWS", "LATE.ZIP", "late"},
               {"next.tic", "FIDO.NEWS", "NEXT.ZIP", "next"}},
              0);
  const std::string end = x.platform == Platform::kWindows ? "\r\n" : "\n";
  // Paths inside the trace's quotes, with their backslashes escaped.
  const auto quoted = [](std::string path) {
    for (size_t at = 0; (at = path.find('\\', at)) != std::string::npos;
         at += 2)
      path.insert(at, 1, '\\');
    return "\"" + path + "\"";
  };
  const std::string area =
      ProgramPath(x.runner, x.echo) + "FIDO_NEWS" + x.runner.separator;
  const std::string inbound = ProgramPath(x.runner, x.receiver.Inbound());
  const std::string facts = " file \"LATE.ZIP\" area \"FIDO_NEWS\": ";
  const std::vector<std::string> expected = {
      "set-aside \"late.tic\"" + facts + "as \"late.bad\": its file " +
          quoted(inbound + "LATE.ZIP") + " is not in the inbound",
      "ended status 0: 1 ticket: 0 filed, 0 replaced, 1 set-aside, 0 waits, "
      "0 stopped, 0 not-reached; 0 renamed-back first; KOB_tic printed "
      "\"ok\"",
      "renamed-back \"late.bad\"" + facts +
          "to \"late.tic\": its file has arrived",
      "filed \"late.tic\"" + facts + "into " + quoted(area + "LATE.ZIP"),
      "filed \"next.tic\" file \"NEXT.ZIP\" area \"FIDO_NEWS\": into " +
          quoted(area + "NEXT.ZIP"),
      "ended status 0: 2 tickets: 2 filed, 0 replaced, 0 set-aside, 0 waits, "
      "0 stopped, 0 not-reached; 1 renamed-back first; KOB_tic printed "
      "\"ok\""};
  // The log's lines without their dates; the two tickets of the second run
  // in the order its search met them.
  const std::string log = ReadAll(x.runs_out);
  std::vector<std::string> lines;
  for (size_t start = 0, at; (at = log.find(end, start)) != std::string::npos;
       start = at + end.size()) {
    const std::string line = log.substr(start, at - start);
    ASSERT_GT(line.size(), 26u) << log;
    EXPECT_EQ(line[10], 'T') << line;
    EXPECT_EQ(line[22], ':') << line;
    EXPECT_EQ(line[25], ' ') << line;
    lines.push_back(line.substr(26));
  }
  ASSERT_EQ(lines.size(), expected.size()) << log;
  if (lines[3].rfind("filed \"next.tic\"", 0) == 0)
    std::swap(lines[3], lines[4]);
  EXPECT_EQ(lines, expected) << log;
}

INSTANTIATE_TEST_SUITE_P(Native, Binkd, testing::Values(Platform::kNative));
INSTANTIATE_TEST_SUITE_P(Windows, Binkd, testing::Values(Platform::kWindows));

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::AddGlobalTestEnvironment(new WineServerStopper);
  return RUN_ALL_TESTS();
}
