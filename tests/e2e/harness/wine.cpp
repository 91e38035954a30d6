#include "wine.h"

#include <map>

#include "process.h"
#include "sandbox.h"
#include "settings.h"

extern char** environ;

namespace e2e {
namespace {

bool wine_started = false;
std::vector<std::string> users_started;

fs::path WineServer() {
  return fs::path(WineLoader()).parent_path() / "wineserver";
}

void RunQuietly(const std::vector<std::string>& argv,
                const std::string& user = "") {
  Finish(Spawn(argv, WineEnvironment(user),
               {.output = Output::kDiscarded, .user = user}));
}

// What is missing for Wine to run the .exe, or "" once its server is up.
std::string StartWine() {
  if (!fs::exists(WindowsExe()))
    return WindowsExe() + " is missing: build the windows preset first";
  if (!fs::exists(WineLoader())) return WineLoader() + " is missing";
  wine_started = true;
  fs::create_directories(WinePrefix());
  // With -p the server stays after its last client ends, so later runs find it up.
  RunQuietly({WineServer().string(), "-p"});
  if (!fs::exists(WinePrefix() / "drive_c/windows/system32")) {
    RunQuietly({WineLoader(), "wineboot", "-i"});
  }
  // Starts Wine's services with their output discarded; started by a captured run, they could hold
  // its pipes open and keep Finish() waiting.
  RunQuietly({WineLoader(), "cmd", "/c", "exit"});
  return "";
}

// Wine takes only a prefix that the user owns.
std::string StartWineAs(const std::string& user) {
  const fs::path prefix = WinePrefix(user);
  fs::remove_all(prefix);
  fs::copy(WinePrefix(), prefix,
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  // It names the test run's server's directory in /tmp, which is the test
  // user's alone: the user's server makes one of its own.
  fs::remove(prefix / "wineserver");
  GiveTree(prefix, user);
  if (testing::Test::HasFatalFailure()) return "no prefix for " + user;
  users_started.push_back(user);
  RunQuietly({WineServer().string(), "-p"}, user);
  RunQuietly({WineLoader(), "cmd", "/c", "exit"}, user);
  return "";
}

}  // namespace

fs::path WinePrefix(const std::string& user) {
  return Work() / (user.empty() ? "wineprefix" : "wineprefix-" + user);
}

std::vector<std::string> WineEnvironment(const std::string& user) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("WINEPREFIX=" + WinePrefix(user).string());
  env.push_back("WINEDEBUG=-all");
  env.push_back("WINEDLLOVERRIDES=mscoree,mshtml=");
  return env;
}

void PrepareWine(const std::string& user) {
  static const std::string missing = StartWine();
  ASSERT_TRUE(missing.empty()) << missing;
  if (user.empty()) return;
  static std::map<std::string, std::string> missing_for;
  if (missing_for.count(user) == 0) missing_for[user] = StartWineAs(user);
  ASSERT_TRUE(missing_for[user].empty()) << missing_for[user];
}

void WineServerStopper::TearDown() {
  for (const std::string& user : users_started)
    RunQuietly({WineServer().string(), "-k"}, user);
  if (wine_started) RunQuietly({WineServer().string(), "-k"});
}

}  // namespace e2e
