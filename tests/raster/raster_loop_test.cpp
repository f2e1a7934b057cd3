// The raster page loop on real CUPS raster: the page and job protocol, header refusal,
// the blank-page accumulator and the header log.
#include "filter/RasterFilter.h"
#include "tests/support/RasterFixture.h"
#include "util/CUPSDebug.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

using mosaictest::Page;
using mosaictest::pageHeader;

namespace {

// The folder comes from a build-time macro. Job::run hands this path over through the PPD
// environment variable.
const std::string kMinimalPPD = std::string(MOSAIC_TEST_DATA) + "/minimal.ppd";

// Records the protocol calls; can fail a startPage or raise SIGTERM at a given line.
class Recorder : public RasterFilter {
public:
    // One entry per protocol call in the order made, with the page number or count appended, as in
    // "startPage 0". Pages count from 0 here, while the messages on stderr count from 1.
    std::vector<std::string> calls;
    std::vector<unsigned> accumulators; // blankAccumulator at each endPage
    // Page index whose startPage is reported as failed; -1 matches no page.
    int failStartPage = -1;
    // Page index and line at which SIGTERM is raised; with -1 no signal is sent.
    int sigtermPage = -1;
    unsigned sigtermLine = 0;
    // sendRaster gets no page number, so startPage leaves it here for the sigtermPage comparison.
    unsigned current = 0;

    bool startJob() override
    {
        calls.push_back("startJob");
        return RasterFilter::startJob();
    }
    bool startPage(unsigned page) override
    {
        current = page;
        calls.push_back("startPage " + std::to_string(page));
        // The base class call comes first, so the page is really set up even when the recorder
        // then turns the answer into a failure.
        return RasterFilter::startPage(page) && (int)page != failStartPage;
    }
    bool sendRaster() override
    {
        // raise returns only once the signal's handler has run, so the base class gets this line
        // with the cancel already noted.
        if ((int)current == sigtermPage && currentLine == sigtermLine)
            raise(SIGTERM);
        return RasterFilter::sendRaster();
    }
    bool endPage(unsigned page) override
    {
        calls.push_back("endPage " + std::to_string(page));
        // Taken before the base class ends the page, so nothing it does there can alter the
        // recorded value.
        accumulators.push_back(blankAccumulator);
        return RasterFilter::endPage(page);
    }
    bool insertBlankPage(unsigned pages) override
    {
        calls.push_back("insertBlankPage " + std::to_string(pages));
        return RasterFilter::insertBlankPage(pages);
    }
    bool endJob() override
    {
        calls.push_back("endJob");
        return RasterFilter::endJob();
    }
};

// Writes its pages to a raster file in its own temporary folder, so the job must outlive the run
// that reads it. A truncateTo other than -1 is the length in bytes the file is cut to.
struct Job {
    Job(const std::vector<Page>& pages, long truncateTo = -1)
    {
        path = dir.file("job.ras");
        mosaictest::writeRaster(path, pages, truncateTo);
    }
    // Runs the recorder on the job; answers run's result.
    bool run(Recorder& filter)
    {
        setenv("PPD", kMinimalPPD.c_str(), 1);
        // The flag is global and outlives a filter: a cancel left from an earlier job would stop
        // this one. It is cleared again after the run for the same reason.
        gSigTerm = 0;
        std::vector<char*> argv = {(char*)"q", (char*)"1", (char*)"u", (char*)"t", (char*)"1", (char*)"",
                                   path.data(), nullptr};
        // EXPECT, not ASSERT, because ASSERT cannot be used in a function that returns a value.
        // The count of 7 leaves out the closing null pointer.
        EXPECT_TRUE(filter.initCUPSFilter(7, argv.data()));
        bool result = filter.run();
        gSigTerm = 0;
        return result;
    }
    mosaictest::TempDir dir;
    std::string path;
};

// Sets only the first byte of each line; the blank page test relies on the others being zero.
Page grayPage(unsigned width, unsigned height, unsigned char value = 0)
{
    return {pageHeader(width, height, 1), [value](unsigned, unsigned char* line) { line[0] = value; }};
}

// The calls for `pages` pages that were each started and ended, then the closing calls, which are
// expected after a failure too. `started` is the count insertBlankPage gets. A refused page does
// not fit this pattern, as it is ended without being started.
std::vector<std::string> expectedCalls(unsigned pages, unsigned started)
{
    std::vector<std::string> calls = {"startJob"};
    for (unsigned i = 0; i < pages; ++i) {
        calls.push_back("startPage " + std::to_string(i));
        calls.push_back("endPage " + std::to_string(i));
    }
    calls.push_back("insertBlankPage " + std::to_string(started));
    calls.push_back("endJob");
    return calls;
}

} // namespace

