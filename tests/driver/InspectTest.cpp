// mosaic-inspect on streams the real filter writes: round trips through render, listings,
// and clear faults (never crashes) on truncated or damaged streams.
#include "tests/driver/DriverSupport.h"
#include "tests/support/RasterFixture.h"
#include "tools/inspect/PayloadCheck.h"
#include "tools/inspect/StreamReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

using drivertest::run;

namespace {

const std::string kPpdEnv = std::string("PPD=") + MOSAIC_SOURCE_DIR + "/ppd/mosaicPrint.ppd";

// A page with one solid block of full toner in the given channel (0-3 C, M, Y, K; 0 on a
// gray page), covering x0..x1 × y0..y1.
mosaictest::Page blockPage(unsigned width, unsigned height, unsigned channels, unsigned channel, unsigned x0,
                           unsigned x1, unsigned y0, unsigned y1)
{
    mosaictest::Page page{mosaictest::pageHeader(width, height, channels), nullptr};
    page.fill = [=](unsigned y, unsigned char* line) {
        if (y < y0 || y >= y1)
            return;
        for (unsigned x = x0; x < x1; ++x)
            line[x * channels + channel] = 255;
    };
    return page;
}

// Runs the filter on the pages and answers the stream.
std::string printStream(const mosaictest::TempDir& dir, const std::vector<mosaictest::Page>& pages,
                        const std::string& options, const std::string& title = "inspect test")
{
    const std::string raster = dir.file("job.ras");
    mosaictest::writeRaster(raster, pages);
    const mosaictest::FilterRun r =
        mosaictest::runFilter(MOSAIC_FILTER_BIN, {"1", "user", title, "1", options, raster}, {kPpdEnv});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

bool readBytes(const std::string& bytes, inspect::StreamLayout* layout, inspect::Fault* fault)
{
    return inspect::readStream(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), layout, fault);
}

// Reads and decodes the whole stream in process, as verify does.
bool verifyBytes(const std::string& bytes, inspect::Fault* fault)
{
    inspect::StreamLayout layout;
    return readBytes(bytes, &layout, fault) &&
           inspect::checkPayloads(reinterpret_cast<const unsigned char*>(bytes.data()), layout, fault);
}

void putBig32(std::string* s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        (*s)[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

uint32_t big32(const std::string& s, size_t at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
}

} // namespace

TEST(Inspect, DuplexBackSidesAreTurnedBackForThePreview)
{
    // Two gray pages, each with a block at the top left. The filter sends the back side
    // (page 2) first and turned by 180 degrees; the preview turns it back.
    mosaictest::TempDir dir;
    const mosaictest::Page page = blockPage(600, 400, 1, 0, 0, 200, 0, 150);
    drivertest::writeFile(dir.file("job.prn"), printStream(dir, {page, page}, "Duplex=DuplexNoTumble Gradiation=Fast"));

    const drivertest::Result verify = run({MOSAIC_INSPECT_BIN, "verify", dir.file("job.prn")});
    EXPECT_EQ(verify.status, 0) << verify.err;
    EXPECT_NE(verify.out.find("ok, 2 pages, gray, depth 1, duplex"), std::string::npos) << verify.out;

    for (const bool asSent : {false, true}) {
        std::vector<std::string> args = {MOSAIC_INSPECT_BIN, "render", dir.file("job.prn"), "--out", dir.file("p")};
        if (asSent)
            args.push_back("--as-sent");
        const drivertest::Result render = run(args);
        ASSERT_EQ(render.status, 0) << render.err;
        for (int n = 1; n <= 2; ++n) {
            drivertest::Png png;
            ASSERT_TRUE(drivertest::readPng(dir.file("p-page" + std::to_string(n) + ".png"), &png));
            ASSERT_EQ(png.width, 640u); // 600 pixels padded to the 128-bit plane line
            ASSERT_EQ(png.height, 400u);
            // Stream page 1 is the back side; only it, and only as sent, has the block at
            // the bottom right. The windows keep clear of the 40 padding columns.
            const bool bottomRight = asSent && n == 1;
            const double topLeft = png.darkness(60, 20, 120, 110);
            const double lowRight = png.darkness(460, 270, 120, 110);
            EXPECT_GT(bottomRight ? lowRight : topLeft, 0.5) << "page " << n << (asSent ? " as sent" : "");
            EXPECT_LT(bottomRight ? topLeft : lowRight, 0.01) << "page " << n << (asSent ? " as sent" : "");
        }
    }
}

TEST(Inspect, TurnedBackSideLiesWhereTheRasterHadIt)
{
    // A4 at 600 dpi is 4958 pixels wide; the 1-bit plane line pads that to 4992. The filter
    // mirrors the back side within the raster width and the printer lays it on the paper, so
    // the preview must turn it about the paper width, not the padded plane, to bring the mark
    // back to where the raster had it. Both sides carry the same mark; the front is not turned.
    mosaictest::TempDir dir;
    const unsigned width = 4958, height = 7016;
    const unsigned x0 = 1000, x1 = 1200, y0 = 2000, y1 = 2300;
    const mosaictest::Page page = blockPage(width, height, 1, 0, x0, x1, y0, y1);
    drivertest::writeFile(dir.file("job.prn"), printStream(dir, {page, page}, "Duplex=DuplexNoTumble Gradiation=Fast"));

    const drivertest::ReadStream stream = drivertest::readStreamFile(dir.file("job.prn"));
    ASSERT_TRUE(stream.ok) << stream.fault.what;
    ASSERT_EQ(stream.layout.pages.size(), 2u);
    ASSERT_TRUE(stream.layout.pages[0].backSide());
    ASSERT_EQ(stream.layout.pages[0].planeLineBits, 4992u);
    ASSERT_EQ(stream.layout.pages[0].widthMicrometres, 209903u);

    // A window around the mark, in page pixels after turning: the mark lies at 100..299 ×
    // 100..399 in it.
    const unsigned wx = x0 - 100, wy = y0 - 100;
    const drivertest::Result render = run({MOSAIC_INSPECT_BIN, "render", dir.file("job.prn"), "--out", dir.file("p"),
                                           "--region", std::to_string(wx) + "," + std::to_string(wy) + ",400,500"});
    ASSERT_EQ(render.status, 0) << render.err;
    for (int n = 1; n <= 2; ++n) {
        const std::string side = n == 1 ? "back side" : "front side";
        drivertest::Png png;
        ASSERT_TRUE(drivertest::readPng(dir.file("p-page" + std::to_string(n) + ".png"), &png));
        ASSERT_EQ(png.width, 400u);
        ASSERT_EQ(png.height, 500u);
        const unsigned left = x0 - wx, right = x1 - wx, top = y0 - wy, bottom = y1 - wy;
        // Full toner prints every pixel, so the mark's edges are exact to the pixel.
        EXPECT_LT(png.darkness(left - 1, top, 1, bottom - top), 0.01) << side << ": left of the mark";
        EXPECT_GT(png.darkness(left, top, 1, bottom - top), 0.99) << side << ": first column of the mark";
        EXPECT_GT(png.darkness(right - 1, top, 1, bottom - top), 0.99) << side << ": last column of the mark";
        EXPECT_LT(png.darkness(right, top, 1, bottom - top), 0.01) << side << ": right of the mark";
        EXPECT_LT(png.darkness(left, top - 1, right - left, 1), 0.01) << side << ": above the mark";
        EXPECT_GT(png.darkness(left, top, right - left, 1), 0.99) << side << ": first line of the mark";
        EXPECT_GT(png.darkness(left, bottom - 1, right - left, 1), 0.99) << side << ": last line of the mark";
        EXPECT_LT(png.darkness(left, bottom, right - left, 1), 0.01) << side << ": below the mark";
    }
}

TEST(Inspect, PlanesAreNamedByTheirToner)
{
    // One block per toner, side by side; each toner image must show its own block only.
    mosaictest::TempDir dir;
    mosaictest::Page page{mosaictest::pageHeader(512, 128, 4), nullptr};
    page.fill = [](unsigned, unsigned char* line) {
        for (unsigned x = 0; x < 512; ++x)
            line[x * 4 + x / 128] = 255;
    };
    drivertest::writeFile(dir.file("job.prn"), printStream(dir, {page}, "Gradiation=Fine"));
    const drivertest::Result render =
        run({MOSAIC_INSPECT_BIN, "render", dir.file("job.prn"), "--out", dir.file("c"), "--planes"});
    ASSERT_EQ(render.status, 0) << render.err;
    const char* names[4] = {"cyan", "magenta", "yellow", "black"};
    for (unsigned p = 0; p < 4; ++p) {
        drivertest::Png png;
        ASSERT_TRUE(drivertest::readPng(dir.file(std::string("c-page1-") + names[p] + ".png"), &png));
        ASSERT_EQ(png.channels, 1u);
        for (unsigned block = 0; block < 4; ++block) {
            const double d = png.darkness(block * 128 + 16, 16, 96, 96);
            if (block == p) {
                EXPECT_GT(d, 0.4) << names[p];
            } else {
                EXPECT_LT(d, 0.02) << names[p] << " shows the block of " << names[block];
            }
        }
    }
    // In the composite the cyan block takes red away and leaves green and blue.
    drivertest::Png composite;
    ASSERT_TRUE(drivertest::readPng(dir.file("c-page1.png"), &composite));
    ASSERT_EQ(composite.channels, 3u);
    const size_t at = (64u * composite.width + 64u) * 3;
    EXPECT_LT(composite.pixels[at], composite.pixels[at + 1]);
    EXPECT_LT(composite.pixels[at], composite.pixels[at + 2]);
}

TEST(Inspect, UsageErrorsNameTheWrongArgument)
{
    mosaictest::TempDir dir;
    drivertest::writeFile(dir.file("job.prn"), "");
    const std::string file = dir.file("job.prn");
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"render", file, "-o", "x"}, "mosaic-inspect: unknown option '-o'"},
        {{"render", file, "--out", "p", "x"}, "mosaic-inspect: unknown option 'x'"},
        {{"render", file, "--out"}, "mosaic-inspect: option '--out' needs a value"},
        {{"render", file, "--out", "p", "--shrink", "0"}, "mosaic-inspect: bad value '0' for '--shrink'"},
        {{"render", file, "--out", "p", "--region", "1,2,3"}, "mosaic-inspect: bad value '1,2,3' for '--region'"},
        {{"render", file, "--out", "p", "--json"}, "mosaic-inspect: option '--json' is not one of render's"},
        {{"dump", file, "--planes"}, "mosaic-inspect: option '--planes' is not one of dump's"},
        {{"render", file}, "mosaic-inspect: render needs '--out PREFIX'"},
        {{"show", file}, "mosaic-inspect: unknown command 'show'"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {MOSAIC_INSPECT_BIN};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const drivertest::Result r = run(argv);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_NE(r.err.find(std::string(c.message) + "\n"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("usage: mosaic-inspect"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << c.message;
    }
}

TEST(Inspect, DumpListsEveryRecordAsTextAndJson)
{
    mosaictest::TempDir dir;
    // One band per page (Fast: 256 lines), on Plain paper as the page header says.
    mosaictest::Page page = blockPage(300, 200, 1, 0, 10, 50, 10, 50);
    strcpy(page.header.MediaType, "Plain");
    drivertest::writeFile(dir.file("job.prn"), printStream(dir, {page, page, page},
                                                           "Duplex=DuplexTumble Gradiation=Fast", "say \"hi\" \\ now"));

    const drivertest::Result text = run({MOSAIC_INSPECT_BIN, "dump", dir.file("job.prn")});
    EXPECT_EQ(text.status, 0) << text.err;
    size_t pages = 0;
    for (size_t at = 0; (at = text.out.find("page header #", at)) != std::string::npos; ++at)
        ++pages;
    EXPECT_EQ(pages, 3u) << text.out;
    for (const char* line : {"null command x32 (512 bytes)", "side 13 (duplex back side)", "side 5 (duplex front side)",
                             "side 1 (single side)", "media Plain (1)", "job trailer JIDG", "end: 3 pages", "K payload",
                             "flags 3 (first+last)"})
        EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;

    const drivertest::Result json = run({MOSAIC_INSPECT_BIN, "dump", dir.file("job.prn"), "--json"});
    EXPECT_EQ(json.status, 0) << json.err;
    for (const char* field : {"\"valid\": true", "\"fault\": null", "\"title\": \"say \\\"hi\\\" \\\\ now\"",
                              "\"duplex\": true", "\"trailer\": true", "\"kind\": \"trailer\""})
        EXPECT_NE(json.out.find(field), std::string::npos) << field << "\n" << json.out;
    size_t sideCodes = 0;
    for (size_t at = 0; (at = json.out.find("\"sideCode\"", at)) != std::string::npos; ++at)
        ++sideCodes;
    EXPECT_EQ(sideCodes, 3u);
}

class DamagedStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A colour page of three bands (Standard: 128 lines) with ink in every plane.
        mosaictest::Page page{mosaictest::pageHeader(300, 300, 4), nullptr};
        page.fill = [](unsigned y, unsigned char* line) {
            for (unsigned x = 0; x < 300; ++x)
                line[x * 4 + (x + y) / 75 % 4] = static_cast<unsigned char>(x * 255 / 299);
        };
        good = printStream(dir, {page}, "Gradiation=Standard");
        inspect::Fault fault;
        ASSERT_TRUE(readBytes(good, &layout, &fault)) << fault.what;
        ASSERT_EQ(layout.pages.size(), 1u);
        ASSERT_EQ(layout.pages[0].bands.size(), 3u);
    }

    mosaictest::TempDir dir;
    std::string good;
    inspect::StreamLayout layout;
};

TEST_F(DamagedStream, VerifyNamesTheOffsetOfTheFirstFault)
{
    const inspect::PageInfo& page = layout.pages[0];
    const inspect::BandInfo& band1 = page.bands[1];
    const size_t kPayload = band1.payloadOffset[inspect::kPlaneK];
    const size_t trailer = layout.records.back().kind == inspect::Record::Null ? layout.records.end()[-2].offset : 0;
    ASSERT_EQ(good.compare(trailer, 4, "JIDG"), 0);

    struct Case {
        const char* name;
        std::function<void(std::string*)> damage;
        size_t offset;     // where the fault must be named
        const char* words; // part of the message
    } cases[] = {
        {"cut inside the job header", [&](std::string* s) { s->resize(layout.job.offset + 50); }, layout.job.offset,
         "job header truncated"},
        {"cut inside a payload", [&](std::string* s) { s->resize(kPayload + 10); }, kPayload,
         "payload of band 1 truncated"},
        {"page header length", [&](std::string* s) { putBig32(s, page.offset + 4, 65); }, page.offset + 4,
         "page header length 65"},
        {"band flags", [&](std::string* s) { putBig32(s, band1.offset + 4, 3); }, band1.offset + 4, "has flags 3"},
        {"band lines", [&](std::string* s) { (*s)[band1.offset + 27] = 100; }, band1.offset + 26, "lines"},
        {"JBIG width", [&](std::string* s) { putBig32(s, kPayload + 4, big32(*s, kPayload + 4) + 8); }, kPayload + 4,
         "JBIG width"},
        {"JBIG height", [&](std::string* s) { putBig32(s, kPayload + 8, 7); }, kPayload + 8, "JBIG height 7"},
        {"gray payload on colour", [&](std::string* s) { (*s)[page.offset + 32] = 1; }, page.offset + 32, "planes"},
        {"unknown tag", [&](std::string* s) { (*s)[trailer + 3] = 'X'; }, trailer, "unknown record tag"},
        {"no trailer", [&](std::string* s) { s->resize(trailer); }, trailer, "without the job trailer"},
        {"data after the trailer", [&](std::string* s) { s->append("GDIP"); }, good.size(), "after the job trailer"},
        {"second job header", [&](std::string* s) { s->insert(page.offset, good, layout.job.offset, 120); },
         page.offset, "second job header"},
        {"broken command", [&](std::string* s) { (*s)[5] = 'X'; }, 0, "unknown command"},
    };
    for (const Case& c : cases) {
        std::string bad = good;
        c.damage(&bad);
        inspect::Fault fault;
        EXPECT_FALSE(verifyBytes(bad, &fault)) << c.name;
        EXPECT_EQ(fault.offset, c.offset) << c.name << ": " << fault.what;
        EXPECT_NE(fault.what.find(c.words), std::string::npos) << c.name << ": " << fault.what;
    }

    // Damage inside the arithmetic-coded data: caught by the decoder or by the size check,
    // somewhere inside that payload.
    std::string bad = good;
    const size_t length = band1.length[inspect::kPlaneK];
    for (size_t i = kPayload + 20; i < kPayload + length; ++i)
        bad[i] = static_cast<char>(0xff);
    inspect::Fault fault;
    EXPECT_FALSE(verifyBytes(bad, &fault));
    EXPECT_GE(fault.offset, kPayload);
    EXPECT_LE(fault.offset, kPayload + length);

    // The command line names the same fault and exits with 1.
    drivertest::writeFile(dir.file("bad.prn"), good.substr(0, kPayload + 10));
    const drivertest::Result r = run({MOSAIC_INSPECT_BIN, "verify", dir.file("bad.prn")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("offset " + std::to_string(kPayload)), std::string::npos) << r.err;
}

TEST_F(DamagedStream, EveryTruncationIsAFaultUnlessOnlyClosingNullsAreMissing)
{
    const size_t trailerEnd = layout.records.end()[-2].offset + 4;
    for (size_t n = 0; n < good.size(); ++n) {
        const std::string cut = good.substr(0, n);
        inspect::Fault fault;
        const bool ok = verifyBytes(cut, &fault);
        EXPECT_EQ(ok, n >= trailerEnd && (n - trailerEnd) % 16 == 0) << "cut at " << n << ": " << fault.what;
        if (!ok) {
            EXPECT_LE(fault.offset, n) << "cut at " << n;
        }
    }
}

TEST_F(DamagedStream, RandomDamageNeverCrashesAnyCommand)
{
    std::mt19937 random(20261215);
    for (int i = 0; i < 1000; ++i) {
        std::string bad = good;
        const int flips = 1 + static_cast<int>(random() % 4);
        for (int f = 0; f < flips; ++f)
            bad[random() % bad.size()] = static_cast<char>(random());
        inspect::Fault fault;
        if (!verifyBytes(bad, &fault)) {
            EXPECT_LE(fault.offset, bad.size()) << fault.what;
        }
    }
    // And through the command line, rendering included.
    for (int i = 0; i < 10; ++i) {
        std::string bad = good;
        bad[random() % bad.size()] = static_cast<char>(random());
        drivertest::writeFile(dir.file("bad.prn"), bad);
        for (const char* command : {"dump", "verify"}) {
            const int status = run({MOSAIC_INSPECT_BIN, command, dir.file("bad.prn")}).status;
            EXPECT_TRUE(status == 0 || status == 1) << command << " exited with " << status;
        }
        const int status = run({MOSAIC_INSPECT_BIN, "render", dir.file("bad.prn"), "--out", dir.file("r")}).status;
        EXPECT_TRUE(status == 0 || status == 1) << "render exited with " << status;
    }
}
