/*
 * Prepares a sandbox with its profile for one platform and runs the program in it. PrepareRun
 * chooses the runner, clears what an earlier run left and writes the profile; the Stage it returns
 * carries runner and sandbox on to RunProgram, which builds the command line and environment from
 * them. Paths stay host paths until the program is to read them, when ProgramPath spells them its
 * way. HoldOpen and Release stand around a run: the file stays open until the holder is released.
 */
#include "program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "settings.h"
#include "wine.h"

namespace e2e {

Runner MakeRunner(Platform platform, const std::string& user) {
  if (platform == Platform::kNative) {
    return {platform, NativeExe(), "KOB_tic", "/",
            NativeProfileDir() / "KOB_tic.ini"};
  }
  return {platform, WindowsExe(), "KOB_tic.exe", "\\",
          WinePrefix(user) / "drive_c/windows/KOB_tic.ini"};
}

std::string ProgramPath(const Runner& runner, const fs::path& directory) {
  if (runner.platform == Platform::kNative) return directory.string() + "/";
  // Wine's drive Z: is the host's root, so "/w/box/in" becomes "Z:\w\box\in\".
  std::string path = "Z:" + directory.string() + "\\";
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::vector<std::string> CommandLine(const Runner& runner,
                                     const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  if (runner.platform == Platform::kWindows) argv.push_back(WineLoader());
  if (runner.platform == Platform::kNative) {
    // Split at blanks, so the emulator may bring options of its own; an empty setting adds no
    // word, and the program itself comes first.
    std::istringstream words(Emulator());
    for (std::string word; words >> word;) argv.push_back(word);
  }
  argv.push_back(runner.exe);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::string Expand(std::string text, const Runner& runner, const Sandbox& box) {
  // Joining an absolute in_name drops the root, so "{in}" also names an inbound on /dev/shm.
  const std::pair<std::string, std::string> replacements[] = {
      {"{in}", ProgramPath(runner, box.root / box.in_name)},
      {"{out}", ProgramPath(runner, box.root / box.out_name)},
      {"{root}", ProgramPath(runner, box.root)},
      {"{sep}", runner.separator},
  };
  for (const auto& [from, to] : replacements) {
    // Each search starts again from the beginning, so a replacement must not contain its own
    // placeholder, or the loop would not end.
    for (size_t at; (at = text.find(from)) != std::string::npos;) {
      text.replace(at, from.size(), to);
    }
  }
  return text;
}

std::vector<Node> Expanded(const std::vector<Node>& nodes, const Runner& runner,
                           const Sandbox& box) {
  std::vector<Node> result;
  for (Node node : nodes) {
    // Only the content is expanded, for a link its target; the path stays in the scenario's terms,
    // for Where() to map.
    node.content = Expand(node.content, runner, box);
    result.push_back(std::move(node));
  }
  return result;
}

void WriteProfile(const Runner& runner, const fs::path& in,
                  const fs::path& out) {
  fs::create_directories(runner.profile_file.parent_path());
  // The temporary stream closes at the end of the statement, so the profile is written out before
  // a run can start.
  std::ofstream(runner.profile_file, std::ios::binary)
      << "[paths]\r\ninput=" << ProgramPath(runner, in)
      << "\r\noutput=" << ProgramPath(runner, out) << "\r\n";
}

Stage PrepareRun(Platform platform, const std::string& name,
                 const StageSetup& setup) {
  Stage run{MakeRunner(platform, setup.user)};
  if (platform == Platform::kWindows) {
    PrepareWine(setup.user);
    // A fatal assertion leaves only PrepareWine, so it is asked for here; the stage returned then
    // has no sandbox yet.
    if (testing::Test::HasFatalFailure()) return run;
  }
  if (setup.default_paths) {
    run.box = {WinePrefix(setup.user) / "drive_c/mail", "Inbound", "Fileecho"};
  } else {
    run.box.root =
        Work() / (platform == Platform::kNative ? "native" : "windows") / name;
  }
  if (setup.inbound_in_memory) {
    // An absolute name, which replaces the root when joined to it. Process id and platform letter
    // keep test programs running at once apart.
    run.box.in_name = "/dev/shm/KOB_tic-e2e-" + std::to_string(getpid()) + "-" +
                      (platform == Platform::kNative ? "n-" : "w-") + name;
    // It lies outside the root, so clearing the root below would not remove it.
    fs::remove_all(run.box.in_name);
  }
  fs::remove_all(run.box.root);
  fs::create_directories(run.box.root);
  // The profile's place is shared between tests: without this, a test that wants no profile would
  // run with an earlier one's.
  fs::remove(run.runner.profile_file);
  if (setup.profile) {
    fs::create_directories(run.runner.profile_file.parent_path());
    std::ofstream(run.runner.profile_file, std::ios::binary)
        << Expand(*setup.profile, run.runner, run.box);
  }
  return run;
}

Outcome RunProgram(const Stage& run, const RunOptions& options) {
  std::vector<std::string> env = run.runner.platform == Platform::kWindows
                                     ? WineEnvironment(options.user)
                                     : std::vector<std::string>{};
  // For the check companion: the machine's binkd configuration is not the
  // sandbox's.
  env.push_back("KOB_TIC_CHECK_BINKD_CFG=/nonexistent/binkd.cfg");
  return Finish(Spawn(
      CommandLine(run.runner, options.args), env,
      {.output = options.output, .cwd = run.box.root, .user = options.user}));
}

Holder HoldOpen(const Runner& runner, const fs::path& path, Holding holding) {
  Holder holder;
  if (runner.platform == Platform::kNative) {
    holder.fd =
        open(path.c_str(),
             (holding == Holding::kReading ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
    EXPECT_GE(holder.fd, 0) << path;
    return holder;
  }
  const fs::path helper =
      fs::path(WindowsExe()).parent_path() / "tests/hold_open.exe";
  std::vector<std::string> argv = {
      WineLoader(), helper.string(),
      ProgramPath(runner, path)
          .substr(0, ProgramPath(runner, path).size() - 1)};
  if (holding == Holding::kWritingSharingDelete) argv.push_back("share-delete");
  if (holding == Holding::kReading) argv.push_back("read");
  // The pipe to its standard input lasts as long as the hold: Release closes it.
  holder.child = Spawn(argv, WineEnvironment(), {.with_stdin = true});
  char ready[6];
  // Blocks until the helper reports, so that the test does not go on before it is ready.
  EXPECT_EQ(read(holder.child.stdout_fd, ready, sizeof ready), 6)
      << "hold_open did not start";
  return holder;
}

void Release(Holder holder) {
  if (holder.fd >= 0) close(holder.fd);
  if (holder.child.pid > 0) {
    // Closed before Finish, which would otherwise wait for a helper still waiting for its input.
    // An empty Holder has neither descriptor nor child, and releasing it does nothing.
    close(holder.child.stdin_fd);
    Finish(holder.child);
  }
}

}  // namespace e2e
