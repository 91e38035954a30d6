// Wine for KOB_tic.exe: one prefix for the whole test run, with a persistent
// server whose own services were started by a process that had nothing to
// capture.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace e2e {

fs::path WinePrefix();

// The test's environment with the prefix set and Wine's own noise off.
std::vector<std::string> WineEnvironment();

// Makes the prefix and starts its server, once. Where the .exe or Wine is
// missing it fails the test fatally, this and every later one that calls it:
// the caller stops on HasFatalFailure().
void PrepareWine();

// Stops the server once all tests are done, where one was started.
class WineServerStopper : public testing::Environment {
 public:
  void TearDown() override;
};

}  // namespace e2e
