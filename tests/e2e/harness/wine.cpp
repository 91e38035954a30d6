/*
 * Brings up one Wine prefix and server for the test program and stops the server at its end.
 * PrepareWine() runs StartWine() once and keeps its answer, while wine_started tells the teardown
 * whether there is a server to stop.
 */
#include "wine.h"

#include "process.h"
#include "settings.h"

extern char** environ;

namespace e2e {
namespace {

bool wine_started = false;

fs::path WineServer() {
  return fs::path(WineLoader()).parent_path() / "wineserver";
}

void RunQuietly(const std::vector<std::string>& argv) {
  Finish(Spawn(argv, WineEnvironment(), {.output = Output::kDiscarded}));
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

}  // namespace

fs::path WinePrefix() { return Work() / "wineprefix"; }

std::vector<std::string> WineEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("WINEPREFIX=" + WinePrefix().string());
  env.push_back("WINEDEBUG=-all");
  env.push_back("WINEDLLOVERRIDES=mscoree,mshtml=");
  return env;
}

void PrepareWine() {
  static const std::string missing = StartWine();
  ASSERT_TRUE(missing.empty()) << missing;
}

void WineServerStopper::TearDown() {
  if (wine_started) RunQuietly({WineServer().string(), "-k"});
}

}  // namespace e2e
