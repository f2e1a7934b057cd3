// A second front end, in this process: jobs read from CUPS raster by the test itself and
// pushed line by line through the pipeline, each with its own cancel token and sinks, two at
// once. Their streams must be the filter binary's, byte for byte (the job header's time
// stamp aside).
#include "filter/RasterFilter.h"
#include "pipeline/Pipeline.h"
#include "tests/support/RasterFixture.h"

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

struct StringSink : OutputSink {
    bool write(const void* data, size_t length, const CancelToken&) override
    {
        bytes.append(static_cast<const char*>(data), length);
        return true;
    }
    std::string bytes;
};

struct RecordedMessages : MessageSink {
    void message(MessageLevel level, const char* text) override
    {
        std::lock_guard<std::mutex> guard(lock);
        lines.push_back(std::string(level == MessageLevel::Error ? "ERROR: " : "") + text);
    }
    void pagePrinted(unsigned page, unsigned copies) override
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
            good = job.startPage(RasterFilter::pageSetup(header));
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
    duplexFine.tonerFactor = 0.5f;
    duplexFine.mediaType = 4; // Letterhead: an odd page count gets a blank back side
    JobSettings grayStandard;
    grayStandard.quality = Quality::Standard;
    grayStandard.grayInBlack = false;
    Case cases[] = {
        {"Gradiation=Fine Duplex=DuplexNoTumble TonerSave=Save MediaType=Letterhead", duplexFine,
         {pattern(301, 200, 4, 1), pattern(301, 200, 4, 2), pattern(301, 150, 4, 3)}},
        {"Gradiation=Standard GrayReproduction=CMY+K", grayStandard,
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
        mosaictest::FilterRun filter =
            mosaictest::runFilter(MOSAIC_FILTER_BIN, {"7", "user", "Job title", "1", cases[i].options, paths[i]}, {kPPDEnv});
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
    mosaictest::FilterRun filter = mosaictest::runFilter(MOSAIC_FILTER_BIN, {"7", "user", "", "1", "", path}, {kPPDEnv});
    ASSERT_EQ(filter.status, 0) << filter.err;
    EXPECT_TRUE(withoutTimeStamp(untouched.output.bytes) == withoutTimeStamp(filter.out));
}
