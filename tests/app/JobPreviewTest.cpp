// A job's preview against the pages it printed: the document's first page as the inspector
// draws it from the stream, also where a two-sided job sends the back side first; none where
// the first page did not go whole.
#include "app/JobPreview.h"
#include "pipeline/Pipeline.h"
#include "tests/driver/DriverSupport.h"
#include "tests/support/RasterFixture.h"
#include "tests/support/StringOutput.h"
#include "tools/inspect/PageRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// 2 x 2.83 inches at 600 dpi.
constexpr unsigned kWidth = 1200, kHeight = 1700;

// Where a page has toner: black over its top half, black over its bottom half, and cyan in a
// band across the middle over black at its left.
enum class Ink { Top, Bottom, Mixed };

struct PreviewMessages : MessageSink {
    explicit PreviewMessages(JobPreview& preview) : preview(preview) {}
    void message(MessageLevel, const char*) override {}
    void pagePrinted(unsigned page, unsigned, const TonerUse&) override { preview.pagePrinted(page); }
    JobPreview& preview;
};

// Prints the pages through the pipeline, the first shown to `preview`, into `stream`; with
// cancelLine set, the job is cancelled at that line of the first page.
void print(const JobSettings& settings, const std::vector<Ink>& pages, JobPreview* preview, std::string* stream,
           unsigned cancelLine = 0)
{
    PreviewMessages messages(*preview);
    CancelToken cancel;
    mosaictest::StringOutput output;
    Pipeline job(output, messages, cancel);
    job.viewFirstPage(*preview);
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
            for (unsigned x = 0; x < kWidth; ++x) {
                if (ink == Ink::Mixed) {
                    line[x * 4 + 0] = y > 600 && y < 1100 ? 255 : 0;
                    line[x * 4 + 3] = x < 400 ? 128 : 0;
                } else if ((ink == Ink::Top) == (y < kHeight / 2)) {
                    line[x * 4 + 3] = 255;
                }
            }
            if (!job.writeLine(line))
                break;
        }
        if (!job.endPage())
            break;
    }
    job.endJob();
    *stream = output.bytes;
}

// The stream's page `index` as the inspector draws it, shrunk by `shrink`.
drivertest::Png inspected(const std::string& stream, size_t index, unsigned shrink, const std::string& prefix)
{
    drivertest::Png png;
    inspect::StreamLayout layout;
    inspect::Fault fault;
    const unsigned char* data = reinterpret_cast<const unsigned char*>(stream.data());
    EXPECT_TRUE(inspect::readStream(data, stream.size(), &layout, &fault)) << fault.what;
    inspect::RenderOptions options;
    options.shrink = shrink;
    std::vector<std::string> written;
    EXPECT_TRUE(index < layout.pages.size() &&
                inspect::renderPage(data, layout, index, prefix, options, &written, &fault))
        << fault.what;
    EXPECT_TRUE(!written.empty() && drivertest::readPng(written[0], &png));
    return png;
}

} // namespace

TEST(JobPreview, IsTheDocumentsFirstPageAsTheInspectorDrawsIt)
{
    struct Case {
        const char* name;
        Quality quality;
        Duplex duplex;
        std::vector<Ink> pages;
        size_t streamPage; // where the stream carries page 1
    } cases[] = {
        {"one-sided", Quality::Standard, Duplex::None, {Ink::Top, Ink::Bottom}, 0},
        // The back side, page 2, leaves before its front side.
        {"two-sided", Quality::Fast, Duplex::LongEdge, {Ink::Top, Ink::Bottom, Ink::Bottom}, 1},
        {"two-sided, one page", Quality::Fine, Duplex::LongEdge, {Ink::Top}, 0},
        {"cyan over black, 1 bit", Quality::Fast, Duplex::None, {Ink::Mixed}, 0},
        {"cyan over black, 4 bits", Quality::Fine, Duplex::None, {Ink::Mixed}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mosaictest::TempDir dir;
        JobPreview preview;
        JobSettings settings;
        settings.quality = c.quality;
        settings.duplex = c.duplex;
        std::string stream;
        print(settings, c.pages, &preview, &stream);
        const std::string path = dir.file("job.png");
        std::string error;
        ASSERT_TRUE(preview.draw(path, &error)) << error;
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"job.png"}) << "nothing else is left behind";
        drivertest::Png png;
        ASSERT_TRUE(drivertest::readPng(path, &png));
        // Shrunk by a multiple of 8 to at most 600 pixels a side: 1700 lines by 8.
        EXPECT_EQ(png.height, (kHeight + 7) / 8);
        EXPECT_EQ(png.width, kWidth / 8);

        // Box for box what the printer got: the inspector's drawing of the stream's page, whose
        // pixels mix the toners one by one before they are averaged.
        const drivertest::Png truth = inspected(stream, c.streamPage, 8, dir.file("inspected"));
        ASSERT_EQ(truth.height, png.height);
        ASSERT_GE(truth.width, png.width); // the plane's padding, past the paper
        double worst = 0, total = 0;
        for (unsigned y = 0; y < png.height; ++y)
            for (unsigned x = 0; x < png.width * 3; ++x) {
                const double difference = std::abs((int)png.pixels[(size_t)y * png.width * 3 + x] -
                                                   (int)truth.pixels[(size_t)y * truth.width * 3 + x]);
                worst = std::max(worst, difference);
                total += difference;
            }
        EXPECT_LT(total / (png.height * png.width * 3.0), 1.0) << "mean difference in levels of 255";
        EXPECT_LE(worst, 16) << "in levels of 255";
    }
}

TEST(JobPreview, NoneWhenTheFirstPageDidNotGoWhole)
{
    mosaictest::TempDir dir;
    JobPreview preview;
    std::string stream, error;
    print(JobSettings{}, {Ink::Top, Ink::Top}, &preview, &stream, kHeight / 2);
    EXPECT_FALSE(preview.draw(dir.file("cancelled.png"), &error));
    EXPECT_NE(error.find("did not print whole"), std::string::npos) << error;
    EXPECT_TRUE(dir.entries().empty());
}
