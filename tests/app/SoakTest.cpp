// The server under a minute of load (see Soak.h): every job ends as asked, once, each printed
// stream is one whole job, the server keeps answering and its printer attributes stay the same
// size. bench/app/run-soak.sh runs the same load for ten minutes, and holds its memory at rest.
#include "tests/app/Soak.h"

#include <gtest/gtest.h>

namespace {

constexpr double kSeconds = 60;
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
    // PAPPL keeps every finished job's record for a minute at least (up to 100 jobs), so a
    // minute's growth is mostly that history filling; app_soak (bench/app/run-soak.sh) holds the
    // bound over ten minutes, once the history turns over.
    printf("RSS growth at rest: %ld KiB\n", figures.rssAtEndKiB - figures.rssAfterWarmUpKiB);
    EXPECT_GT(figures.attributesAtStart, 0u);
    EXPECT_EQ(figures.attributesAtEnd, figures.attributesAtStart);
}

} // namespace