TEST(RasterLoop, StreamWithoutPagesRunsTheJobCallsOnly)
{
    Job job({});
    Recorder f;
    EXPECT_TRUE(job.run(f));
    EXPECT_EQ(f.calls, expectedCalls(0, 0));
}

TEST(RasterLoop, ThreePagesInOrder)
{
    // Width, height and channel count change from page to page, down to a single pixel, so the
    // line buffer has to follow each header.
    Job job({grayPage(33, 5), Page{pageHeader(17, 3, 4), nullptr}, grayPage(1, 1)});
    Recorder f;
    EXPECT_TRUE(job.run(f));
    EXPECT_EQ(f.calls, expectedCalls(3, 3));
}

TEST(RasterLoop, FailedStartPageEndsTheJob)
{
    Job job({grayPage(8, 2), grayPage(8, 2), grayPage(8, 2)});
    Recorder f;
    f.failStartPage = 1;
    EXPECT_FALSE(job.run(f));
    // The page whose start failed is still ended and counted, and the third page is never started.
    EXPECT_EQ(f.calls, expectedCalls(2, 2));
}

TEST(RasterLoop, TruncatedPixelsFailThePage)
{
    std::vector<Page> pages = {grayPage(64, 10, 1), grayPage(64, 10, 1)};
    mosaictest::TempDir probe;
    mosaictest::writeRaster(probe.file("whole.ras"), pages);
    long size = (long)mosaictest::readFile(probe.file("whole.ras")).size();
    // Each page has 64 x 10 = 640 bytes of pixels. Cutting 200 leaves 440 on the second page: six
    // whole lines and 56 bytes of the seventh. Its header is intact, so the page does start.
    Job job(pages, size - 200); // inside the second page's pixels
    Recorder f;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(job.run(f));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(f.calls, expectedCalls(2, 2));
    EXPECT_NE(err.find("ERROR: The print data ends in the middle of page 2"), std::string::npos) << err;
}

TEST(RasterLoop, SigtermDuringPageTwoOfFiveStopsAfterThatPage)
{
    Job job({grayPage(16, 8), grayPage(16, 8), grayPage(16, 8), grayPage(16, 8), grayPage(16, 8)});
    Recorder f;
    f.sigtermPage = 1;
    f.sigtermLine = 3;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(job.run(f));
    std::string err = testing::internal::GetCapturedStderr();
    // The interrupted page is still ended, the three after it are not started, and run answers
    // false without an ERROR line.
    EXPECT_EQ(f.calls, expectedCalls(2, 2));
    EXPECT_EQ(err.find("ERROR:"), std::string::npos) << "a cancel is not an error: " << err;
}

TEST(RasterLoop, BlankAccumulatorSeesEveryByte)
{
    Page blank = grayPage(31, 4, 0);
    Page oneDot{pageHeader(31, 4, 1), [](unsigned y, unsigned char* line) {
                    if (y == 3)
                        line[30] = 0x40;
                }};
    Page dotInTheTail{pageHeader(33, 2, 1), [](unsigned y, unsigned char* line) {
                          if (y == 1)
                              line[32] = 0x01; // past the last whole eight bytes
                      }};
    Job job({blank, oneDot, dotInTheTail});
    Recorder f;
    EXPECT_TRUE(job.run(f));
    ASSERT_EQ(f.accumulators.size(), 3u);
    EXPECT_EQ(f.accumulators[0], 0u);
    EXPECT_EQ(f.accumulators[1], 0x40u);
    // Exactly 0x01, so the 0x40 of the page before has not been carried over.
    EXPECT_EQ(f.accumulators[2], 0x01u);
}

