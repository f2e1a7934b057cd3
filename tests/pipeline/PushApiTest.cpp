// A second front end, in this process: jobs read from CUPS raster by the test itself and
// pushed line by line through the pipeline, each with its own cancel token and sinks, two at
// once. Their streams must be the filter binary's, byte for byte (the job header's time
// stamp aside). Then what a front end may do that the filter does not: pause or cut a page at
// any line, and go on after a refused page.
#include "pipeline/Pipeline.h"
#include "raster/RasterFormats.h"
#include "tests/support/RasterFixture.h"
#include "tests/support/StringOutput.h"
#include "tools/inspect/StreamReader.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using mosaictest::Page;
using mosaictest::pageHeader;

namespace {

const std::string kPPDEnv = std::string("PPD=") + MOSAIC_TEST_DATA + "/minimal.ppd";

using StringSink = mosaictest::StringOutput;

struct RecordedMessages : MessageSink {
    void message(MessageLevel level, const char* text) override
    {
        std::lock_guard<std::mutex> guard(lock);
        lines.push_back(std::string(level == MessageLevel::Error ? "ERROR: " : "") + text);
    }
    void pagePrinted(unsigned page, unsigned copies, const TonerUse&) override
    {
        std::lock_guard<std::mutex> guard(lock);
        lines.push_back("PAGE: " + std::to_string(page) + " " + std::to_string(copies));
    }
    std::mutex lock;
    std::vector<std::string> lines;
};

Page pattern(unsigned width, unsigned height, unsigned channels, unsigned seed)
{
    return {pageHeader(width, height, channels), [=](unsigned y, unsigned char* line) {
                for (unsigned i = 0; i < width * channels; ++i)
                    line[i] = (unsigned char)((i * (7 + seed) + y * 13 + (i / 97) * 40) % 256);
            }};
}

// The job header's time stamp (offset 20 of "GDIJ") differs between two runs.
std::string withoutTimeStamp(std::string stream)
{
    const size_t at = stream.find("GDIJ");
    if (at != std::string::npos && at + 24 <= stream.size())
        stream.replace(at + 20, 4, 4, '\0');
    return stream;
}

// Pushes every page of a raster file through a pipeline, reading the raster itself.
struct PushJob {
    JobSettings settings;
    CancelToken cancel;
    StringSink output;
    RecordedMessages messages;
    unsigned cancelAtPage = ~0u; // set the token when this page's first line has been pushed
    bool result = false;

    void run(const std::string& path)
    {
        int fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
        Pipeline job(output, messages, cancel);
        bool good = job.startJob(settings);
        cups_page_header2_t header;
        std::vector<unsigned char> line;
        for (unsigned page = 0; good && cupsRasterReadHeader2(raster, &header); ++page) {
            good = job.startPage(rasterPageSetup(header));
            line.resize(header.cupsBytesPerLine);
            for (unsigned y = 0; good && y < header.cupsHeight; ++y) {
                good = cupsRasterReadPixels(raster, line.data(), header.cupsBytesPerLine) == header.cupsBytesPerLine &&
                       job.writeLine(line.data());
                if (page == cancelAtPage && y == 0)
                    cancel.cancel();
            }
            good = job.endPage() && good;
        }
        result = job.endJob() && good;
        cupsRasterClose(raster);
        close(fd);
    }
};

} // namespace

TEST(PushApi, TwoJobsAtOnceGiveTheFiltersBytes)
{
    mosaictest::TempDir dir;
    struct Case {
        std::string options;
        JobSettings settings;
        std::vector<Page> pages;
    };
    JobSettings duplexFine;
    duplexFine.quality = Quality::Fine;
    duplexFine.duplex = Duplex::LongEdge;
    duplexFine.toner = TonerSave::Strong;
    duplexFine.mediaType = 4; // Letterhead: an odd page count gets a blank back side
    JobSettings grayStandard;
    grayStandard.quality = Quality::Standard;
    grayStandard.gray = GrayReproduction::FourToners;
    Case cases[] = {
        {"Gradiation=Fine Duplex=DuplexNoTumble TonerSave=Save MediaType=Letterhead",
         duplexFine,
         {pattern(301, 200, 4, 1), pattern(301, 200, 4, 2), pattern(301, 150, 4, 3)}},
        {"Gradiation=Standard GrayReproduction=CMY+K",
         grayStandard,
         {pattern(517, 300, 1, 4), pattern(400, 333, 4, 5)}},
    };
    PushJob jobs[2];
    std::string paths[2];
    for (int i = 0; i < 2; ++i) {
        paths[i] = dir.file("job" + std::to_string(i) + ".ras");
        mosaictest::writeRaster(paths[i], cases[i].pages);
        jobs[i].settings = cases[i].settings;
        jobs[i].settings.title = "Job title";
    }
    std::thread second([&] { jobs[1].run(paths[1]); });
    jobs[0].run(paths[0]);
    second.join();

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(cases[i].options);
        mosaictest::FilterRun filter = mosaictest::runFilter(
            MOSAIC_FILTER_BIN, {"7", "user", "Job title", "1", cases[i].options, paths[i]}, {kPPDEnv});
        ASSERT_EQ(filter.status, 0) << filter.err;
        EXPECT_TRUE(jobs[i].result);
        ASSERT_GT(jobs[i].output.bytes.size(), 1000u);
        EXPECT_TRUE(withoutTimeStamp(jobs[i].output.bytes) == withoutTimeStamp(filter.out))
            << "the pushed job's stream differs from the filter's";
        // The page count the filter gives CUPS reaches this front end's own sink.
        for (size_t page = 1; page <= cases[i].pages.size(); ++page) {
            const std::string line = "PAGE: " + std::to_string(page) + " 1";
            EXPECT_NE(filter.err.find(line), std::string::npos);
            EXPECT_NE(std::find(jobs[i].messages.lines.begin(), jobs[i].messages.lines.end(), line),
                      jobs[i].messages.lines.end())
                << line;
        }
    }
}

