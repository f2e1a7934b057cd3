// Start-up of the real filter binary: argument handling, exit statuses and the CUPS ERROR line.
#include "tests/support/RasterFixture.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

using mosaictest::runFilter;

namespace {

const std::string kPPD = std::string("PPD=") + MOSAIC_TEST_DATA + "/filter/options.ppd";

// argv as given, argc 0 when empty: the real convention, which runFilter's queue name hides.
int runWithArgv(std::vector<const char*> argv)
{
    pid_t pid = fork();
    if (pid == 0) {
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        argv.push_back(nullptr);
        char* env[] = {nullptr};
        execve(MOSAIC_FILTER_BIN, const_cast<char**>(argv.data()), env);
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

} // namespace

TEST(FilterBinary, FailedStartupIsReportedAndExitsWithOne)
{
    struct Case {
        const char* name;
        std::vector<std::string> args; // after the queue name
        std::vector<std::string> env;
        const char* error;
    } cases[] = {
        {"four arguments", {"1", "u", "t", "1"}, {kPPD}, "ERROR: Not enough arguments"},
        {"unreadable file", {"1", "u", "t", "1", "", "/nonexistent/job.ras"}, {kPPD}, "ERROR: Unable to open"},
        // Without a PPD variable the filter asks the (absent) scheduler for the queue's PPD.
        {"no PPD", {"1", "u", "t", "1", ""}, {"PPD", "CUPS_SERVER=/nonexistent/cups.sock"}, "ERROR: Unable to find"},
    };
    for (const Case& c : cases) {
        mosaictest::FilterRun o = runFilter(MOSAIC_FILTER_BIN, c.args, c.env);
        EXPECT_EQ(o.status, 1) << c.name;
        EXPECT_NE(o.err.find(c.error), std::string::npos) << c.name << ": " << o.err;
        EXPECT_EQ(o.out, "") << c.name;
    }
    EXPECT_EQ(runWithArgv({}), 1);
}

// The page header's paper, tray and media type codes (bytes 8 to 11) as the filter writes
// them: the paper and media type named in the page's raster header, the tray in the InputSlot
// option; names compared whole and without regard to case, unknown ones on their defaults.
TEST(FilterBinary, PageHeadersCarryThePaperTrayAndMediaCodes)
{
    struct Case {
        const char* mediaClass;
        const char* mediaType;
        const char* options;
        unsigned char codes[4];
    } cases[] = {
        {"a4", "Letterhead", "Duplex=None InputSlot=tray3", {9, 4, 4, 0}},
        {"Letter", "Plain", "Duplex=None InputSlot=Manual", {1, 1, 1, 0}},
        {"Custom.595x842", "Papyrus", "Duplex=None InputSlot=Tray5", {255, 0, 0, 0}},
        {"", "", "Duplex=None", {1, 0, 0, 0}},
    };
    mosaictest::TempDir dir;
    for (const Case& c : cases) {
        const std::string path = dir.file("page.ras");
        mosaictest::writeRaster(
            path, {mosaictest::Page{mosaictest::pageHeader(16, 2, 1, c.mediaClass, c.mediaType), nullptr}});
        const mosaictest::FilterRun o = runFilter(MOSAIC_FILTER_BIN, {"1", "u", "t", "1", c.options, path}, {kPPD});
        ASSERT_EQ(o.status, 0) << c.mediaClass << ": " << o.err;
        const size_t page = o.out.find("GDIP");
        ASSERT_NE(page, std::string::npos) << c.mediaClass;
        EXPECT_EQ(o.out.substr(page + 8, 4), std::string((const char*)c.codes, 4)) << c.mediaClass;
    }
}

TEST(FilterBinary, EmptyInputIsAFailedJob)
{
    mosaictest::FilterRun o = runFilter(MOSAIC_FILTER_BIN, {"1", "u", "t", "1", ""}, {kPPD});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("ERROR: The print data is not a CUPS raster stream"), std::string::npos) << o.err;
}

TEST(FilterBinary, RasterStreamWithoutPagesIsAnEmptyJob)
{
    mosaictest::TempDir dir;
    std::string path = dir.file("empty.ras");
    mosaictest::writeRaster(path, {});
    mosaictest::FilterRun o = runFilter(MOSAIC_FILTER_BIN, {"1", "u", "t", "1", "", path}, {kPPD});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err.find("ERROR:"), std::string::npos) << o.err;
}