TEST(RasterLoop, RefusedHeaders)
{
    struct Case {
        const char* name;
        void (*change)(cups_page_header2_t&);
        const char* reason;
    } cases[] = {
        {"16 bits per colour", [](cups_page_header2_t& h) { h.cupsBitsPerColor = 16; h.cupsBitsPerPixel = 64; h.cupsBytesPerLine *= 2; }, "8 bits per colour"},
        {"1 bit per colour", [](cups_page_header2_t& h) { h.cupsBitsPerColor = 1; h.cupsBitsPerPixel = 4; }, "8 bits per colour"},
        {"RGB", [](cups_page_header2_t& h) { h.cupsBitsPerPixel = 24; h.cupsBytesPerLine = h.cupsWidth * 3; }, "black"},
        {"banded", [](cups_page_header2_t& h) { h.cupsColorOrder = CUPS_ORDER_BANDED; }, "chunky"},
        {"planar", [](cups_page_header2_t& h) { h.cupsColorOrder = CUPS_ORDER_PLANAR; }, "chunky"},
        {"zero width", [](cups_page_header2_t& h) { h.cupsWidth = 0; h.cupsBytesPerLine = 0; }, "no width"},
        {"too wide", [](cups_page_header2_t& h) { h.cupsWidth = 16353; h.cupsBytesPerLine = 16353 * 4; }, "too wide"},
        {"too long", [](cups_page_header2_t& h) { h.cupsHeight = 65536; }, "too long"},
        {"bytes per line", [](cups_page_header2_t& h) { h.cupsBytesPerLine += 4; }, "bytes per line"},
    };
    // Each case spoils a fresh, acceptable header. Most also adapt the dependent fields, so that
    // the intended check answers and not the one on bytes per line.
    for (const Case& c : cases) {
        cups_page_header2_t h = pageHeader(40, 2, 4);
        c.change(h);
        const char* reason = RasterFilter::unsupportedPageReason(h);
        // Must be ASSERT: a std::string cannot be built from a null reason.
        ASSERT_NE(reason, nullptr) << c.name;
        EXPECT_NE(std::string(reason).find(c.reason), std::string::npos) << c.name << ": " << reason;
    }
    // The largest accepted sizes, one below the refused 16353 pixels and 65536 lines.
    cups_page_header2_t widest = pageHeader(16352, 2, 4);
    EXPECT_EQ(RasterFilter::unsupportedPageReason(widest), nullptr);
    cups_page_header2_t longest = pageHeader(8, 65535, 1);
    EXPECT_EQ(RasterFilter::unsupportedPageReason(longest), nullptr);
}

TEST(RasterLoop, RefusedPageFailsTheJobAfterTheGoodPages)
{
    cups_page_header2_t rgb = pageHeader(10, 2, 4);
    rgb.cupsBitsPerPixel = 24;
    // 10 pixels of 3 bytes, so the header agrees with itself and only the colour count is at
    // fault.
    rgb.cupsBytesPerLine = 30;
    Job job({grayPage(10, 2), Page{rgb, nullptr}});
    Recorder f;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(job.run(f));
    std::string err = testing::internal::GetCapturedStderr();
    // The refused page gets endPage without startPage, so endPage must cope with a page that was
    // never set up. insertBlankPage counts it as well.
    EXPECT_EQ(f.calls, (std::vector<std::string>{"startJob", "startPage 0", "endPage 0", "endPage 1",
                                                 "insertBlankPage 2", "endJob"}));
    EXPECT_NE(err.find("ERROR: Unsupported page 2"), std::string::npos) << err;
}

TEST(RasterLoop, HeaderLogLinesUseTheValueTables)
{
    mosaictest::TempDir logDir;
    std::string marker = logDir.file("marker"), log = logDir.file("log");
    FILE* m = fopen(marker.c_str(), "w");
    fclose(m);
    CPSDebugSetPathsForTesting(marker.c_str(), log.c_str());
    DebugStart();

    cups_page_header2_t h = pageHeader(4961, 1, 4);
    h.Orientation = CUPS_ORIENT_180;
    // A value outside the named cups_jog_t constants, to be logged as "unknown".
    h.Jog = (cups_jog_t)4;
    h.Collate = CUPS_TRUE;
    Job job({Page{h, nullptr}});
    Recorder f;
    EXPECT_TRUE(job.run(f));
    DebugEnd();
    // The paths are global; put back so that later tests do not log into this test's folder.
    CPSDebugSetPathsForTesting("/tmp/gdidebug", "/tmp/CUPSDebug.log");

    std::string text = mosaictest::readFile(log);
    // 4961 pixels of 4 bytes make 19844 bytes; the expected 19848 is the next multiple of 8, which
    // holds 4962 pixels.
    for (const char* line : {"Page header: Orientation = 180\n", "Page header: Jog = unknown\n",
                             "Page header: Collate = yes\n", "Page header: Tumble = no\n",
                             "Page header: cupsColorOrder = chunked\n", "Page header: HWResolution = 600 x 600\n",
                             "RasterFilter run: rasterByteCount: 19848, rasterPixelCount: 4962\n",
                             "RasterFilter run: Processed 1 lines\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}
