// Planar page assembly: screen-set choice, band buffers on temporary files, halftoned lines.
#include "filter/PlanarFilter.h"
#include "halftone/Halftoner.h"
#include "tests/support/RasterFixture.h"
#include "util/CUPSDebug.h"
#include "util/RasterBandBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Drives the planar layer directly, as the printer-stream layer does: it sets the plane
// geometry, then starts the page.
class Planar : public PlanarFilter {
public:
    explicit Planar(const char* jobOptions)
    {
        setenv("PPD", (std::string(MOSAIC_TEST_DATA) + "/minimal.ppd").c_str(), 1);
        args = {"q", "1", "u", "t", "1", jobOptions};
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        initCUPSFilter(6, argv.data());
        CUPSFilter::run();
    }
    bool start(unsigned width, unsigned height, unsigned channels, int depth, int bandHeight, bool flip = false)
    {
        cupsPageHeader = mosaictest::pageHeader(width, height, channels);
        allocRasterBuffer();
        memset(rasterBuffer, 0, rasterByteCount);
        planeDepth = depth;
        planeLineBits = (int32_t)((depth * width + 127) / 128 * 128);
        planeBytesPerLine = planeLineBits / 8;
        ditherBandHeight = bandHeight;
        flipped = flip;
        return startPage(0);
    }
    bool line(unsigned y, unsigned char value)
    {
        currentLine = y;
        memset(rasterBuffer, value, rasterByteCount);
        return sendRaster();
    }
    bool end()
    {
        bool r = endPage(0);
        deallocRasterBuffer();
        return r;
    }
    uint32_t screened() const { return screenedLines; }
    // The halftoner the next page keeps instead of loading its own.
    void useHalftoner(CHalftoner* h) { halftoner = h; }
    CHalftoner* halftonerInUse() const { return halftoner; }
    using PlanarFilter::bandWritten;
    std::string screenSet() const { return halftoner ? halftoner->screenSetName : ""; }
    CRasterBandBuffer* plane(int i) const { return rasterBands[i]; }
    uint32_t channels() const { return bytesPerPixel; }

    using PlanarFilter::currentLine;
    using PlanarFilter::rasterBuffer;
    using PlanarFilter::rasterByteCount;
    using PlanarFilter::rasterPixelCount;

    std::vector<std::string> args;
    std::vector<char*> argv;
};

// Points the CUPS temporary files at a folder of the test.
struct TempFiles {
    TempFiles() { setenv("TMPDIR", dir.path.c_str(), 1); }
    ~TempFiles() { unsetenv("TMPDIR"); }
    mosaictest::TempDir dir;
};

} // namespace

TEST(PlanarFilter, ScreenSetFromOptionsAndChannelCount)
{
    struct Case {
        const char* options;
        unsigned channels;
        const char* set;
    } cases[] = {
        {"Gradiation=Standard MediaType=Bond", 4, "StandardBondColor"},
        {"", 4, "FastPlainRecycledColor"},
        {"", 1, "FastPlainRecycledMono"},
        {"gradiation=Fine mediatype=Thick", 1, "FineThickMono"},
    };
    for (const Case& c : cases) {
        TempFiles tmp;
        Planar p(c.options);
        ASSERT_TRUE(p.start(40, 3, c.channels, 1, 256)) << c.options;
        EXPECT_EQ(p.screenSet(), c.set);
        for (unsigned i = 0; i < 4; ++i)
            EXPECT_EQ(p.plane((int)i) != nullptr, i < c.channels) << c.options << " plane " << i;
        EXPECT_EQ(tmp.dir.entries().size(), c.channels);
        EXPECT_TRUE(p.end());
        EXPECT_TRUE(tmp.dir.entries().empty()) << "temporary files left after endPage";
        EXPECT_EQ(p.channels(), 0u);
    }
}

TEST(PlanarFilter, ThreeChannelsAreRefusedAndCleanedUp)
{
    mosaictest::TempDir logDir; // before TMPDIR points into the test's folder
    TempFiles tmp;
    std::string marker = logDir.file("m"), log = logDir.file("log");
    fclose(fopen(marker.c_str(), "w"));
    CPSDebugSetPathsForTesting(marker.c_str(), log.c_str());
    DebugStart();

    // A header of three 8-bit channels: the raster loop refuses it, the planar layer too.
    cups_page_header2_t h = mosaictest::pageHeader(10, 2, 4);
    h.cupsBitsPerPixel = 24;
    h.cupsBytesPerLine = 30;
    struct Three : Planar {
        using Planar::Planar;
        bool startThree(const cups_page_header2_t& header)
        {
            cupsPageHeader = header;
            planeBytesPerLine = 16;
            return startPage(0);
        }
    } three("");
    EXPECT_FALSE(three.startThree(h));
    std::vector<std::string> files = tmp.dir.entries();
    EXPECT_EQ(files.size(), 3u) << ::testing::PrintToString(files);
    three.endPage(0);
    EXPECT_TRUE(tmp.dir.entries().empty());

    DebugEnd();
    CPSDebugSetPathsForTesting("/tmp/gdidebug", "/tmp/CUPSDebug.log");
    EXPECT_NE(mosaictest::readFile(log).find("ASSERT: PlanarFilter startJob: Color option missing"),
              std::string::npos);
}

