// What the end-to-end tests share: runners for the native program and for
// KOB_tic.exe under Wine, sandboxes laid from a list of nodes, snapshots of
// the whole tree, and the exact form of the error report.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using namespace std::string_literals;

extern char** environ;

namespace e2e {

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

inline Node File(std::string path, std::string content) {
  return {std::move(path), std::move(content)};
}
inline Node ReadOnlyFile(std::string path, std::string content) {
  return {std::move(path), std::move(content), Kind::kFile, true};
}
inline Node Dir(std::string path) {
  return {std::move(path), "", Kind::kDirectory};
}
inline Node Link(std::string path, std::string target) {
  return {std::move(path), std::move(target), Kind::kSymlink};
}
inline Node Fifo(std::string path) {
  return {std::move(path), "", Kind::kFifo};
}

// A ticket of the usual shape.
inline std::string Tic(const std::string& area, const std::string& file) {
  return "Created by mailer 1.0\r\nArea " + area + "\r\nFile " + file +
         "\r\nDesc A file\r\nOrigin 2:5020/1\r\nCrc 0BADF00D\r\n";
}

inline const std::string kStandardProfile =
    "[paths]\r\ninput={in}\r\noutput={out}\r\n";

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
  std::string held_open;       // a file another process has open for writing
  bool default_paths = false;  // Windows: the sandbox is c:\mail
  // The inbound on /dev/shm, so that every move crosses file systems.
  bool inbound_in_memory = false;
  // Windows: the holder of `held_open` lets others delete or rename it.
  bool holder_shares_delete = false;
  // Native: the program runs as this user (the tests must run as root).
  std::string user;
};

// ---------------------------------------------------------------- runners

struct Runner {
  Platform platform;
  std::string exe;
  std::string module;
  std::string separator;
  fs::path profile_file;
};

// The Windows build, Wine's loader and the work directory may be chosen when
// the tests run, so that one test binary checks the 32-bit .exe as well.
inline std::string EnvOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}
inline const std::string kWindowsExe =
    EnvOr("KOB_TIC_E2E_WINDOWS_EXE", KOB_TIC_WINDOWS_EXE);
inline const std::string kWine = EnvOr("KOB_TIC_E2E_WINE", KOB_TIC_WINE);
inline const fs::path kWork = EnvOr("KOB_TIC_E2E_WORK", E2E_WORK_DIR);
inline const fs::path kWinePrefix = kWork / "wineprefix";
inline const fs::path kWineServer =
    fs::path(kWine).parent_path() / "wineserver";

// The native program may be one of another processor, run by an emulator
// (qemu-user) whose command line is given.
inline const std::string kNativeExe =
    EnvOr("KOB_TIC_E2E_NATIVE_EXE", KOB_TIC_NATIVE_EXE);
inline const std::string kEmulator = EnvOr("KOB_TIC_E2E_EMULATOR", "");

inline Runner MakeRunner(Platform platform) {
  if (platform == Platform::kNative) {
    return {platform, kNativeExe, "KOB_tic", "/",
            fs::path(KOB_TIC_CONFIG_DIR) / "KOB_tic.ini"};
  }
  return {platform, kWindowsExe, "KOB_tic.exe", "\\",
          kWinePrefix / "drive_c/windows/KOB_tic.ini"};
}

