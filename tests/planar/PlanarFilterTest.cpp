// Planar page assembly: the screens a page's depth and channels choose, band buffers on
// temporary files, halftoned lines in page order, and bands that no toner reached.
#include "planar/PlanarFilter.h"
#include "halftone/Halftoner.h"
#include "tests/support/RasterFixture.h"
#include "tests/util/BackingFile.h"
#include "util/JobContext.h"
#include "util/WorkerPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Keeps every message the job gives its front end.
struct RecordedMessages : MessageSink {
    void message(MessageLevel level, const char* text) override { messages.emplace_back(level, text); }
    void pagePrinted(unsigned, unsigned, const TonerUse&) override {}
    std::vector<std::string> at(MessageLevel level) const
    {
        std::vector<std::string> out;
        for (const auto& m : messages)
            if (m.first == level)
                out.push_back(m.second);
        return out;
    }
    std::vector<std::pair<MessageLevel, std::string>> messages;
};

// The channels with toner on a line, as the pipeline tells the planar layer: bit c for
// channel c of a CMYK line, every bit for a gray line with toner.
unsigned inkOf(const std::vector<unsigned char>& line, uint32_t channels)
{
    unsigned ink = 0;
    for (size_t i = 0; i < line.size(); ++i)
        if (line[i])
            ink |= channels == 4 ? 1u << (i % 4) : 0xFu;
    return ink;
}

// Drives the planar layer directly, as the pipeline does: a geometry, then the page's
// converted lines; reads the planes as the stream writer does, through the band source.
struct Planar {
    Planar() { workers.start(4); }
    bool start(unsigned width, unsigned height, uint32_t channels, int32_t depth, int32_t bandHeight, bool flip = false)
    {
        PlaneGeometry& g = geometry;
        g.lines = height;
        g.channels = channels;
        g.linePixels = (width + 1) & ~1u;
        g.depth = depth;
        g.bytesPerLine = (int32_t)((depth * width + 127) / 128 * 128 / 8);
        g.bandHeight = bandHeight;
        g.flipped = flip;
        line.assign((size_t)g.linePixels * channels, 0);
        return filter.startPage(g, 0);
    }
    // Sends `line` with the ink it really has.
    bool send() { return filter.addLine(line.data(), inkOf(line, geometry.channels)); }
    bool send(unsigned char value)
    {
        std::fill(line.begin(), line.end(), value);
        return send();
    }
    uint32_t pixels() const { return geometry.linePixels; }
    uint32_t screened() const { return filter.screenedLines(); }
    // Page line y of plane p, where its band holds it; null while the band is not complete.
    const uint8_t* planeLine(int p, uint32_t y) const
    {
        const uint32_t row = geometry.flipped ? geometry.lines - 1 - y : y;
        const uint32_t height = (uint32_t)geometry.bandHeight;
        const uint8_t* band = filter.band((int32_t)(row / height)).bytes[p];
        return band ? band + (size_t)(row % height) * (size_t)filter.planeLineBytes() : nullptr;
    }

    RecordedMessages messages;
    JobLog log{messages};
    WorkerPool workers; // outlives the filter, whose screening it runs
    PlanarFilter filter{workers, log};
    PlaneGeometry geometry;
    std::vector<unsigned char> line;
};

// Points the CUPS temporary files at a folder of the test.
struct TempFiles {
    TempFiles() { setenv("TMPDIR", dir.path.c_str(), 1); }
    ~TempFiles() { unsetenv("TMPDIR"); }
    mosaictest::TempDir dir;
};

// Lines whose channels are white in turn: some rows lack one channel, some all of them.
void fillLine(std::vector<unsigned char>& line, unsigned y)
{
    for (size_t i = 0; i < line.size(); ++i)
        line[i] = (unsigned char)(y * 7 + i * 13);
    for (size_t i = 0; i < line.size(); ++i) {
        const bool allWhite = y % 5 == 0;
        const bool channelWhite = y % 3 == 0 && i % 4 == (y / 3) % 4;
        if (allWhite || channelWhite)
            line[i] = 0;
    }
}

// How each line tells the planar layer about its toner.
enum class Ink { AsItIs, EveryChannel };