TEST(PlanarFilter, UnknownPaperMakesEveryLineFail)
{
    TempFiles tmp;
    Planar p("MediaType=Papyrus");
    ASSERT_TRUE(p.start(16, 2, 4, 1, 256));
    EXPECT_FALSE(p.line(0, 0x80));
    EXPECT_FALSE(p.line(1, 0x80));
    EXPECT_EQ(p.plane(0)->band(0), nullptr) << "no line may be approved";
    p.end();
}

TEST(PlanarFilter, FineLineFillsItsBytesAndLeavesTheRestZero)
{
    TempFiles tmp;
    Planar p("Gradiation=Fine");
    ASSERT_TRUE(p.start(601, 2, 4, 4, 64));
    ASSERT_TRUE(p.line(0, 0xff));
    ASSERT_TRUE(p.line(1, 0xff));
    for (int plane = 0; plane < 4; ++plane) {
        const uint8_t* band = p.plane(plane)->band(0);
        ASSERT_NE(band, nullptr);
        const int bytesPerLine = p.plane(plane)->bytesPerLine;
        ASSERT_EQ(bytesPerLine, 304); // 601 * 4 bits rounded up to 128 bits
        for (int y = 0; y < 2; ++y) {
            const uint8_t* line = band + y * bytesPerLine;
            // Full toner screens to 15 everywhere: 601 pixels plus the padding pixel.
            for (int x = 0; x < 301; ++x)
                ASSERT_EQ(line[x], 0xff) << "plane " << plane << " byte " << x;
            for (int x = 301; x < bytesPerLine; ++x)
                ASSERT_EQ(line[x], 0) << "plane " << plane << " byte " << x;
        }
    }
    p.end();
}

TEST(PlanarFilter, FlippedPageCompletesItsLastBandFirst)
{
    TempFiles tmp;
    Planar p("");
    ASSERT_TRUE(p.start(32, 600, 1, 1, 64, true));
    // Lines are approved as their batches are screened, in page order.
    CRasterBandBuffer* k = p.plane(0);
    unsigned y = 0;
    for (; p.screened() < 24; ++y) {
        ASSERT_LT(y, 599u) << "lines are screened before the page ends";
        ASSERT_TRUE(p.line(y, 0));
        EXPECT_EQ(k->band(9) != nullptr, p.screened() >= 24); // rows 576 to 599
    }
    EXPECT_LT(p.screened(), 600u - 512u) << "the test needs band 8 still open";
    EXPECT_EQ(k->band(8), nullptr);
    for (; y < 600; ++y)
        ASSERT_TRUE(p.line(y, 0));
    EXPECT_EQ(p.screened(), 600u);
    for (int b = 0; b < 10; ++b)
        EXPECT_NE(k->band(b), nullptr) << b;
    p.end();
}

namespace {

// Lines whose channels are white in turn: some rows lack one channel, some all of them.
void fillLine(unsigned char* line, uint32_t bytes, unsigned y)
{
    for (uint32_t i = 0; i < bytes; ++i)
        line[i] = (unsigned char)(y * 7 + i * 13);
    for (uint32_t i = 0; i < bytes; ++i) {
        const bool allWhite = y % 5 == 0;
        const bool channelWhite = y % 3 == 0 && i % 4 == (y / 3) % 4;
        if (allWhite || channelWhite)
            line[i] = 0;
    }
}

// Sends `height` lines made by fillLine and compares every plane line with what `reference`
// makes of the same line on its own.
void expectScreenedLikeReference(Planar& p, unsigned height, const CHalftoner& reference)
{
    std::vector<std::vector<unsigned char>> lines;
    for (unsigned y = 0; y < height; ++y) {
        p.currentLine = y;
        fillLine(p.rasterBuffer, p.rasterByteCount, y);
        lines.emplace_back(p.rasterBuffer, p.rasterBuffer + p.rasterByteCount);
        ASSERT_TRUE(p.sendRaster());
    }
    EXPECT_EQ(p.screened(), height);
    const int32_t bytes = p.plane(0)->bytesPerLine;
    std::vector<unsigned char> expected(4 * (size_t)bytes);
    for (unsigned y = 0; y < height; ++y) {
        std::fill(expected.begin(), expected.end(), 0);
        unsigned char* planes[4] = {&expected[0], &expected[bytes], &expected[2 * (size_t)bytes],
                                    &expected[3 * (size_t)bytes]};
        ASSERT_TRUE(reference.halftoneChunkyScanlineToPlanar(lines[y].data(), (int32_t)p.rasterPixelCount,
                                                             (int32_t)y, planes, 4));
        for (int plane = 0; plane < 4; ++plane)
            ASSERT_EQ(memcmp(p.plane(plane)->rasterLine((int32_t)y), planes[plane], (size_t)bytes), 0)
                << "line " << y << " plane " << plane;
    }
}

// A 1-bit screen of 8 x 2 cells whose cells switch on at levels 1 to 241; with `inkOnWhite`
// one cell puts toner on white paper (level 0).
std::vector<unsigned char> smallScreen(bool inkOnWhite)
{
    std::string header = "1 8 2 8 1";
    std::vector<unsigned char> file(header.begin(), header.end());
    file.push_back(0);
    for (int cell = 0; cell < 16; ++cell) {
        const int on = inkOnWhite && cell == 11 ? 0 : 1 + cell * 16;
        for (int byte = 0; byte < 32; ++byte) {
            unsigned char b = 0;
            for (int bit = 0; bit < 8; ++bit)
                if (byte * 8 + bit >= on)
                    b |= (unsigned char)(0x80 >> bit);
            file.push_back(b);
        }
    }
    return file;
}

} // namespace