TEST(PushApi, CancellingOneJobLeavesTheOtherAlone)
{
    mosaictest::TempDir dir;
    const std::string path = dir.file("job.ras");
    mosaictest::writeRaster(path, {pattern(400, 300, 4, 1), pattern(400, 300, 4, 2)});
    PushJob cancelled, untouched;
    cancelled.cancelAtPage = 1;
    std::thread other([&] { untouched.run(path); });
    cancelled.run(path);
    other.join();

    EXPECT_FALSE(cancelled.result);
    const std::string& stream = cancelled.output.bytes;
    const std::string tail = "GDIC CANCEL     JIDG";
    ASSERT_GT(stream.size(), tail.size() + 512);
    EXPECT_EQ(stream.substr(stream.size() - 512 - tail.size(), tail.size()), tail);
    for (const std::string& line : cancelled.messages.lines)
        EXPECT_EQ(line.rfind("ERROR:", 0), std::string::npos) << "a cancel is not an error: " << line;

    EXPECT_TRUE(untouched.result);
    mosaictest::FilterRun filter =
        mosaictest::runFilter(MOSAIC_FILTER_BIN, {"7", "user", "", "1", "", path}, {kPPDEnv});
    ASSERT_EQ(filter.status, 0) << filter.err;
    EXPECT_TRUE(withoutTimeStamp(untouched.output.bytes) == withoutTimeStamp(filter.out));
}

namespace {

// The bands of the stream's first page so far.
std::vector<inspect::BandInfo> firstPageBands(const std::string& bytes)
{
    inspect::StreamLayout layout;
    inspect::Fault fault;
    inspect::readStream(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &layout, &fault);
    return layout.pages.empty() ? std::vector<inspect::BandInfo>() : layout.pages[0].bands;
}

// A gray page of toner, every line the same.
PageSetup grayPage(uint32_t height)
{
    PageSetup page;
    page.width = 200;
    page.height = height;
    page.format = PixelFormat::Gray;
    page.widthPoints = 595;
    page.heightPoints = 842;
    return page;
}

} // namespace

// Bands of 256 lines at Fast: a page whose input pauses, or that is cut, at a band's boundary,
// one line before or one after, sends exactly the bands its lines complete; a whole page's
// last band says so.
TEST(PushApi, BandsGoOutAsTheirLinesCompleteAroundABandBoundary)
{
    enum How { Paused, Cut, Whole };
    const struct {
        How how;
        uint32_t height, lines;
        size_t bands; // out after the pause, the cut, or the whole page
    } cases[] = {
        {Paused, 600, 255, 0}, {Paused, 600, 256, 1}, {Paused, 600, 257, 1}, {Cut, 600, 255, 0},   {Cut, 600, 256, 0},
        {Cut, 600, 257, 1},    {Whole, 255, 255, 1},  {Whole, 256, 256, 1},  {Whole, 257, 257, 2},
    };
    const std::vector<unsigned char> line(200, 100);
    for (const auto& c : cases) {
        const char* how = c.how == Paused ? "paused" : c.how == Cut ? "cut" : "whole";
        SCOPED_TRACE(std::string(how) + " after " + std::to_string(c.lines) + " of " + std::to_string(c.height) +
                     " lines");
        StringSink output;
        RecordedMessages messages;
        CancelToken cancel;
        Pipeline job(output, messages, cancel);
        ASSERT_TRUE(job.startJob(JobSettings()));
        ASSERT_TRUE(job.startPage(grayPage(c.height)));
        for (uint32_t y = 0; y < c.lines; ++y)
            ASSERT_TRUE(job.writeLine(line.data()));
        if (c.how == Paused)
            EXPECT_TRUE(job.idle());
        else
            EXPECT_EQ(job.endPage(), c.how == Whole);
        const std::vector<inspect::BandInfo> bands = firstPageBands(output.bytes);
        ASSERT_EQ(bands.size(), c.bands);
        for (size_t b = 0; b < bands.size(); ++b) {
            const bool last = c.how == Whole && b + 1 == bands.size();
            EXPECT_EQ((bands[b].flags & 2) != 0, last) << "band " << b + 1;
            EXPECT_EQ(bands[b].lines, b + 1 < bands.size() || c.how != Whole ? 256u : c.height - 256 * b)
                << "band " << b + 1;
        }
        if (c.how == Paused) {
            for (uint32_t y = c.lines; y < c.height; ++y)
                ASSERT_TRUE(job.writeLine(line.data()));
            EXPECT_TRUE(job.endPage());
            const std::vector<inspect::BandInfo> all = firstPageBands(output.bytes);
            ASSERT_EQ(all.size(), 3u);
            EXPECT_EQ(all[2].flags & 2, 2u);
            EXPECT_EQ(all[2].lines, 600u - 512u);
        }
        EXPECT_EQ(job.endJob(), c.how != Cut);
    }
}