// Sends `height` lines made by fillLine; answers them.
std::vector<std::vector<unsigned char>> sendFilledLines(Planar& p, unsigned height, Ink ink = Ink::AsItIs)
{
    std::vector<std::vector<unsigned char>> lines;
    for (unsigned y = 0; y < height; ++y) {
        fillLine(p.line, y);
        lines.push_back(p.line);
        const bool sent = ink == Ink::AsItIs ? p.send() : p.filter.addLine(p.line.data(), 0xF);
        EXPECT_TRUE(sent) << "line " << y;
    }
    return lines;
}

// Whether every plane line of the page is what `reference` makes of the same line on its own.
::testing::AssertionResult screenedLike(const Planar& p, const std::vector<std::vector<unsigned char>>& lines,
                                        const Halftoner& reference)
{
    const int32_t channels = (int32_t)p.geometry.channels;
    const int32_t bytes = p.filter.planeLineBytes();
    // A reference of another depth writes lines of another length.
    const size_t stride = std::max((size_t)bytes, ((size_t)p.pixels() * (size_t)reference.outputDepth + 7) / 8);
    std::vector<unsigned char> expected(4 * stride);
    for (size_t y = 0; y < lines.size(); ++y) {
        std::fill(expected.begin(), expected.end(), 0);
        unsigned char* planes[4] = {&expected[0], &expected[stride], &expected[2 * stride], &expected[3 * stride]};
        if (!reference.halftoneChunkyScanlineToPlanar(lines[y].data(), (int32_t)p.pixels(), (int32_t)y, planes,
                                                      channels))
            return ::testing::AssertionFailure() << "the reference cannot screen line " << y;
        for (int32_t plane = 0; plane < channels; ++plane) {
            const uint8_t* line = p.planeLine(plane, (uint32_t)y);
            if (!line || memcmp(line, planes[plane], (size_t)bytes) != 0)
                return ::testing::AssertionFailure() << "line " << y << " plane " << plane;
        }
    }
    return ::testing::AssertionSuccess();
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

// The page's depth picks the screens' bits per pixel and a CMYK page gets the colour screens:
// its planes are what Halftoner(depth, colour) makes of its lines, and on a CMYK page not
// what the black-only set would make. The planes of a page that is not turned take their
// bands from the job's pool, in memory; none is left after endPage.
TEST(PlanarFilter, DepthAndChannelsChooseTheScreens)
{
    struct Case {
        uint32_t channels;
        int32_t depth;
    } cases[] = {{4, 1}, {4, 2}, {4, 4}, {1, 1}, {1, 2}, {1, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.channels << " channels, " << c.depth << " bits");
        TempFiles tmp;
        Planar p;
        ASSERT_TRUE(p.start(40, 3, c.channels, c.depth, 256));
        EXPECT_TRUE(tmp.dir.entries().empty());
        const std::vector<std::vector<unsigned char>> lines = sendFilledLines(p, 3);
        ASSERT_EQ(p.screened(), 3u);
        const PlaneBand band = p.filter.band(0);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(band.bytes[i] != nullptr, (uint32_t)i < c.channels) << "plane " << i;
            if (band.bytes[i]) {
                EXPECT_FALSE(backingOf(band.bytes[i]).found) << "plane " << i << " takes its bands from the pool";
            }
        }
        EXPECT_TRUE(screenedLike(p, lines, Halftoner(c.depth, c.channels == 4)));
        for (int32_t other : {1, 2, 4}) {
            if (other != c.depth) {
                EXPECT_FALSE(screenedLike(p, lines, Halftoner(other, c.channels == 4))) << other << " bits";
            }
        }
        if (c.channels == 4) {
            EXPECT_FALSE(screenedLike(p, lines, Halftoner(c.depth, false))) << "the black-only set";
        }
        for (MessageLevel level : {MessageLevel::Debug, MessageLevel::Info, MessageLevel::Error})
            EXPECT_TRUE(p.messages.at(level).empty());
        p.filter.endPage();
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(p.filter.band(0).bytes[i], nullptr) << "plane " << i;
    }
}

