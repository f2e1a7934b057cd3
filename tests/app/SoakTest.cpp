// The server under a minute of load (see Soak.h): every job ends as asked, once, each printed
// stream is one whole job, the server keeps answering, its memory at rest does not grow and
// its printer attributes stay the same size. bench/app/run-soak.sh runs the same load for ten
// minutes.
#include "tests/app/Soak.h"

#include <gtest/gtest.h>

namespace {

constexpr double kSeconds = 60;
constexpr long kGrowthLimitKiB = 5 * 1024;
// The goal is 2 s; a loaded machine running the sanitizer build can stall the pollers
// themselves, so the test holds a wider bound and prints the figure measured.
constexpr double kGapLimit = 10;

TEST(Soak, AMinuteOfMixedJobsAndPolling)
{
    apptest::SuiteServer suite("soak");
    ASSERT_TRUE(suite.started) << suite.error;
    const apptest::SoakFigures figures = apptest::runSoak(suite.server, "soak", suite.dir.path, kSeconds, stdout);
    printf("%s\n", figures.report().c_str());
    ASSERT_EQ(suite.server.ended(), "");
    EXPECT_GE(figures.pairs, 1);
    EXPECT_EQ(figures.problems, std::vector<std::string>());
    EXPECT_LE(figures.longestGap, kGapLimit);
    if (apptest::kMemoryBoundsHold)
        EXPECT_LE(figures.rssAtEndKiB - figures.rssAfterWarmUpKiB, kGrowthLimitKiB);
    EXPECT_GT(figures.attributesAtStart, 0u);
    EXPECT_EQ(figures.attributesAtEnd, figures.attributesAtStart);
}

} // namespace
