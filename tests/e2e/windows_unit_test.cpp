// The pure unit tests as the Windows build has them, run under Wine: what
// the Windows platform layer decides on its own (which names Win32 would
// change, literal paths) and the shared rules, on the platform of record.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

using namespace e2e;

TEST(WindowsUnitTests, PassUnderWine) {
  PrepareWine();
  if (HasFatalFailure()) return;
  // The second is the order of disposal's steps, with its recording calls.
  for (const char* name : {"unit_tests.exe", "disposal_order_tests.exe"}) {
    const fs::path tests =
        fs::path(WindowsExe()).parent_path() / "tests" / name;
    ASSERT_TRUE(fs::exists(tests))
        << tests << " is missing: the windows preset builds it from Debian's "
        << "googletest sources (apt-get install googletest)";
    const Outcome outcome = Finish(Spawn(
        {WineLoader(), tests.string(), "--gtest_brief=1"}, WineEnvironment()));
    EXPECT_EQ(outcome.status, 0) << name << outcome.out << outcome.err;
    EXPECT_NE(outcome.out.find("PASSED"), std::string::npos)
        << name << outcome.out;
  }
}

}  // namespace
