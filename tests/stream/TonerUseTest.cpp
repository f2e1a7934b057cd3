// The toner each page took, as the pipeline reports it, against the printer stream itself:
// the stream decoded with JBIG-KIT and every pixel's level summed must give the same figure,
// and a solid rectangle must give its own area.
#include "pipeline/Pipeline.h"
#include "tests/stream/StreamJobs.h"
#include "tests/support/StringOutput.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using StringSink = mosaictest::StringOutput;

struct PagesSeen : MessageSink {
    void message(MessageLevel, const char*) override {}
    void pagePrinted(unsigned page, unsigned copies, const TonerUse& toner) override
    {
        pages.push_back(page);
        this->copies.push_back(copies);
        toners.push_back(toner);
    }
    std::vector<unsigned> pages, copies;
    std::vector<TonerUse> toners;
};

// 2 x 2.83 inches at 600 dpi.
constexpr unsigned kWidth = 1200, kHeight = 1700, kWidthPoints = 144, kHeightPoints = 204;
constexpr double kPointMm = 25.4 / 72;
const double kPaper = kWidthPoints * kPointMm * kHeightPoints * kPointMm;

// A CMYK page of paper with one channel solid in the rectangle [x0, x1) x [y0, y1).
struct Solid {
    int channel; // 0 C, 1 M, 2 Y, 3 K
    unsigned x0, y0, x1, y1;
    double share() const { return (double)(x1 - x0) * (y1 - y0) / ((double)kWidth * kHeight); }
};

struct PrintedJob {
    std::string stream;
    PagesSeen seen;
    TonerUse job;
};

void printPages(const JobSettings& settings, const std::vector<Solid>& solids, PrintedJob* run)
{
    StringSink output;
    CancelToken cancel;
    Pipeline job(output, run->seen, cancel);
    ASSERT_TRUE(job.startJob(settings));
    for (const Solid& solid : solids) {
        PageSetup page;
        page.width = kWidth;
        page.height = kHeight;
        page.format = PixelFormat::Cmyk;
        page.widthPoints = kWidthPoints;
        page.heightPoints = kHeightPoints;
        ASSERT_TRUE(job.startPage(page));
        for (unsigned y = 0; y < kHeight; ++y) {
            unsigned char* line = job.lineBuffer();
            memset(line, 0, kWidth * 4);
            if (y >= solid.y0 && y < solid.y1)
                for (unsigned x = solid.x0; x < solid.x1; ++x)
                    line[x * 4 + solid.channel] = 255;
            ASSERT_TRUE(job.writeLine(line));
        }
        ASSERT_TRUE(job.endPage());
    }
    ASSERT_TRUE(job.endJob());
    run->stream = output.bytes;
    run->job = job.tonerUsed();
}

// Stream slot (K Y M C) of each toner.
int slotOf(int toner)
{
    static const int kSlots[kTonerCount] = {inspect::kPlaneC, inspect::kPlaneM, inspect::kPlaneY, inspect::kPlaneK};
    return kSlots[toner];
}

} // namespace

TEST(TonerUse, EachPageIsTheLevelsItsStreamCarriesAndASolidIsItsArea)
{
    const std::vector<Solid> solids = {
        {1, 200, 300, 1000, 1100}, // magenta, 800 x 800
        {3, 0, 0, kWidth, 1000},   // black, full width, across band boundaries
        {0, 1, 255, 1199, 257},    // cyan, two lines either side of a band boundary
    };
    struct Case {
        Quality quality;
        TonerSave save;
    } cases[] = {
        {Quality::Fast, TonerSave::None},   {Quality::Standard, TonerSave::None},  {Quality::Fine, TonerSave::None},
        {Quality::Fast, TonerSave::Strong}, {Quality::Standard, TonerSave::Light}, {Quality::Fine, TonerSave::Strong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(qualityInfo(c.quality).name) + " save " + std::to_string((int)c.save));
        JobSettings settings;
        settings.quality = c.quality;
        settings.toner = c.save;
        PrintedJob run;
        printPages(settings, solids, &run);
        inspect::StreamLayout layout;
        inspect::Fault fault;
        ASSERT_TRUE(inspect::readStream((const unsigned char*)run.stream.data(), run.stream.size(), &layout, &fault))
            << fault.what;
        ASSERT_EQ(layout.pages.size(), solids.size());
        ASSERT_EQ(run.seen.toners.size(), solids.size());

        TonerUse sum;
        for (size_t p = 0; p < solids.size(); ++p) {
            const TonerUse& page = run.seen.toners[p];
            const streamtest::DecodedPage decoded =
                streamtest::decodePage(run.stream, layout.pages[p], (unsigned)qualityInfo(c.quality).depth);
            for (int t = 0; t < kTonerCount; ++t) {
                const double levels = (double)decoded.toner(slotOf(t), 0, decoded.pixelsPerLine());
                const double fromStream = levels / ((1u << decoded.depth) - 1) / ((double)kWidth * kHeight);
                EXPECT_NEAR(page.coverage((Toner)t), fromStream, 1e-12) << "page " << p << " toner " << t;
            }
            // Unsaved, a solid is full toner over its area. Saved, the screen lays down less
            // than the share of the tint, as its tone curve says: the rectangle's own mean.
            const Solid& solid = solids[p];
            const int slot = slotOf(solid.channel);
            const double mean =
                c.save == TonerSave::None ? 1.0 : decoded.coverage(slot, solid.x0, solid.y0, solid.x1, solid.y1);
            EXPECT_LT(mean, c.save == TonerSave::None ? 1.01 : tonerShare(c.save));
            EXPECT_NEAR(page.coverage((Toner)solid.channel), solid.share() * mean, 0.01) << "page " << p;
            EXPECT_DOUBLE_EQ(page.paperArea, kPaper);
            sum.add(page);
        }
        for (int t = 0; t < kTonerCount; ++t)
            EXPECT_DOUBLE_EQ(run.job.covered[t], sum.covered[t]);
        EXPECT_EQ(run.job.pages, solids.size());
    }
}

TEST(TonerUse, AHeldFrontSideKeepsItsOwnFigureAndCopiesMultiplyTheJob)
{
    const std::vector<Solid> solids = {
        {1, 0, 0, kWidth, 850},  // front: magenta, half the page
        {2, 0, 0, kWidth, 425},  // back: yellow, a quarter
        {3, 0, 0, kWidth, 1700}, // last front: black, all of it, sent alone
    };
    JobSettings settings;
    settings.duplex = Duplex::LongEdge;
    settings.copies = 3;
    PrintedJob run;
    printPages(settings, solids, &run);
    // The front side goes out after its back side: 2, 1, then 3.
    ASSERT_EQ(run.seen.pages, (std::vector<unsigned>{2, 1, 3}));
    TonerUse sum;
    for (size_t i = 0; i < run.seen.pages.size(); ++i) {
        const unsigned page = run.seen.pages[i] - 1;
        ASSERT_LT(page, solids.size());
        const Solid& solid = solids[page];
        EXPECT_NEAR(run.seen.toners[i].coverage((Toner)solid.channel), solid.share(), 0.01) << "page " << page + 1;
        EXPECT_EQ(run.seen.copies[i], 3u);
        sum.add(run.seen.toners[i], 3);
    }
    for (int t = 0; t < kTonerCount; ++t)
        EXPECT_DOUBLE_EQ(run.job.covered[t], sum.covered[t]);
    EXPECT_EQ(run.job.pages, 9u);
}