// A directory as the program names it, with its trailing separator.
inline std::string ProgramPath(const Runner& runner,
                               const fs::path& directory) {
  if (runner.platform == Platform::kNative) return directory.string() + "/";
  std::string path = "Z:" + directory.string() + "\\";
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

inline std::vector<std::string> WineEnvironment() {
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
// Standard input a pipe when asked for, else /dev/null. As another user
// when one is named.
inline Child Spawn(const std::vector<std::string>& argv,
                   const std::vector<std::string>& env, Output output,
                   bool with_stdin = false, const fs::path& cwd = {},
                   const std::string& user = {}) {
  const passwd* account = user.empty() ? nullptr : getpwnam(user.c_str());
  if (!user.empty() && account == nullptr) std::abort();
  const uid_t uid = account ? account->pw_uid : 0;
  const gid_t gid = account ? account->pw_gid : 0;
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
    if (account &&
        (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
      _exit(126);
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
inline Outcome Finish(Child child) {
  Outcome outcome;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(60);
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
        (fds[i].fd == child.stdout_fd ? outcome.out : outcome.err)
            .append(buffer, n);
        ++i;
      } else {
        close(fds[i].fd);
        fds.erase(fds.begin() + i);
      }
    }
  }
  int status;
  waitpid(child.pid, &status, 0);
  outcome.status =
      WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

inline std::vector<std::string> CommandLine(
    const Runner& runner, const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  if (runner.platform == Platform::kWindows) argv.push_back(kWine);
  if (runner.platform == Platform::kNative) {
    std::istringstream words(kEmulator);
    for (std::string word; words >> word;) argv.push_back(word);
  }
  argv.push_back(runner.exe);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

inline void RunQuietly(const std::vector<std::string>& argv) {
  Finish(Spawn(argv, WineEnvironment(), Output::kDiscarded));
}

// One prefix for the whole test run, with a persistent server whose own
// services were started by a process that had nothing to capture.
inline bool wine_prepared = false;

inline void PrepareWine() {
  if (wine_prepared) return;
  wine_prepared = true;
  ASSERT_TRUE(fs::exists(kWindowsExe))
      << kWindowsExe << " is missing: build the windows preset first";
  ASSERT_TRUE(fs::exists(kWine)) << kWine << " is missing";
  fs::create_directories(kWinePrefix);
  RunQuietly({kWineServer.string(), "-p"});
  if (!fs::exists(kWinePrefix / "drive_c/windows/system32")) {
    RunQuietly({kWine, "wineboot", "-i"});
  }
  RunQuietly({kWine, "cmd", "/c", "exit"});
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
  std::string in_name = "in";  // or an absolute path elsewhere
  std::string out_name = "out";
};

inline std::string Expand(std::string text, const Runner& runner,
                          const Sandbox& box) {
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

inline fs::path Where(const Sandbox& box, const std::string& path) {
  std::string mapped = path;
  if (mapped == "in" || mapped.rfind("in/", 0) == 0)
    mapped.replace(0, 2, box.in_name);
  else if (mapped == "out" || mapped.rfind("out/", 0) == 0)
    mapped.replace(0, 3, box.out_name);
  return box.root / mapped;
}

inline std::vector<Node> Expanded(const std::vector<Node>& nodes,
                                  const Runner& runner, const Sandbox& box) {
  std::vector<Node> result;
  for (Node node : nodes) {
    node.content = Expand(node.content, runner, box);
    result.push_back(std::move(node));
  }
  return result;
}

inline void Lay(const Sandbox& box, const std::vector<Node>& nodes) {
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

inline std::string ReadAll(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Everything below the sandbox, as nodes named the way scenarios name them.
inline std::map<std::string, Node> Snapshot(const Sandbox& box) {
  std::map<std::string, Node> tree;
  if (!fs::exists(box.root)) return tree;
  std::vector<fs::path> paths;
  for (const auto& entry : fs::recursive_directory_iterator(box.root))
    paths.push_back(entry.path());
  const fs::path in = box.root / box.in_name;
  if (fs::path(box.in_name).is_absolute() && fs::exists(in)) {
    paths.push_back(in);
    for (const auto& entry : fs::recursive_directory_iterator(in))
      paths.push_back(entry.path());
  }
  for (const fs::path& path : paths) {
    std::string name = path.lexically_relative(box.root).string();
    if (fs::path(box.in_name).is_absolute() &&
        path.string().rfind(in.string(), 0) == 0)
      name = "in" + path.string().substr(in.string().size());
    if (name == box.in_name || name.rfind(box.in_name + "/", 0) == 0) {
      name.replace(0, box.in_name.size(), "in");
    } else if (name == box.out_name || name.rfind(box.out_name + "/", 0) == 0) {
      name.replace(0, box.out_name.size(), "out");
    }
    struct stat st;
    lstat(path.c_str(), &st);
    Node node{name};
    if (S_ISDIR(st.st_mode))
      node.kind = Kind::kDirectory;
    else if (S_ISLNK(st.st_mode)) {
      node.kind = Kind::kSymlink;
      node.content = fs::read_symlink(path).string();
    } else if (S_ISFIFO(st.st_mode))
      node.kind = Kind::kFifo;
    else {
      node.content = ReadAll(path);
      node.read_only = (st.st_mode & 0222) == 0;
    }
    tree[name] = node;
  }
  return tree;
}

inline std::map<std::string, Node> AsTree(const std::vector<Node>& nodes) {
  std::map<std::string, Node> tree;
  for (const Node& node : nodes) tree[node.path] = node;
  return tree;
}

inline std::string Describe(const std::map<std::string, Node>& tree) {
  std::string text;
  for (const auto& [name, node] : tree) {
    text += "  " + name;
    if (node.kind == Kind::kDirectory) text += "/";
    if (node.kind == Kind::kSymlink) text += " -> " + node.content;
    if (node.kind == Kind::kFile)
      text += " = " + testing::PrintToString(node.content);
    if (node.read_only) text += " (read-only)";
    text += "\n";
  }
  return text;
}

// The exact bytes of the error report, but for its eight hex digits.
inline void ExpectReport(const std::string& out, const std::string& module,
                         const std::string& message) {
  const std::string head = "Exception EInOutError in module " + module + " at ";
  const std::string tail = ".\n" + message + ".\r\n";
  ASSERT_EQ(out.size(), head.size() + 8 + tail.size())
      << testing::PrintToString(out);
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

inline Holder HoldOpen(const Runner& runner, const fs::path& path,
                       bool shares_delete = false) {
  Holder holder;
  if (runner.platform == Platform::kNative) {
    holder.fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_GE(holder.fd, 0) << path;
    return holder;
  }
  const fs::path helper =
      fs::path(kWindowsExe).parent_path() / "tests/hold_open.exe";
  std::vector<std::string> argv = {
      kWine, helper.string(),
      ProgramPath(runner, path)
          .substr(0, ProgramPath(runner, path).size() - 1)};
  if (shares_delete) argv.push_back("share-delete");
  holder.child = Spawn(argv, WineEnvironment(), Output::kCaptured, true);
  char ready[6];
  EXPECT_EQ(read(holder.child.stdout_fd, ready, sizeof ready), 6)
      << "hold_open did not start";
  return holder;
}

inline void Release(Holder holder) {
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

inline Stage PrepareRun(Platform platform, const std::string& name,
                        bool default_paths,
                        const std::optional<std::string>& profile,
                        bool inbound_in_memory = false) {
  Stage run{MakeRunner(platform)};
  if (platform == Platform::kWindows) PrepareWine();
  if (default_paths) {
    run.box = {kWinePrefix / "drive_c/mail", "Inbound", "Fileecho"};
  } else {
    run.box.root =
        kWork / (platform == Platform::kNative ? "native" : "windows") / name;
  }
  if (inbound_in_memory) {
    run.box.in_name = "/dev/shm/KOB_tic-e2e-" + std::to_string(getpid()) + "-" +
                      (platform == Platform::kNative ? "n-" : "w-") + name;
    fs::remove_all(run.box.in_name);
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

inline void WriteProfile(const Runner& runner, const fs::path& in,
                         const fs::path& out) {
  fs::create_directories(runner.profile_file.parent_path());
  std::ofstream(runner.profile_file, std::ios::binary)
      << "[paths]\r\ninput=" << ProgramPath(runner, in)
      << "\r\noutput=" << ProgramPath(runner, out) << "\r\n";
}

inline Outcome RunProgram(const Stage& run,
                          const std::vector<std::string>& args = {},
                          Output output = Output::kCaptured,
                          const std::string& user = {}) {
  const std::vector<std::string> env = run.runner.platform == Platform::kWindows
                                           ? WineEnvironment()
                                           : std::vector<std::string>{};
  return Finish(Spawn(CommandLine(run.runner, args), env, output, false,
                      run.box.root, user));
}

}  // namespace e2e
