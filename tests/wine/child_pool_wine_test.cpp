// The probe children on Windows, from inside a child: a handle the parent left inheritable does
// not reach it (the handle list), it is in a job that lets nothing it starts break away, and a
// run whose supervising thread cannot be started still supervises its children.
#include <gtest/gtest.h>

#include "tests/support/report_text.h"
#include "tests/wine/wine_harness.h"

namespace quorvel::wine {
namespace {

std::string ChildPoolProbe() { return BuildDir() + "/tests/wine/child_pool_probe/child_pool_probe.exe"; }

TEST(WineChildPool, ChildHoldsNoParentHandleAndCannotBreakAway) {
    const Result run = RunUnderWine(ChildPoolProbe(), {}, MakeTempDir());
    ASSERT_TRUE(run.ran) << run.output;
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_EQ(test_support::WithoutCarriageReturns(run.output), "handle not inherited\njob in\nbreakaway refused\n");
}

// The supervising thread refused, as when the process limit is reached: the outcome is the one
// a thread gives.
TEST(WineChildPool, NoSupervisingThread) {
    const Result run = RunUnderWine(ChildPoolProbe(), {"nothread"}, MakeTempDir(), StartXvfb());
    ASSERT_TRUE(run.ran) << run.output;
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    const std::string lines = test_support::WithoutCarriageReturns(run.output);
    ASSERT_EQ(lines.rfind("refused\n", 0), 0u) << lines;
    const size_t second = lines.find('\n', 8);
    ASSERT_NE(second, std::string::npos) << lines;
    EXPECT_EQ(lines.substr(8, second + 1 - 8), lines.substr(second + 1)) << lines;
}

}  // namespace
}  // namespace quorvel::wine
