// A job's preview against the pages it printed: the document's first page, drawn from the copy
// of the stream on its way to the printer, also where a two-sided job sends the back side
// first; none where the first page did not go whole.
#include "app/JobPreview.h"
#include "pipeline/Pipeline.h"
#include "tests/driver/DriverSupport.h"
#include "tests/support/RasterFixture.h"
#include "tests/support/StringOutput.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// 2 x 2.83 inches at 600 dpi.
constexpr unsigned kWidth = 1200, kHeight = 1700;

// Where a page has black toner: its top half, its bottom half.
enum class Ink { Top, Bottom };

struct PreviewMessages : MessageSink {
    explicit PreviewMessages(JobPreview& preview) : preview(preview) {}
    void message(MessageLevel, const char*) override {}
    void pagePrinted(unsigned page, unsigned, const TonerUse&) override { preview.pagePrinted(page); }
    JobPreview& preview;
};

// Prints the pages through the pipeline into `preview`; with cancelLine set, the job is
// cancelled at that line of the first page.
void print(const JobSettings& settings, const std::vector<Ink>& pages, JobPreview* preview, unsigned cancelLine = 0)
{
    PreviewMessages messages(*preview);
    CancelToken cancel;
    Pipeline job(*preview, messages, cancel);
    ASSERT_TRUE(job.startJob(settings));
    for (const Ink ink : pages) {
        PageSetup page;
        page.width = kWidth;
        page.height = kHeight;
        page.format = PixelFormat::Cmyk;
        page.widthPoints = 144;
        page.heightPoints = 204;
        ASSERT_TRUE(job.startPage(page));
        for (unsigned y = 0; y < kHeight; ++y) {
            if (cancelLine && y == cancelLine)
                cancel.cancel();
            unsigned char* line = job.lineBuffer();
            memset(line, 0, kWidth * 4);
            if ((ink == Ink::Top) == (y < kHeight / 2))
                for (unsigned x = 0; x < kWidth; ++x)
                    line[x * 4 + 3] = 255;
            if (!job.writeLine(line))
                break;
        }
        if (!job.endPage())
            break;
    }
    job.endJob();
}

} // namespace

TEST(JobPreview, ShowsTheDocumentsFirstPageAsItWasSent)
{
    struct Case {
        const char* name;
        Duplex duplex;
        std::vector<Ink> pages;
    } cases[] = {
        {"one-sided", Duplex::None, {Ink::Top, Ink::Bottom}},
        // The back side, page 2, leaves before its front side.
        {"two-sided", Duplex::LongEdge, {Ink::Top, Ink::Bottom, Ink::Bottom}},
        {"two-sided, one page", Duplex::LongEdge, {Ink::Top}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mosaictest::TempDir dir;
        mosaictest::StringOutput device;
        JobPreview preview(device);
        JobSettings settings;
        settings.duplex = c.duplex;
        print(settings, c.pages, &preview);
        const std::string path = dir.file("job.png");
        std::string error;
        ASSERT_TRUE(preview.draw(path, &error)) << error;
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"job.png"}) << "nothing else is left behind";
        drivertest::Png png;
        ASSERT_TRUE(drivertest::readPng(path, &png));
        // Shrunk by a whole factor to at most 600 pixels a side: 1700 lines by 3.
        EXPECT_EQ(png.height, (kHeight + 2) / 3);
        EXPECT_LE(png.width, JobPreview::kPixels);
        EXPECT_GE(png.width, kWidth / 3);
        const unsigned quarter = png.height / 4;
        EXPECT_GT(png.darkness(0, quarter / 2, kWidth / 3, quarter), 0.95) << "the top half is black";
        EXPECT_LT(png.darkness(0, png.height - quarter - quarter / 2, kWidth / 3, quarter), 0.01)
            << "the bottom half is paper";
    }
}

TEST(JobPreview, NoneWhenTheFirstPageDidNotGoWhole)
{
    mosaictest::TempDir dir;
    std::string error;
    {
        mosaictest::StringOutput device;
        JobPreview preview(device);
        print(JobSettings{}, {Ink::Top, Ink::Top}, &preview, kHeight / 2);
        EXPECT_FALSE(preview.draw(dir.file("cancelled.png"), &error));
        EXPECT_NE(error.find("did not print whole"), std::string::npos) << error;
    }
    {
        // Bytes beyond what a preview copies, before the first page ends: the device still gets
        // every byte.
        mosaictest::StringOutput device;
        JobPreview preview(device);
        const std::string bulk(JobPreview::kMaxCopy, '\0');
        CancelToken cancel;
        ASSERT_TRUE(preview.write(bulk.data(), bulk.size(), cancel));
        print(JobSettings{}, {Ink::Top}, &preview);
        EXPECT_GT(device.bytes.size(), bulk.size());
        EXPECT_EQ(device.bytes.compare(0, bulk.size(), bulk), 0);
        EXPECT_FALSE(preview.draw(dir.file("large.png"), &error));
        EXPECT_NE(error.find("larger"), std::string::npos) << error;
    }
    EXPECT_TRUE(dir.entries().empty());
}
