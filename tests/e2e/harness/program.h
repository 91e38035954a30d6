// The program under test on each platform: how it names paths, how it is
// started, the profile it reads, the sandbox it runs in, and a file held open
// as a mail program still writing it would.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "process.h"
#include "sandbox.h"

namespace fs = std::filesystem;

namespace e2e {

enum class Platform { kNative, kWindows };

struct Runner {
  Platform platform;
  std::string exe;
  std::string module;
  std::string separator;
  fs::path profile_file;
};

// Under Wine as `user`, the profile is in that user's prefix.
Runner MakeRunner(Platform platform, const std::string& user = "");

// A directory as the program names it, with its trailing separator.
std::string ProgramPath(const Runner& runner, const fs::path& directory);

// The program's command line: under Wine or the emulator where it needs one.
std::vector<std::string> CommandLine(const Runner& runner,
                                     const std::vector<std::string>& args);

inline constexpr char kStandardProfile[] =
    "[paths]\r\ninput={in}\r\noutput={out}\r\n";

// "{in}", "{out}", "{root}" become the program's own paths, "{sep}" its
// separator.
std::string Expand(std::string text, const Runner& runner, const Sandbox& box);
std::vector<Node> Expanded(const std::vector<Node>& nodes, const Runner& runner,
                           const Sandbox& box);

// A profile naming the two directories.
void WriteProfile(const Runner& runner, const fs::path& in,
                  const fs::path& out);

struct Stage {
  Runner runner;
  Sandbox box;
};

struct StageSetup {
  // Expanded as by Expand(); none: no profile at all.
  std::optional<std::string> profile;
  // Windows: the sandbox is c:\mail, the directories the built-in ones.
  bool default_paths = false;
  // The inbound on /dev/shm, so that every move crosses file systems.
  bool inbound_in_memory = false;
  // Windows: Wine is to run as this user, with a prefix of its own.
  std::string user;
};

// An empty sandbox for the test `name`, and its profile. On Windows a failure
// to prepare Wine is fatal, and the caller stops on HasFatalFailure().
Stage PrepareRun(Platform platform, const std::string& name,
                 const StageSetup& setup = {});

struct RunOptions {
  std::vector<std::string> args;
  Output output = Output::kCaptured;
  // The program runs as this user (the tests must run as root); under Wine
  // with the user's prefix, which PrepareRun made.
  std::string user;
};

// Runs the program in the sandbox's root.
Outcome RunProgram(const Stage& run, const RunOptions& options = {});

// Holds a file open for writing until released, the way a mail program that
// is still delivering it would.
struct Holder {
  int fd = -1;
  Child child;
};

// How the holder has the file open.
enum class Holding {
  kWriting,
  // Windows: a writer that lets others delete or rename it.
  kWritingSharingDelete,
  // Windows: a reader that lets others read it, but neither write nor
  // delete it (natively it is read and deleted all the same).
  kReading,
};
Holder HoldOpen(const Runner& runner, const fs::path& path,
                Holding holding = Holding::kWriting);
void Release(Holder holder);

}  // namespace e2e
