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

// The test run's prefix; with `user`, that user's own, for Wine as a user
// other than the test's.
fs::path WinePrefix(const std::string& user = "");

// The test's environment with the prefix set and Wine's own noise off.
std::vector<std::string> WineEnvironment(const std::string& user = "");

// Makes the prefix and starts its server, once. Where the .exe or Wine is
// missing it fails the test fatally, this and every later one that calls it:
// the caller stops on HasFatalFailure(). A user's prefix is a copy of the
// test run's, given to that user, whose server runs as that user.
void PrepareWine(const std::string& user = "");

// Stops the server once all tests are done, where one was started.
class WineServerStopper : public testing::Environment {
 public:
  void TearDown() override;
};

}  // namespace e2e
