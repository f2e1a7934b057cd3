/*
 * Checks how toner levels fall with printed coverage and how they are kept as text in a file. The
 * plain tests work on TonerLevels in memory: percentages, accepted yields, and the trip through
 * text and parse. The TonerLevelsFile tests go through the static update, which hands a callback
 * the levels to change, and then look at the result with read. Several of them depend on updates
 * adding to what earlier ones stored, even when they come from different processes.
 */
#include "supplies/TonerLevels.h"
#include "tests/support/RasterFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr double kA4 = 210.0 * 297.0;

// One A4 page covered `share` by one toner.
TonerUse a4Page(Toner toner, double share)
{
    TonerUse use;
    use.covered[toner] = share * kA4;
    use.paperArea = kA4;
    use.pages = 1;
    return use;
}

class TonerLevelsFile : public ::testing::Test {
protected:
    mosaictest::TempDir dir;
    // Built from dir, so it must be declared after it. Nothing creates the file here, so the first
    // update in a test meets a path with no file.
    const std::string path = dir.file("levels");
};

} // namespace

TEST(TonerLevels, FallByTheShareOfTheYieldThePagesTook)
{
    struct Case {
        unsigned yield;
        double coverage; // of each A4 page
        unsigned pages;
        int percent;
    } cases[] = {
        {1000, 0.05, 0, 100},   {1000, 0.05, 100, 90}, // 100 of 1000 yield pages
        {1000, 0.05, 999, 1},                          // a tenth of a yield page left still shows 1
        {1000, 0.05, 1000, 0},  {1000, 0.05, 1500, 0}, // never below 0
        {1000, 0.50, 10, 90},                          // ten times the yield's coverage: a page counts ten
        {2000, 0.05, 1, 100},                          // a sliver used rounds up to full
        {2000, 0.05, 1001, 50},
    };
    for (const Case& c : cases) {
        TonerLevels levels;
        ASSERT_TRUE(levels.setYield(kMagentaToner, c.yield));
        for (unsigned p = 0; p < c.pages; ++p)
            levels.add(a4Page(kMagentaToner, c.coverage));
        // The yield counts A4 pages at 5 % coverage, so a yield of 1000 equals 50 fully covered
        // pages. Ten pages at 0.50 use 5 of those 50 and leave 90 %. With a yield of 2000, 1001
        // pages leave 49.95 %, which rounds up to 50.
        EXPECT_EQ(levels.percent(kMagentaToner), c.percent) << c.yield << " " << c.coverage << " " << c.pages;
        EXPECT_EQ(levels.percent(kCyanToner), 100) << "only magenta was used";
        // The bound of 10 % is inclusive, and an empty toner counts as low too.
        EXPECT_EQ(levels.low(kMagentaToner), c.percent <= 10);
        EXPECT_EQ(levels.empty(kMagentaToner), c.percent == 0);
    }
}

TEST(TonerLevels, RefusesYieldsNoCartridgeHas)
{
    TonerLevels levels;
    EXPECT_FALSE(levels.setYield(kBlackToner, 0));
    EXPECT_FALSE(levels.setYield(kBlackToner, 1000001));
    EXPECT_EQ(levels.yield(kBlackToner), TonerLevels::kDefaultYield[kBlackToner]);
    // 4294967297 is 2^32 + 1: cut to 32 bits it would become 1, a valid yield, so the range has to
    // be checked before any narrowing.
    for (const char* text : {"0", "1000001", "12x", "", "-5", "4294967297"})
        EXPECT_FALSE(levels.setYieldFrom(kBlackToner, text)) << text;
    EXPECT_EQ(levels.yield(kBlackToner), TonerLevels::kDefaultYield[kBlackToner]);
    EXPECT_TRUE(levels.setYieldFrom(kBlackToner, "2500"));
    EXPECT_EQ(levels.yield(kBlackToner), 2500u);
}

TEST(TonerLevels, TextGoesBackToTheSameLevels)
{
    TonerLevels levels;
    levels.setYield(kYellowToner, 2500);
    levels.add(a4Page(kYellowToner, 0.3));
    levels.add(a4Page(kBlackToner, 0.07));
    TonerLevels back;
    ASSERT_TRUE(back.parse(levels.text()));
    for (int t = 0; t < kTonerCount; ++t) {
        EXPECT_EQ(back.yield((Toner)t), levels.yield((Toner)t));
        // Areas are compared with a tolerance because they pass through decimal text; yields are
        // whole numbers and must match exactly.
        EXPECT_NEAR(back.usedArea((Toner)t), levels.usedArea((Toner)t), 0.001);
    }
}