TEST(PlanarFilter, LinesAreScreenedAtTheLatestWhenThePageEnds)
{
    // Whatever the batching, the page's last line leaves every line screened and approved,
    // and screening a page in pieces gives the bytes of screening it line by line.
    for (unsigned height : {1u, 63u, 64u, 65u, 200u}) {
        SCOPED_TRACE(height);
        TempFiles tmp;
        Planar p("Gradiation=Standard");
        ASSERT_TRUE(p.start(50, height, 4, 2, 128));
        expectScreenedLikeReference(p, height, CHalftoner("StandardPlainRecycledColor"));
        p.end();
    }
}

TEST(PlanarFilter, WhiteIsLeftUnscreenedOnlyWhereTheScreenLeavesItBlank)
{
    for (const char* set : {"FastPlainColor", "StandardPlainColor", "FinePlainColor"}) {
        CHalftoner h(set);
        for (int32_t plane = 0; plane < 4; ++plane)
            EXPECT_TRUE(h.whiteStaysBlank(4, plane)) << set << " plane " << plane;
    }
    CHalftoner mono("FinePlainMono");
    EXPECT_TRUE(mono.whiteStaysBlank(1, 0));
    EXPECT_FALSE(mono.whiteStaysBlank(1, 1));
    EXPECT_FALSE(CHalftoner("FastPapyrusColor").whiteStaysBlank(4, 0)) << "no screen, no shortcut";

    // A cyan screen that inks white paper: white cyan must still be screened.
    for (bool inkOnWhite : {false, true}) {
        SCOPED_TRACE(inkOnWhite);
        const std::vector<unsigned char> file = smallScreen(inkOnWhite);
        auto withScreen = [&file](CHalftoner& h) {
            delete h.screens[0];
            h.screens[0] = new CHalftoneScreen(file.data(), (int32_t)file.size());
        };
        CHalftoner reference("FastPlainRecycledColor");
        withScreen(reference);
        EXPECT_EQ(reference.whiteStaysBlank(4, 0), !inkOnWhite);

        TempFiles tmp;
        Planar p("");
        p.useHalftoner(new CHalftoner("FastPlainRecycledColor"));
        withScreen(*p.halftonerInUse());
        ASSERT_TRUE(p.start(45, 140, 4, 1, 64));
        expectScreenedLikeReference(p, 140, reference);
        p.end();
    }
}

TEST(PlanarFilter, BandsWithoutTonerAreKnownInBothOrders)
{
    // Cyan on lines 0-9 and black on line 100 of a 300-line page in bands of 64: the bands
    // they land in are written, every other band of every plane is not, and is zero.
    for (bool flip : {false, true}) {
        SCOPED_TRACE(flip);
        TempFiles tmp;
        Planar p("");
        ASSERT_TRUE(p.start(32, 300, 4, 1, 64, flip));
        for (unsigned y = 0; y < 300; ++y) {
            p.currentLine = y;
            memset(p.rasterBuffer, 0, p.rasterByteCount);
            for (uint32_t x = 0; x < p.rasterPixelCount; ++x) {
                if (y < 10)
                    p.rasterBuffer[4 * x] = 200;
                if (y == 100)
                    p.rasterBuffer[4 * x + 3] = 255;
            }
            ASSERT_TRUE(p.sendRaster());
        }
        const int32_t cyanBand = flip ? 4 : 0;   // rows 290-299 when stored bottom-up
        const int32_t blackBand = flip ? 3 : 1;  // row 199 when stored bottom-up
        for (int32_t plane = 0; plane < 4; ++plane)
            for (int32_t band = 0; band < 5; ++band) {
                const bool written = (plane == 0 && band == cyanBand) || (plane == 3 && band == blackBand);
                EXPECT_EQ(p.bandWritten(plane, band), written) << "plane " << plane << " band " << band;
                if (written)
                    continue;
                const CRasterBandBuffer* b = p.plane(plane);
                const uint8_t* bytes = p.plane(plane)->band(band);
                ASSERT_NE(bytes, nullptr);
                const size_t n = (size_t)b->bandHeightForIndex(band) * (size_t)b->bytesPerLine;
                EXPECT_EQ(std::count(bytes, bytes + n, 0), (long)n) << "plane " << plane << " band " << band;
            }
        p.end();
    }
}
