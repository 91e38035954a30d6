// Runs the real program, natively and as KOB_tic.exe under Wine, on real
// directories, and checks the whole tree afterwards, the exact bytes on
// standard output and the exit status.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;
using namespace std::string_literals;

extern char** environ;

namespace {

enum class Platform { kNative, kWindows };
enum class Only { kBoth, kNative, kWindows };
enum class Output { kCaptured, kDevFull, kClosed, kDiscarded };
enum class Kind { kFile, kDirectory, kSymlink, kFifo };

struct Node {
  std::string path;     // below the sandbox: "in/ab12.tic"
  std::string content;  // a file's bytes, a link's target
  Kind kind = Kind::kFile;
  bool read_only = false;
  bool operator==(const Node&) const = default;
};

Node File(std::string path, std::string content) {
  return {std::move(path), std::move(content)};
}
Node ReadOnlyFile(std::string path, std::string content) {
  return {std::move(path), std::move(content), Kind::kFile, true};
}
Node Dir(std::string path) { return {std::move(path), "", Kind::kDirectory}; }
Node Link(std::string path, std::string target) {
  return {std::move(path), std::move(target), Kind::kSymlink};
}
Node Fifo(std::string path) { return {std::move(path), "", Kind::kFifo}; }

// A ticket of the usual shape.
std::string Tic(const std::string& area, const std::string& file) {
  return "Created by mailer 1.0\r\nArea " + area + "\r\nFile " + file +
         "\r\nDesc A file\r\nOrigin 2:5020/1\r\nCrc 0BADF00D\r\n";
}

const std::string kStandardProfile = "[paths]\r\ninput={in}\r\noutput={out}\r\n";

struct Scenario {
  std::string name;
  std::vector<Node> before;
  // The whole sandbox afterwards; none: as before.
  std::optional<std::vector<Node>> after;
  // The message line of the error report; none: "ok".
  std::optional<std::string> report;
  int status = 0;
  Only only = Only::kBoth;
  // "{in}", "{out}", "{root}" become the program's own paths, "{sep}" its
  // separator; none: no profile at all.
  std::optional<std::string> profile = kStandardProfile;
  std::vector<std::string> args;
  Output output = Output::kCaptured;
  std::string held_open;  // a file another process has open for writing
  bool default_paths = false;  // Windows: the sandbox is c:\mail
};

// ---------------------------------------------------------------- runners

struct Runner {
  Platform platform;
  std::string exe;
  std::string module;
  std::string separator;
  fs::path profile_file;
};

const fs::path kWork = E2E_WORK_DIR;
const fs::path kWinePrefix = kWork / "wineprefix";
const fs::path kWineServer = fs::path(KOB_TIC_WINE).parent_path() / "wineserver";

Runner MakeRunner(Platform platform) {
  if (platform == Platform::kNative) {
    return {platform, KOB_TIC_NATIVE_EXE, "KOB_tic", "/",
            fs::path(KOB_TIC_CONFIG_DIR) / "KOB_tic.ini"};
  }
  return {platform, KOB_TIC_WINDOWS_EXE, "KOB_tic.exe", "\\",
          kWinePrefix / "drive_c/windows/KOB_tic.ini"};
}

// A directory as the program names it, with its trailing separator.
std::string ProgramPath(const Runner& runner, const fs::path& directory) {
  if (runner.platform == Platform::kNative) return directory.string() + "/";
  std::string path = "Z:" + directory.string() + "\\";
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::vector<std::string> WineEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("WINEPREFIX=" + kWinePrefix.string());
  env.push_back("WINEDEBUG=-all");
  env.push_back("WINEDLLOVERRIDES=mscoree,mshtml=");
  return env;
}

struct Child {
  pid_t pid = -1;
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
};

// Starts `argv` with the given environment. Standard output: a pipe, the full
// device or closed; standard error a pipe; both discarded for kDiscarded.
// Standard input a pipe when asked for, else /dev/null.
Child Spawn(const std::vector<std::string>& argv,
            const std::vector<std::string>& env, Output output,
            bool with_stdin = false, const fs::path& cwd = {}) {
  const bool discarded = output == Output::kDiscarded;
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  if (with_stdin && pipe2(in, O_CLOEXEC) != 0) std::abort();
  if (output == Output::kCaptured && pipe2(out, O_CLOEXEC) != 0) std::abort();
  if (!discarded && pipe2(err, O_CLOEXEC) != 0) std::abort();
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  Child child;
  child.pid = fork();
  if (child.pid == 0) {
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    const int null = open("/dev/null", O_RDWR);
    dup2(with_stdin ? in[0] : null, 0);
    if (output == Output::kCaptured) dup2(out[1], 1);
    if (output == Output::kDevFull) dup2(open("/dev/full", O_WRONLY), 1);
    if (output == Output::kClosed) close(1);
    if (discarded) dup2(null, 1);
    dup2(discarded ? null : err[1], 2);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  if (with_stdin) {
    close(in[0]);
    child.stdin_fd = in[1];
  }
  if (output == Output::kCaptured) {
    close(out[1]);
    child.stdout_fd = out[0];
  }
  if (!discarded) {
    close(err[1]);
    child.stderr_fd = err[0];
  }
  return child;
}

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;
};

// Collects both streams to their end and the exit status; kills a child
// whose streams are still open after a minute.
Outcome Finish(Child child) {
  Outcome outcome;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::vector<pollfd> fds;
  if (child.stdout_fd >= 0) fds.push_back({child.stdout_fd, POLLIN, 0});
  if (child.stderr_fd >= 0) fds.push_back({child.stderr_fd, POLLIN, 0});
  while (!fds.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || poll(fds.data(), fds.size(), left.count()) <= 0) {
      kill(child.pid, SIGKILL);
      ADD_FAILURE() << "the program did not end within a minute";
      break;
    }
    for (size_t i = 0; i < fds.size();) {
      char buffer[4096];
      if (fds[i].revents == 0) {
        ++i;
        continue;
      }
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (fds[i].fd == child.stdout_fd ? outcome.out : outcome.err).append(buffer, n);
        ++i;
      } else {
        close(fds[i].fd);
        fds.erase(fds.begin() + i);
      }
    }
  }
  int status;
  waitpid(child.pid, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

std::vector<std::string> CommandLine(const Runner& runner,
                                     const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  if (runner.platform == Platform::kWindows) argv.push_back(KOB_TIC_WINE);
  argv.push_back(runner.exe);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

void RunQuietly(const std::vector<std::string>& argv) {
  Finish(Spawn(argv, WineEnvironment(), Output::kDiscarded));
}

// One prefix for the whole test run, with a persistent server whose own
// services were started by a process that had nothing to capture.
bool wine_prepared = false;

void PrepareWine() {
  if (wine_prepared) return;
  wine_prepared = true;
  ASSERT_TRUE(fs::exists(KOB_TIC_WINDOWS_EXE))
      << KOB_TIC_WINDOWS_EXE << " is missing: build the windows preset first";
  ASSERT_TRUE(fs::exists(KOB_TIC_WINE)) << KOB_TIC_WINE << " is missing";
  fs::create_directories(kWinePrefix);
  RunQuietly({kWineServer.string(), "-p"});
  if (!fs::exists(kWinePrefix / "drive_c/windows/system32")) {
    RunQuietly({KOB_TIC_WINE, "wineboot", "-i"});
  }
  RunQuietly({KOB_TIC_WINE, "cmd", "/c", "exit"});
}

class WineServerStopper : public testing::Environment {
 public:
  void TearDown() override {
    if (wine_prepared) RunQuietly({kWineServer.string(), "-k"});
  }
};

// ---------------------------------------------------------------- sandbox

struct Sandbox {
  fs::path root;
  std::string in_name = "in";
  std::string out_name = "out";
};

std::string Expand(std::string text, const Runner& runner, const Sandbox& box) {
  const std::pair<std::string, std::string> replacements[] = {
      {"{in}", ProgramPath(runner, box.root / box.in_name)},
      {"{out}", ProgramPath(runner, box.root / box.out_name)},
      {"{root}", ProgramPath(runner, box.root)},
      {"{sep}", runner.separator},
  };
  for (const auto& [from, to] : replacements) {
    for (size_t at; (at = text.find(from)) != std::string::npos;) {
      text.replace(at, from.size(), to);
    }
  }
  return text;
}

fs::path Where(const Sandbox& box, const std::string& path) {
  std::string mapped = path;
  if (mapped == "in" || mapped.rfind("in/", 0) == 0) mapped.replace(0, 2, box.in_name);
  else if (mapped == "out" || mapped.rfind("out/", 0) == 0) mapped.replace(0, 3, box.out_name);
  return box.root / mapped;
}

std::vector<Node> Expanded(const std::vector<Node>& nodes, const Runner& runner,
                           const Sandbox& box) {
  std::vector<Node> result;
  for (Node node : nodes) {
    node.content = Expand(node.content, runner, box);
    result.push_back(std::move(node));
  }
  return result;
}

void Lay(const Sandbox& box, const std::vector<Node>& nodes) {
  for (const Node& node : nodes) {
    const fs::path path = Where(box, node.path);
    switch (node.kind) {
      case Kind::kDirectory:
        fs::create_directories(path);
        break;
      case Kind::kFile: {
        std::ofstream(path, std::ios::binary) << node.content;
        if (node.read_only) chmod(path.c_str(), 0444);
        break;
      }
      case Kind::kSymlink:
        fs::create_symlink(node.content, path);
        break;
      case Kind::kFifo:
        mkfifo(path.c_str(), 0644);
        break;
    }
  }
}

std::string ReadAll(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Everything below the sandbox, as nodes named the way scenarios name them.
std::map<std::string, Node> Snapshot(const Sandbox& box) {
  std::map<std::string, Node> tree;
  if (!fs::exists(box.root)) return tree;
  for (const auto& entry : fs::recursive_directory_iterator(box.root)) {
    std::string name = entry.path().lexically_relative(box.root).string();
    if (name == box.in_name || name.rfind(box.in_name + "/", 0) == 0) {
      name.replace(0, box.in_name.size(), "in");
    } else if (name == box.out_name || name.rfind(box.out_name + "/", 0) == 0) {
      name.replace(0, box.out_name.size(), "out");
    }
    struct stat st;
    lstat(entry.path().c_str(), &st);
    Node node{name};
    if (S_ISDIR(st.st_mode)) node.kind = Kind::kDirectory;
    else if (S_ISLNK(st.st_mode)) {
      node.kind = Kind::kSymlink;
      node.content = fs::read_symlink(entry.path()).string();
    } else if (S_ISFIFO(st.st_mode)) node.kind = Kind::kFifo;
    else {
      node.content = ReadAll(entry.path());
      node.read_only = (st.st_mode & 0222) == 0;
    }
    tree[name] = node;
  }
  return tree;
}

std::map<std::string, Node> AsTree(const std::vector<Node>& nodes) {
  std::map<std::string, Node> tree;
  for (const Node& node : nodes) tree[node.path] = node;
  return tree;
}

std::string Describe(const std::map<std::string, Node>& tree) {
  std::string text;
  for (const auto& [name, node] : tree) {
    text += "  " + name;
    if (node.kind == Kind::kDirectory) text += "/";
    if (node.kind == Kind::kSymlink) text += " -> " + node.content;
    if (node.kind == Kind::kFile) text += " = " + testing::PrintToString(node.content);
    if (node.read_only) text += " (read-only)";
    text += "\n";
  }
  return text;
}

// The exact bytes of the error report, but for its eight hex digits.
void ExpectReport(const std::string& out, const std::string& module,
                  const std::string& message) {
  const std::string head = "Exception EInOutError in module " + module + " at ";
  const std::string tail = ".\n" + message + ".\r\n";
  ASSERT_EQ(out.size(), head.size() + 8 + tail.size()) << testing::PrintToString(out);
  EXPECT_EQ(out.substr(0, head.size()), head);
  EXPECT_EQ(out.substr(head.size() + 8), tail);
  for (char c : out.substr(head.size(), 8)) {
    EXPECT_TRUE(std::isdigit(c) || (c >= 'A' && c <= 'F')) << out;
  }
}

// Holds a file open for writing until released, the way a mail program that
// is still delivering it would.
struct Holder {
  int fd = -1;
  Child child;
};

Holder HoldOpen(const Runner& runner, const fs::path& path) {
  Holder holder;
  if (runner.platform == Platform::kNative) {
    holder.fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_GE(holder.fd, 0) << path;
    return holder;
  }
  const fs::path helper = fs::path(KOB_TIC_WINDOWS_EXE).parent_path() / "tests/hold_open.exe";
  holder.child = Spawn({KOB_TIC_WINE, helper.string(), ProgramPath(runner, path).substr(0, ProgramPath(runner, path).size() - 1)},
                       WineEnvironment(), Output::kCaptured, true);
  char ready[6];
  EXPECT_EQ(read(holder.child.stdout_fd, ready, sizeof ready), 6) << "hold_open did not start";
  return holder;
}

void Release(Holder holder) {
  if (holder.fd >= 0) close(holder.fd);
  if (holder.child.pid > 0) {
    close(holder.child.stdin_fd);
    Finish(holder.child);
  }
}

struct Stage {
  Runner runner;
  Sandbox box;
};

Stage PrepareRun(Platform platform, const std::string& name, bool default_paths,
               const std::optional<std::string>& profile) {
  Stage run{MakeRunner(platform)};
  if (platform == Platform::kWindows) PrepareWine();
  if (default_paths) {
    run.box = {kWinePrefix / "drive_c/mail", "Inbound", "Fileecho"};
  } else {
    run.box.root = kWork / (platform == Platform::kNative ? "native" : "windows") / name;
  }
  fs::remove_all(run.box.root);
  fs::create_directories(run.box.root);
  fs::remove(run.runner.profile_file);
  if (profile) {
    fs::create_directories(run.runner.profile_file.parent_path());
    std::ofstream(run.runner.profile_file, std::ios::binary)
        << Expand(*profile, run.runner, run.box);
  }
  return run;
}

Outcome RunProgram(const Stage& run, const std::vector<std::string>& args = {},
                   Output output = Output::kCaptured) {
  const std::vector<std::string> env =
      run.runner.platform == Platform::kWindows ? WineEnvironment()
                                                : std::vector<std::string>{};
  return Finish(Spawn(CommandLine(run.runner, args), env, output, false, run.box.root));
}

// ---------------------------------------------------------------- the table

const std::vector<Scenario>& Scenarios() {
  static const std::vector<Scenario> scenarios = {
      {.name = "TypicalRun",
       .before = {Dir("in"), Dir("out"), File("in/ab12.tic", Tic("FIDO.NEWS", "NEWS.ZIP")),
                  File("in/NEWS.ZIP", "news")},
       .after = {{Dir("in"), Dir("out"), Dir("out/FIDO_NEWS"),
                  File("out/FIDO_NEWS/NEWS.ZIP", "news")}}},
      {.name = "LfLinesAndUpperCaseTicket",
       .before = {Dir("in"), Dir("out"), File("in/CD34.TIC", "Area FIDO.NEWS\nFile NEWS.ZIP\n\x1A"),
                  File("in/NEWS.ZIP", "news")},
       .after = {{Dir("in"), Dir("out"), Dir("out/FIDO_NEWS"),
                  File("out/FIDO_NEWS/NEWS.ZIP", "news")}}},
      {.name = "ReplacesOlderCopy",
       .before = {Dir("in"), Dir("out"), Dir("out/FIDO_NEWS"),
                  File("out/FIDO_NEWS/NEWS.ZIP", "old"),
                  File("in/ab12.tic", Tic("FIDO.NEWS", "NEWS.ZIP")), File("in/NEWS.ZIP", "new")},
       .after = {{Dir("in"), Dir("out"), Dir("out/FIDO_NEWS"),
                  File("out/FIDO_NEWS/NEWS.ZIP", "new")}}},
      {.name = "MissingFileSetsTicketAside",
       .before = {Dir("in"), Dir("out"), File("in/ab12.TIC", Tic("FIDO.NEWS", "NEWS.ZIP"))},
       .after = {{Dir("in"), Dir("out"), Dir("out/FIDO_NEWS"),
                  File("in/ab12.bad", Tic("FIDO.NEWS", "NEWS.ZIP"))}}},
      {.name = "BadNameTakenKeepsTicket",
       .before = {Dir("in"), Dir("out"), File("in/ab12.tic", Tic("A", "GONE.ZIP")),
                  File("in/ab12.bad", "earlier")},
       .after = {{Dir("in"), Dir("out"), Dir("out/A"), File("in/ab12.tic", Tic("A", "GONE.ZIP")),
                  File("in/ab12.bad", "earlier")}}},
      {.name = "UnsafeFileNamesAreSetAside",
       .before = {Dir("in"), Dir("out"), File("x", "outside"), Dir("in/a"), File("in/a/b", "deep"),
                  Dir("in/sub"), File("in/u1.tic", Tic("U", "..\\x")),
                  File("in/u2.tic", Tic("U", "c:x")), File("in/u3.tic", Tic("U", "a/b")),
                  File("in/u4.tic", Tic("U", "")), File("in/u5.tic", Tic("U", "sub")),
                  File("in/u6.tic", Tic("U", "../x"))},
       .after = {{Dir("in"), Dir("out"), Dir("out/U"), File("x", "outside"), Dir("in/a"),
                  File("in/a/b", "deep"), Dir("in/sub"), File("in/u1.bad", Tic("U", "..\\x")),
                  File("in/u2.bad", Tic("U", "c:x")), File("in/u3.bad", Tic("U", "a/b")),
                  File("in/u4.bad", Tic("U", "")), File("in/u5.bad", Tic("U", "sub")),
                  File("in/u6.bad", Tic("U", "../x"))}}},
      {.name = "EmptyAreaFilesIntoTheFileEchoDirectory",
       .before = {Dir("in"), Dir("out"), File("in/e.tic", Tic("", "NEWS.ZIP")),
                  File("in/NEWS.ZIP", "news")},
       .after = {{Dir("in"), Dir("out"), File("out/NEWS.ZIP", "news")}}},
      {.name = "NestedAreaNeedsItsParent",
       .before = {Dir("in"), Dir("out"), Dir("out/ECHO"),
                  File("in/n1.tic", Tic("FIDO{sep}NEWS", "F1")), File("in/F1", "one"),
                  File("in/n2.tic", Tic("ECHO{sep}SUB", "F2")), File("in/F2", "two")},
       .after = {{Dir("in"), Dir("out"), Dir("out/ECHO"), Dir("out/ECHO/SUB"),
                  File("out/ECHO/SUB/F2", "two"), File("in/n1.tic", Tic("FIDO{sep}NEWS", "F1")),
                  File("in/F1", "one")}}},
      {.name = "ReadOnlyOlderCopyKeepsTicketAndFile",
       .before = {Dir("in"), Dir("out"), Dir("out/A"), ReadOnlyFile("out/A/F", "old"),
                  File("in/t.tic", Tic("A", "F")), File("in/F", "new")}},
      {.name = "DirectoryInTheWayKeepsTicketAndFile",
       .before = {Dir("in"), Dir("out"), Dir("out/A"), Dir("out/A/F"),
                  File("in/t.tic", Tic("A", "F")), File("in/F", "new")}},
      {.name = "ReadOnlyTicketIsDeletedOnceFiled",
       .before = {Dir("in"), Dir("out"), ReadOnlyFile("in/t.tic", Tic("A", "F")),
                  File("in/F", "data")},
       .after = {{Dir("in"), Dir("out"), Dir("out/A"), File("out/A/F", "data")}}},
      {.name = "TicketLackingALineIsSetAside",
       .before = {Dir("in"), Dir("out"), File("in/noarea.tic", "File F\r\n"),
                  File("in/nofile.tic", "Area A\r\n"), File("in/F", "data")},
       .after = {{Dir("in"), Dir("out"), Dir("out/A"), File("in/noarea.bad", "File F\r\n"),
                  File("in/nofile.bad", "Area A\r\n"), File("in/F", "data")}}},
      {.name = "NulInANameIsSetAsideWithNothingMade",
       .before = {Dir("in"), Dir("out"), File("in/n1.tic", "Area A\0B\r\nFile F\r\n"s),
                  File("in/n2.tic", "Area C\r\nFile F\0G\r\n"s), File("in/F", "data")},
       .after = {{Dir("in"), Dir("out"), File("in/n1.bad", "Area A\0B\r\nFile F\r\n"s),
                  File("in/n2.bad", "Area C\r\nFile F\0G\r\n"s), File("in/F", "data")}}},
      {.name = "HiddenTicketIsHandled",
       .before = {Dir("in"), Dir("out"), File("in/.h.tic", Tic("A", "F")), File("in/F", "data")},
       .after = {{Dir("in"), Dir("out"), Dir("out/A"), File("out/A/F", "data")}}},
      {.name = "DirectoryTicketEndsTheRun",
       .before = {Dir("in"), Dir("out"), Dir("in/x.tic")},
       .report = "File access denied",
       .status = 1},
      {.name = "SearchPrefixWithoutSeparator",
       .before = {Dir("in"), File("inx.tic", Tic("A", "F"))},
       .report = "File not found",
       .status = 1,
       .profile = "[paths]\r\ninput={root}in\r\noutput={out}\r\n"},
      {.name = "TicketHeldOpenForWriting",
       .before = {Dir("in"), Dir("out"), File("in/ab12.tic", Tic("A", "F")), File("in/F", "data")},
       .report = "I/O error 32",
       .status = 1,
       .held_open = "in/ab12.tic"},
      {.name = "EmptyInbound", .before = {Dir("in"), Dir("out")}},
      {.name = "MissingInbound", .before = {Dir("out")}},
      {.name = "ArgumentsAreIgnored",
       .before = {Dir("in"), Dir("out"), File("in/t.tic", Tic("A", "F")), File("in/F", "data")},
       .after = {{Dir("in"), Dir("out"), Dir("out/A"), File("out/A/F", "data")}},
       .args = {"--help", "/?", "t.tic"}},
      {.name = "OkOnAFullDeviceFails",
       .before = {Dir("in"), Dir("out"), File("in/t.tic", Tic("A", "F")), File("in/F", "data")},
       .after = {{Dir("in"), Dir("out"), Dir("out/A"), File("out/A/F", "data")}},
       .status = 1,
       .output = Output::kDevFull},
      {.name = "OkWithNoStandardOutputFails",
       .before = {Dir("in"), Dir("out")},
       .status = 1,
       .output = Output::kClosed},
      {.name = "ProfileWithOnlyInput",
       .before = {Dir("in"), File("in/t.tic", Tic("A", "GONE"))},
       .after = {{Dir("in"), File("in/t.bad", Tic("A", "GONE"))}},
       .profile = "[paths]\r\ninput={in}\r\n"},
      {.name = "NoProfileUsesTheDefaults",
       .before = {Dir("in"), Dir("out"), File("in/t.tic", Tic("A", "F")), File("in/F", "data")},
       .only = Only::kNative,
       .profile = std::nullopt},
      {.name = "NoProfileUsesTheDefaults",
       .before = {Dir("in"), Dir("out"), File("in/ab12.tic", Tic("FIDO.NEWS", "NEWS.ZIP")),
                  File("in/NEWS.ZIP", "news")},
       .after = {{Dir("in"), Dir("out"), Dir("out/FIDO_NEWS"),
                  File("out/FIDO_NEWS/NEWS.ZIP", "news")}},
       .only = Only::kWindows,
       .profile = std::nullopt,
       .default_paths = true},
      {.name = "ShortNameMatchIsHandled",
       .before = {Dir("in"), Dir("out"), File("in/x.ticket", Tic("A", "F")), File("in/F", "data")},
       .after = {{Dir("in"), Dir("out"), Dir("out/A"), File("out/A/F", "data")}},
       .only = Only::kWindows},
      {.name = "LinksAndFifosArePassedOver",
       .before = {Dir("in"), Dir("out"), File("in/real", Tic("A", "F")), File("in/F", "data"),
                  Link("in/l.tic", "real"), Fifo("in/p.tic")},
       .only = Only::kNative},
      {.name = "DataFileThatIsALinkIsNotFiled",
       .before = {Dir("in"), Dir("out"), File("target", "data"), Link("in/F", "../target"),
                  File("in/t.tic", Tic("A", "F"))},
       .after = {{Dir("in"), Dir("out"), Dir("out/A"), File("target", "data"),
                  Link("in/F", "../target"), File("in/t.bad", Tic("A", "F"))}},
       .only = Only::kNative},
  };
  return scenarios;
}

struct Case {
  Platform platform;
  const Scenario* scenario;
};

std::vector<Case> CasesFor(Platform platform) {
  std::vector<Case> cases;
  for (const Scenario& s : Scenarios()) {
    if (s.only == Only::kNative && platform != Platform::kNative) continue;
    if (s.only == Only::kWindows && platform != Platform::kWindows) continue;
    cases.push_back({platform, &s});
  }
  return cases;
}

class EndToEnd : public testing::TestWithParam<Case> {};

TEST_P(EndToEnd, Scenario) {
  const Scenario& s = *GetParam().scenario;
  const Stage run = PrepareRun(GetParam().platform, s.name, s.default_paths, s.profile);
  if (HasFatalFailure()) return;
  const std::vector<Node> before = Expanded(s.before, run.runner, run.box);
  Lay(run.box, before);

  Holder holder;
  if (!s.held_open.empty()) holder = HoldOpen(run.runner, Where(run.box, s.held_open));
  const Outcome outcome = RunProgram(run, s.args, s.output);
  Release(holder);

  EXPECT_EQ(outcome.status, s.status);
  if (s.output == Output::kCaptured) {
    if (s.report) ExpectReport(outcome.out, run.runner.module, *s.report);
    else EXPECT_EQ(outcome.out, "ok\r\n");
  }
  if (run.runner.platform == Platform::kNative) EXPECT_EQ(outcome.err, "");
  const auto expected = AsTree(Expanded(s.after.value_or(s.before), run.runner, run.box));
  const auto actual = Snapshot(run.box);
  EXPECT_TRUE(actual == expected) << "expected:\n" << Describe(expected) << "actual:\n" << Describe(actual);
}

std::string CaseName(const testing::TestParamInfo<Case>& info) {
  return info.param.scenario->name;
}

INSTANTIATE_TEST_SUITE_P(Native, EndToEnd, testing::ValuesIn(CasesFor(Platform::kNative)),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(Windows, EndToEnd, testing::ValuesIn(CasesFor(Platform::kWindows)),
                         CaseName);

// ---------------------------------------------------------------- beyond the table

class EndToEndOn : public testing::TestWithParam<Platform> {};

// The run stops at the directory; of the others, whatever the search order,
// each ticket is either wholly done or wholly untouched.
TEST_P(EndToEndOn, TenTicketsOneOfThemADirectory) {
  const Stage run = PrepareRun(GetParam(), "TenTicketsOneOfThemADirectory", false, kStandardProfile);
  if (HasFatalFailure()) return;
  std::vector<Node> nodes = {Dir("in"), Dir("out"), Dir("in/t4.tic")};
  for (int i = 0; i < 10; ++i) {
    if (i == 4) continue;
    const std::string n = std::to_string(i);
    nodes.push_back(File("in/t" + n + ".tic", Tic("A" + n, "F" + n)));
    nodes.push_back(File("in/F" + n, "data " + n));
  }
  Lay(run.box, nodes);
  const Outcome outcome = RunProgram(run);
  EXPECT_EQ(outcome.status, 1);
  ExpectReport(outcome.out, run.runner.module, "File access denied");
  EXPECT_TRUE(fs::is_directory(Where(run.box, "in/t4.tic")));
  for (int i = 0; i < 10; ++i) {
    if (i == 4) continue;
    const std::string n = std::to_string(i);
    const bool filed = fs::exists(Where(run.box, "out/A" + n + "/F" + n));
    EXPECT_EQ(fs::exists(Where(run.box, "in/t" + n + ".tic")), !filed) << n;
    EXPECT_EQ(fs::exists(Where(run.box, "in/F" + n)), !filed) << n;
    if (filed) EXPECT_EQ(ReadAll(Where(run.box, "out/A" + n + "/F" + n)), "data " + n);
  }
}

INSTANTIATE_TEST_SUITE_P(Native, EndToEndOn, testing::Values(Platform::kNative));
INSTANTIATE_TEST_SUITE_P(Windows, EndToEndOn, testing::Values(Platform::kWindows));

// Inbound in memory, file echo on disk: the file is copied with its bytes,
// modification time and mode, and nothing else is left behind.
TEST(NativeAcrossFileSystems, MoveKeepsContentTimeAndMode) {
  const fs::path shm = "/dev/shm/KOB_tic-e2e-" + std::to_string(getpid());
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm here";
  Stage run = PrepareRun(Platform::kNative, "AcrossFileSystems", false,
                       "[paths]\ninput=" + shm.string() + "/\noutput={out}\n");
  fs::remove_all(shm);
  fs::create_directories(shm);
  Lay(run.box, {Dir("out")});
  std::string data(3 << 20, 'x');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 % 251);
  std::ofstream(shm / "BIG.ZIP", std::ios::binary) << data;
  std::ofstream(shm / "t.tic", std::ios::binary) << Tic("A", "BIG.ZIP");
  chmod((shm / "BIG.ZIP").c_str(), 0640);
  const timespec times[2] = {{1000000000, 0}, {1000000000, 123456789}};
  utimensat(AT_FDCWD, (shm / "BIG.ZIP").c_str(), times, 0);

  const Outcome outcome = RunProgram(run);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "ok\r\n");
  EXPECT_FALSE(fs::exists(shm / "BIG.ZIP"));
  EXPECT_FALSE(fs::exists(shm / "t.tic"));
  const fs::path filed = Where(run.box, "out/A/BIG.ZIP");
  EXPECT_EQ(ReadAll(filed), data);
  struct stat st;
  ASSERT_EQ(stat(filed.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
  EXPECT_EQ(std::distance(fs::directory_iterator(filed.parent_path()), fs::directory_iterator()), 1);
  fs::remove_all(shm);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::AddGlobalTestEnvironment(new WineServerStopper);
  return RUN_ALL_TESTS();
}