TEST(TonerLevels, TextThatIsNotWholeChangesNothing)
{
    const std::string good = TonerLevels().text();
    const std::string bad[] = {
        "",
        "cyan 0 1500\nmagenta 0 1500\nyellow 0 1500\n",                            // a toner missing
        "cyan 0 1500\ncyan 0 1500\nmagenta 0 1500\nyellow 0 1500\nblack 0 2000\n", // twice
        "cyan -1 1500\nmagenta 0 1500\nyellow 0 1500\nblack 0 2000\n",
        "cyan nan 1500\nmagenta 0 1500\nyellow 0 1500\nblack 0 2000\n",
        "cyan 0 0\nmagenta 0 1500\nyellow 0 1500\nblack 0 2000\n",
        "cyan 0 1500 x\nmagenta 0 1500\nyellow 0 1500\nblack 0 2000\n",
        "green 0 1500\nmagenta 0 1500\nyellow 0 1500\nblack 0 2000\n",
    };
    for (const std::string& text : bad) {
        TonerLevels levels;
        // Usage is added first so that a half-applied parse shows. Several of the bad texts open
        // with a valid "cyan 0 1500", and taking that line over before the later fault is found
        // would reset cyan to 0.
        levels.add(a4Page(kCyanToner, 0.5));
        EXPECT_FALSE(levels.parse(text)) << text;
        EXPECT_EQ(levels.usedArea(kCyanToner), 0.5 * kA4) << text;
    }
}

TEST_F(TonerLevelsFile, KeepsTheCountAcrossUpdatesAndANewCartridgeResetsOneToner)
{
    std::string error;
    // Each round is a complete update of its own, so the total is right only if every update
    // starts from what the last one stored. Setting the same yield again must not clear the usage:
    // ten pages out of 100 leave 90 %.
    for (int job = 0; job < 10; ++job)
        ASSERT_TRUE(TonerLevels::update(
            path,
            [](TonerLevels& l) {
                l.setYield(kCyanToner, 100);
                l.add(a4Page(kCyanToner, 0.05));
                l.add(a4Page(kBlackToner, 0.05));
            },
            &error))
            << error;
    TonerLevels after = TonerLevels::read(path);
    EXPECT_EQ(after.yield(kCyanToner), 100u);
    EXPECT_EQ(after.percent(kCyanToner), 90);
    EXPECT_EQ(after.percent(kBlackToner), 100); // 10 of 2000 pages: rounds up

    ASSERT_TRUE(TonerLevels::update(
        path, [](TonerLevels& l) { l.newCartridge(kCyanToner); }, &error))
        << error;
    after = TonerLevels::read(path);
    EXPECT_EQ(after.usedArea(kCyanToner), 0);
    EXPECT_NEAR(after.usedArea(kBlackToner), 10 * 0.05 * kA4, 0.01);
    EXPECT_EQ(after.yield(kCyanToner), 100u) << "a new cartridge keeps its yield";
}

TEST_F(TonerLevelsFile, AFileThatDoesNotReadStartsFromNewCartridges)
{
    // A single toner line is not a whole file, so its 12 is dropped along with the rest. The
    // update still succeeds, and the area ends at one A4 page, not at one page plus 12.
    std::ofstream(path) << "cyan 12 1500\n";
    std::string error;
    ASSERT_TRUE(TonerLevels::update(
        path, [](TonerLevels& l) { l.add(a4Page(kCyanToner, 1)); }, &error))
        << error;
    EXPECT_NEAR(TonerLevels::read(path).usedArea(kCyanToner), kA4, 0.01);
}

TEST_F(TonerLevelsFile, UpdatesFromProcessesAtOnceAllCount)
{
    // 6 x 40 updates of 0.01 page add up to 2.4 A4 pages. One lost update would take away about
    // 624 mm², far more than the tolerance of 0.1.
    constexpr int kProcesses = 6, kJobs = 40;
    pid_t children[kProcesses];
    for (pid_t& child : children) {
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::string error;
            for (int job = 0; job < kJobs; ++job)
                if (!TonerLevels::update(
                        path, [](TonerLevels& l) { l.add(a4Page(kYellowToner, 0.01)); }, &error))
                    _exit(1);
            // _exit skips destructors and exit handlers, so a child neither removes the folder the
            // others still use nor carries on with the parent's tests.
            _exit(0);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        // Every child has to finish before the file is read, or the sum would be taken too early.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_NEAR(TonerLevels::read(path).usedArea(kYellowToner), kProcesses * kJobs * 0.01 * kA4, 0.1);
}

TEST_F(TonerLevelsFile, AFolderThatIsNotThereIsAnError)
{
    const std::string inMissing = dir.path + "/missing/levels";
    std::string error;
    EXPECT_FALSE(TonerLevels::update(
        inMissing, [](TonerLevels&) {}, &error));
    // The message has to name the missing folder, so that a user can tell which path is at fault.
    EXPECT_NE(error.find(dir.path + "/missing"), std::string::npos) << error;
}

TEST(TonerNames, KeywordsFindTheirToner)
{
    for (int t = 0; t < kTonerCount; ++t) {
        Toner found;
        ASSERT_TRUE(findToner(tonerKeyword((Toner)t), &found));
        EXPECT_EQ(found, t);
    }
    Toner found;
    // Keywords match in their exact case only, and an empty word matches no toner.
    EXPECT_FALSE(findToner("Cyan", &found));
    EXPECT_FALSE(findToner("", &found));
}