// A front end that goes on after a refused page gets no page out of the job: it failed.
TEST(PushApi, NoPageIsTakenAfterARefusedPage)
{
    StringSink output;
    RecordedMessages messages;
    CancelToken cancel;
    Pipeline job(output, messages, cancel);
    ASSERT_TRUE(job.startJob(JobSettings()));
    PageSetup tooWide = grayPage(100);
    tooWide.width = 20000;
    EXPECT_FALSE(job.startPage(tooWide));
    EXPECT_FALSE(job.endPage());
    const std::vector<unsigned char> line(200, 100);
    EXPECT_FALSE(job.startPage(grayPage(100)));
    EXPECT_FALSE(job.writeLine(line.data()));
    EXPECT_FALSE(job.endPage());
    EXPECT_FALSE(job.endJob());

    inspect::StreamLayout layout;
    inspect::Fault fault;
    EXPECT_TRUE(inspect::readStream(reinterpret_cast<const unsigned char*>(output.bytes.data()), output.bytes.size(),
                                    &layout, &fault))
        << fault.what;
    EXPECT_TRUE(layout.pages.empty());
    EXPECT_TRUE(layout.cancelled);
    EXPECT_TRUE(layout.hasTrailer);
    EXPECT_EQ(std::count(messages.lines.begin(), messages.lines.end(), std::string("PAGE: 1 1")), 0);
}

namespace {

// Output that sets the job's cancel token (as CUPS's SIGTERM does) when, once armed, it is
// handed a write that begins with `at` ("" for the first write).
struct CancellingSink : StringSink {
    explicit CancellingSink(CancelToken& cancel) : token(cancel) {}
    bool write(const void* data, size_t length, const CancelToken& cancel) override
    {
        if (armed && std::string(static_cast<const char*>(data), length).compare(0, at.size(), at) == 0) {
            armed = false;
            token.cancel();
        }
        return StringSink::write(data, length, cancel);
    }
    CancelToken& token;
    bool armed = false;
    std::string at;
};

} // namespace

// A cancel that comes while the job ends is taken into account once: either the stream ends
// with the cancel command and the job failed, or it ends with the trailer alone and the job
// went through; never the one without the other.
TEST(PushApi, ACancelWhileTheJobEndsDecidesTheStreamAndTheAnswerAlike)
{
    const struct {
        const char* name;
        Duplex duplex;
        const char* at; // the write the cancel comes with; null: before endJob
        bool whole;
    } cases[] = {
        {"before the end", Duplex::None, nullptr, false},
        {"with the trailer", Duplex::None, "JIDG", true},
        {"with a held front side", Duplex::LongEdge, "", false},
    };
    const std::vector<unsigned char> line(200, 100);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CancelToken cancel;
        CancellingSink output(cancel);
        RecordedMessages messages;
        Pipeline job(output, messages, cancel);
        JobSettings settings;
        settings.duplex = c.duplex;
        ASSERT_TRUE(job.startJob(settings));
        ASSERT_TRUE(job.startPage(grayPage(300)));
        for (uint32_t y = 0; y < 300; ++y)
            ASSERT_TRUE(job.writeLine(line.data()));
        ASSERT_TRUE(job.endPage());
        if (c.at) {
            output.at = c.at;
            output.armed = true;
        } else {
            cancel.cancel();
        }
        EXPECT_EQ(job.endJob(), c.whole);
        EXPECT_TRUE(cancel.cancelled());

        inspect::StreamLayout layout;
        inspect::Fault fault;
        EXPECT_TRUE(inspect::readStream(reinterpret_cast<const unsigned char*>(output.bytes.data()),
                                        output.bytes.size(), &layout, &fault))
            << fault.what;
        EXPECT_EQ(layout.cancelled, !c.whole);
        EXPECT_TRUE(layout.hasTrailer);
    }
}