// A depth without screens fails the page with the reason for the front end, and no line of
// it is ever approved.
TEST(PlanarFilter, DepthWithoutScreensFailsThePage)
{
    for (uint32_t channels : {4u, 1u}) {
        SCOPED_TRACE(channels);
        TempFiles tmp;
        Planar p;
        EXPECT_FALSE(p.start(16, 2, channels, 3, 256));
        EXPECT_EQ(p.messages.at(MessageLevel::Error), std::vector<std::string>{"No halftone screens for page 1"});
        p.send(0x80);
        EXPECT_FALSE(p.send(0x80)) << "the page's last line cannot be screened";
        EXPECT_EQ(p.screened(), 0u);
        EXPECT_EQ(p.filter.band(0).bytes[0], nullptr) << "no line may be approved";
        p.filter.endPage();
        EXPECT_TRUE(tmp.dir.entries().empty());
    }
}

TEST(PlanarFilter, FineLineFillsItsBytesAndLeavesTheRestZero)
{
    TempFiles tmp;
    Planar p;
    ASSERT_TRUE(p.start(601, 2, 4, 4, 64));
    ASSERT_TRUE(p.send(0xff));
    ASSERT_TRUE(p.send(0xff));
    for (int plane = 0; plane < 4; ++plane) {
        const uint8_t* band = p.filter.band(0).bytes[plane];
        ASSERT_NE(band, nullptr);
        const int bytesPerLine = p.filter.planeLineBytes();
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
}

// A turned page is sent only once it is whole: its planes are files without names, which
// give their disk back with the page.
TEST(PlanarFilter, FlippedPageCompletesItsLastBandFirst)
{
    TempFiles tmp;
    Planar p;
    ASSERT_TRUE(p.start(32, 600, 1, 1, 64, true));
    EXPECT_TRUE(tmp.dir.entries().empty()) << "the planes' files have no names";
    // Lines are approved as their batches are screened, in page order; the writer takes none
    // of the bands before the page is whole.
    unsigned y = 0;
    for (; p.screened() < 24; ++y) {
        ASSERT_LT(y, 599u) << "lines are screened before the page ends";
        ASSERT_TRUE(p.send(0));
        EXPECT_EQ(p.filter.band(9).bytes[0] != nullptr, p.screened() >= 24); // rows 576 to 599
        EXPECT_EQ(p.filter.completeBands(), 0);
    }
    EXPECT_LT(p.screened(), 600u - 512u) << "the test needs band 8 still open";
    EXPECT_EQ(p.filter.band(8).bytes[0], nullptr);
    for (; y < 600; ++y)
        ASSERT_TRUE(p.send(0));
    EXPECT_EQ(p.screened(), 600u);
    EXPECT_EQ(p.filter.completeBands(), 10);
    for (int b = 0; b < 10; ++b)
        EXPECT_NE(p.filter.band(b).bytes[0], nullptr) << b;
    EXPECT_TRUE(backingOf(p.filter.band(0).bytes[0]).found) << "the plane is a file";
    p.filter.endPage();
    EXPECT_TRUE(tmp.dir.entries().empty()) << "temporary files left after endPage";
}

TEST(PlanarFilter, LinesAreScreenedAtTheLatestWhenThePageEnds)
{
    // Whatever the batching, the page's last line leaves every line screened and approved,
    // and screening a page in pieces gives the bytes of screening it line by line. The ink
    // bits only spare work: claiming toner everywhere gives the same planes.
    for (Ink ink : {Ink::AsItIs, Ink::EveryChannel})
        for (unsigned height : {1u, 63u, 64u, 65u, 200u}) {
            SCOPED_TRACE(::testing::Message()
                         << height << " lines, ink " << (ink == Ink::AsItIs ? "as it is" : "everywhere"));
            TempFiles tmp;
            Planar p;
            ASSERT_TRUE(p.start(50, height, 4, 2, 128));
            const std::vector<std::vector<unsigned char>> lines = sendFilledLines(p, height, ink);
            EXPECT_EQ(p.screened(), height);
            EXPECT_TRUE(screenedLike(p, lines, Halftoner(2, true)));
        }
}

TEST(PlanarFilter, WhiteIsLeftUnscreenedOnlyWhereTheScreenLeavesItBlank)
{
    for (int32_t depth : {1, 2, 4}) {
        Halftoner colour(depth, true);
        for (int32_t plane = 0; plane < 4; ++plane)
            EXPECT_TRUE(colour.whiteStaysBlank(4, plane)) << depth << " bits, plane " << plane;
        Halftoner mono(depth, false);
        EXPECT_TRUE(mono.whiteStaysBlank(1, 0)) << depth << " bits";
        EXPECT_FALSE(mono.whiteStaysBlank(1, 1)) << depth << " bits: a gray line has one plane";
    }
    EXPECT_FALSE(Halftoner(3, true).whiteStaysBlank(4, 0)) << "no screen, no shortcut";

    // A cyan screen that inks white paper: white must then be screened.
    for (bool inkOnWhite : {false, true}) {
        const std::vector<unsigned char> file = smallScreen(inkOnWhite);
        Halftoner h(1, true);
        delete h.screens[0];
        h.screens[0] = new HalftoneScreen(file.data(), (int32_t)file.size());
        EXPECT_EQ(h.whiteStaysBlank(4, 0), !inkOnWhite) << inkOnWhite;
    }

    // The built-in screens leave white blank, so a channel the line's ink bits call white is
    // not screened at all: its plane row stays as the band buffer made it. The bits are
    // wrong on purpose here, which is the one way to see that the row was skipped.
    TempFiles tmp;
    Planar p;
    ASSERT_TRUE(p.start(45, 2, 4, 1, 64));
    std::fill(p.line.begin(), p.line.end(), 0x90);
    ASSERT_TRUE(p.filter.addLine(p.line.data(), 0xF & ~1u)); // cyan "white"
    ASSERT_TRUE(p.filter.addLine(p.line.data(), 0xF));
    const int32_t bytes = p.filter.planeLineBytes();
    const std::vector<unsigned char> zero((size_t)bytes, 0);
    const uint8_t* cyan0 = p.planeLine(0, 0);
    const uint8_t* cyan1 = p.planeLine(0, 1);
    ASSERT_TRUE(cyan0 && cyan1);
    EXPECT_TRUE(std::equal(zero.begin(), zero.end(), cyan0)) << "the cyan row called white was screened";
    EXPECT_FALSE(std::equal(zero.begin(), zero.end(), cyan1)) << "cyan with toner was not screened";
    for (int plane = 1; plane < 4; ++plane)
        EXPECT_FALSE(std::equal(zero.begin(), zero.end(), p.planeLine(plane, 0))) << "plane " << plane;
}

TEST(PlanarFilter, BandsWithoutTonerAreKnownInBothOrders)
{
    // Cyan on lines 0-9 and black on line 100 of a 300-line page in bands of 64: the bands
    // they land in are written, every other band of every plane is not, and is zero.
    for (bool flip : {false, true}) {
        SCOPED_TRACE(flip);
        TempFiles tmp;
        Planar p;
        ASSERT_TRUE(p.start(32, 300, 4, 1, 64, flip));
        for (unsigned y = 0; y < 300; ++y) {
            std::fill(p.line.begin(), p.line.end(), 0);
            for (uint32_t x = 0; x < p.pixels(); ++x) {
                if (y < 10)
                    p.line[4 * x] = 200;
                if (y == 100)
                    p.line[4 * x + 3] = 255;
            }
            ASSERT_TRUE(p.send());
        }
        const int32_t cyanBand = flip ? 4 : 0;  // rows 290-299 when stored bottom-up
        const int32_t blackBand = flip ? 3 : 1; // row 199 when stored bottom-up
        for (int32_t plane = 0; plane < 4; ++plane)
            for (int32_t band = 0; band < 5; ++band) {
                const bool written = (plane == 0 && band == cyanBand) || (plane == 3 && band == blackBand);
                const PlaneBand b = p.filter.band(band);
                EXPECT_EQ(!b.blank[plane], written) << "plane " << plane << " band " << band;
                if (written)
                    continue;
                const uint8_t* bytes = b.bytes[plane];
                ASSERT_NE(bytes, nullptr);
                const size_t n = (size_t)b.lines * (size_t)p.filter.planeLineBytes();
                EXPECT_EQ(std::count(bytes, bytes + n, 0), (long)n) << "plane " << plane << " band " << band;
            }
    }
}
