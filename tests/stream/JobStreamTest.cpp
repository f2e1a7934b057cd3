// Whole jobs through the real filter binary: the stream is parsed, every band payload is
// decoded with JBIG-KIT and compared with the planes the halftoner makes of the same raster.
#include "colour/ColourStage.h"
#include "halftone/Halftoner.h"
#include "planar/PlanarFilter.h"
#include "stream/GDIFilter.h"
#include "tests/stream/StreamJobs.h"
#include "tests/support/DiscardedMessages.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

using mosaictest::Page;
using mosaictest::pageHeader;

namespace {

const std::string kBinary = MOSAIC_FILTER_BIN;

// Distinct content per page: gradients in every channel and a page-specific bar.
Page contentPage(unsigned index, unsigned width, unsigned height, unsigned channels, const char* mediaType = "")
{
    // The lambda captures by value because the page outlives this call.
    return {pageHeader(width, height, channels, "A4", mediaType), [=](unsigned y, unsigned char* line) {
                for (unsigned x = 0; x < width; ++x)
                    for (unsigned c = 0; c < channels; ++c) {
                        // Each channel starts 60 higher than the one before and climbs one step
                        // faster per line, so swapped planes cannot match. At x = 0, y = 10,
                        // channel 0 is 10 and channel 1 is 80.
                        unsigned v = (x * 255 / width + y * (c + 1) + c * 60) % 256;
                        if (y / 16 == index + 1)
                            v = c == channels - 1 ? 255 : 0; // a black bar marks the page
                        line[x * channels + c] = (unsigned char)v;
                    }
            }};
}

// The filter's colour conversion and line adjustments, on the test's side of the fence.
class Adjuster {
public:
    Adjuster()
    {
        mosaictest::DiscardedMessages quiet;
        JobLog log(quiet);
        colour.open(log);
    }
    // Planes of one page as stored in the band buffers (rows bottom-up when turned).
    std::vector<std::vector<unsigned char>> planes(const Page& page, int depth, bool turned)
    {
        const unsigned channels = page.header.cupsBitsPerPixel / 8;
        // Rounds an odd width up to an even one, so 203 becomes 204. The copy and the colour
        // conversion cover the page's own pixels, while the halftoner gets the rounded count.
        const unsigned pixels = (page.header.cupsWidth + 1) & ~1u;
        std::vector<unsigned char> line((size_t)pixels * channels, 0);
        const unsigned h = page.header.cupsHeight;
        // Rows are padded to whole units of 128 bits. For 203 pixels, depth 1 gives 330 / 128 = 2
        // units or 32 bytes, depth 2 gives 64 bytes and depth 4 gives 112.
        const unsigned bytesPerLine = (unsigned)((depth * page.header.cupsWidth + 127) / 128 * 16);
        std::vector<std::vector<unsigned char>> out(channels, std::vector<unsigned char>(bytesPerLine * h));
        // One halftoner serves the whole page and is fed the lines from top to bottom, also when
        // the page is turned.
        Halftoner halftoner(depth, channels == 4);
        std::vector<unsigned char> pixelBytes = mosaictest::pagePixels(page);
        for (unsigned y = 0; y < h; ++y) {
            memcpy(line.data(), pixelBytes.data() + (size_t)y * page.header.cupsBytesPerLine,
                   page.header.cupsBytesPerLine);
            const PixelFormat format = channels == 4 ? PixelFormat::Cmyk : PixelFormat::Black;
            EXPECT_TRUE(colour.prepare(format));
            // Converts in place, before any mirroring, so the steps run in the order colour,
            // mirror, halftone.
            colour.convert(format, line.data(), line.data(), page.header.cupsWidth);
            // Mirroring each line and storing the rows bottom-up together make a half turn. It has
            // to happen on pixels: a finished row of 130 dots sits in 256 bits, and reversing that
            // would move the padding to the left edge.
            if (turned)
                ColourStage::mirror(line.data(), pixels, channels);
            unsigned row = turned ? h - 1 - y : y;
            // A gray page fills only the first pointer; the other three stay null.
            unsigned char* lines[4] = {};
            for (unsigned p = 0; p < channels; ++p)
                lines[p] = out[p].data() + (size_t)row * bytesPerLine;
            EXPECT_TRUE(halftoner.halftoneChunkyScanlineToPlanar(line.data(), (int32_t)pixels, (int32_t)y, lines,
                                                                 (int32_t)channels));
        }
        return out;
    }

private:
    ColourStage colour;
};

using streamtest::JobResult;
using streamtest::runJob;

// Compares a decoded stream page with the expected planes (filter order C M Y K or K).
void expectPlanes(const std::string& stream, const inspect::PageInfo& page,
                  const std::vector<std::vector<unsigned char>>& expected, const std::string& what)
{
    auto decoded = streamtest::decodePlanes(stream, page);
    // Translates the filter's plane order into the slots of the decoded page. A single plane is
    // looked up in the black slot instead.
    static const int kStreamSlotOfPlane4[4] = {inspect::kPlaneC, inspect::kPlaneM, inspect::kPlaneY, inspect::kPlaneK};
    for (size_t p = 0; p < expected.size(); ++p) {
        int slot = expected.size() == 4 ? kStreamSlotOfPlane4[p] : inspect::kPlaneK;
        EXPECT_TRUE(decoded[slot] == expected[p]) << what << ": plane " << p << " differs";
    }
}

// The idle command is 16 bytes, so this run is 512 bytes long. It is spelled out here instead of
// being taken from the filter's own constants, so a changed constant fails the tests.
const std::string kNulls = [] {
    std::string s;
    for (int i = 0; i < 32; ++i)
        s += "GDIC            ";
    return s;
}();

} // namespace

TEST(JobStream, SimplexPagesDecodeToTheHalftonedPlanes)
{
    // Lines per band times depth is 256 in each row, so a deeper page has more bands: 300 lines
    // make 2, 3 and 5 bands at depths 1, 2 and 4. The mixed spellings check that the option's
    // value is matched regardless of case.
    struct Case {
        const char* options;
        unsigned channels;
        int depth;
        unsigned bandLines;
    } cases[] = {
        {"Gradiation=Fast", 4, 1, 256}, {"Gradiation=Standard", 4, 2, 128}, {"Gradiation=Fine", 4, 4, 64},
        {"Gradiation=fast", 1, 1, 256}, {"Gradiation=Standard", 1, 2, 128}, {"Gradiation=FINE", 1, 4, 64},
    };
    Adjuster adjuster;
    for (const Case& c : cases) {
        std::vector<Page> pages = {contentPage(0, 203, 300, c.channels), contentPage(1, 203, 300, c.channels)};
        JobResult r = runJob(pages, c.options);
        SCOPED_TRACE(std::string(c.options) + (c.channels == 4 ? " colour" : " gray"));
        // Status and parsing are fatal checks because everything below reads the output and the
        // parsed layout.
        ASSERT_EQ(r.run.status, 0) << r.run.err;
        ASSERT_TRUE(r.parsed) << r.fault.what << " at " << r.fault.offset;
        EXPECT_EQ(r.run.out.substr(0, 512), kNulls);
        // 516 is the four-byte trailer plus the 512 bytes of the closing run.
        EXPECT_EQ(r.run.out.substr(r.run.out.size() - 516), "JIDG" + kNulls);
        EXPECT_FALSE(r.layout.cancelled);
        EXPECT_EQ(r.layout.job.depth, (unsigned)c.depth);
        EXPECT_EQ(r.layout.job.colour, c.channels == 4);
        EXPECT_EQ(r.layout.job.title, "Job title");
        ASSERT_EQ(r.layout.pages.size(), 2u);
        for (unsigned i = 0; i < 2; ++i) {
            const inspect::PageInfo& page = r.layout.pages[i];
            EXPECT_EQ(page.pageNumber, i);
            EXPECT_EQ(page.sideCode, 1u);
            EXPECT_EQ(page.planeCount, c.channels);
            EXPECT_EQ(page.bandCount, (300 + c.bandLines - 1) / c.bandLines);
            ASSERT_TRUE(page.complete());
            // Bit 0 marks the first band of a page and bit 1 the last. The other bits are masked
            // off here.
            EXPECT_EQ(page.bands.front().flags & 1, 1u);
            EXPECT_EQ(page.bands.back().flags & 2, 2u);
            for (const inspect::BandInfo& band : page.bands) {
                if (c.channels == 1) {
                    // The lengths are unsigned, so a sum of zero shows that a gray page carries no
                    // colour data.
                    EXPECT_EQ(band.length[inspect::kPlaneC] + band.length[inspect::kPlaneM] +
                                  band.length[inspect::kPlaneY],
                              0u);
                }
            }
            expectPlanes(r.run.out, page, adjuster.planes(pages[i], c.depth, false), "page " + std::to_string(i));
        }
        // The PAGE lines on standard error count from one, while the page numbers in the stream
        // count from zero.
        EXPECT_NE(r.run.err.find("PAGE: 1 1"), std::string::npos);
        EXPECT_NE(r.run.err.find("PAGE: 2 1"), std::string::npos);
    }
}

TEST(JobStream, DuplexSideOrderAndBlankBackSides)
{
    // One page as it should appear in the stream, listed in stream order and not in input order.
    struct Expect {
        int input;       // input page index, -1 for the inserted blank back side
        unsigned number; // page number field
        unsigned sideCode;
    };
    struct Case {
        const char* name;
        unsigned pages;
        const char* mediaType;
        // Each sheet sends its back side first, so input page 1 precedes page 0. In these cases a
        // back side has code 13, or 45 when it is an inserted blank, and a front side has 5. Three
        // pages on Plain end with a front side that has no back: its code is 1 and its number is
        // 3, so number 2 is skipped. Letterhead and Preprinted get a blank page there instead.
        std::vector<Expect> order;
    } cases[] = {
        {"four pages", 4, "Plain", {{1, 0, 13}, {0, 1, 5}, {3, 2, 13}, {2, 3, 5}}},
        {"three on Plain", 3, "Plain", {{1, 0, 13}, {0, 1, 5}, {2, 3, 1}}},
        {"three on Letterhead", 3, "Letterhead", {{1, 0, 13}, {0, 1, 5}, {-1, 2, 45}, {2, 3, 5}}},
        {"one on Preprinted", 1, "Preprinted", {{-1, 0, 45}, {0, 1, 5}}},
    };
    Adjuster adjuster;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Page> pages;
        for (unsigned i = 0; i < c.pages; ++i)
            pages.push_back(contentPage(i, 150, 270, 4, c.mediaType));
        // No Gradiation is given, so the pages are compared at depth 1. Tumble duplex leaves the
        // back sides unturned, which is why the planes are made with turned set to false.
        JobResult r = runJob(pages, std::string("Duplex=DuplexTumble MediaType=") + c.mediaType);
        ASSERT_EQ(r.run.status, 0) << r.run.err;
        ASSERT_TRUE(r.parsed) << r.fault.what;
        EXPECT_TRUE(r.layout.job.duplex());
        ASSERT_EQ(r.layout.pages.size(), c.order.size());
        for (size_t i = 0; i < c.order.size(); ++i) {
            const inspect::PageInfo& page = r.layout.pages[i];
            const Expect& e = c.order[i];
            SCOPED_TRACE("stream page " + std::to_string(i));
            EXPECT_EQ(page.pageNumber, e.number);
            EXPECT_EQ(page.sideCode, e.sideCode);
            ASSERT_TRUE(page.complete());
            EXPECT_EQ(page.bands.back().blankPage, e.input < 0 ? 1u : 0u);
            if (e.input < 0) {
                // An inserted side has no input page to compare with, so only the size of its
                // compressed planes is checked.
                for (const inspect::BandInfo& band : page.bands)
                    for (uint32_t length : band.length)
                        EXPECT_LE(length, 52u) << "a blank band compresses to a few bytes";
            } else {
                expectPlanes(r.run.out, page, adjuster.planes(pages[(size_t)e.input], 1, false),
                             "input page " + std::to_string(e.input));
            }
        }
        EXPECT_EQ(r.run.out.substr(r.run.out.size() - 516), "JIDG" + kNulls);
    }
}

TEST(JobStream, NoTumbleBackSidesAreTurnedTumbleOnesAreNot)
{
    std::vector<Page> pages = {contentPage(0, 130, 300, 1), contentPage(1, 130, 300, 1)};
    Adjuster adjuster;
    // Both runs use the same pages. Only the expected back side changes, so a turn applied to the
    // wrong side or in the wrong mode fails one of the two.
    for (bool noTumble : {true, false}) {
        SCOPED_TRACE(noTumble ? "DuplexNoTumble" : "DuplexTumble");
        JobResult r = runJob(pages, noTumble ? "Duplex=DuplexNoTumble" : "Duplex=DuplexTumble");
        ASSERT_EQ(r.run.status, 0) << r.run.err;
        ASSERT_TRUE(r.parsed) << r.fault.what;
        ASSERT_EQ(r.layout.pages.size(), 2u);
        // The back side (input page 1) comes first.
        expectPlanes(r.run.out, r.layout.pages[0], adjuster.planes(pages[1], 1, noTumble), "back side");
        expectPlanes(r.run.out, r.layout.pages[1], adjuster.planes(pages[0], 1, false), "front side");
    }
}

TEST(JobStream, JobWithoutPagesIsCancelled)
{
    JobResult r = runJob({}, "");
    EXPECT_EQ(r.run.status, 0) << r.run.err;
    // Compares the whole stream: opening run, cancel command, trailer and closing run, with no job
    // header or page between. An empty job still exits with status 0.
    EXPECT_EQ(r.run.out, kNulls + "GDIC CANCEL     JIDG" + kNulls);
}

TEST(JobStream, FailingOutputEndsTheJobWithStatusOne)
{
    mosaictest::TempDir dir;
    std::string path = dir.file("job.ras");
    mosaictest::writeRaster(path, {contentPage(0, 400, 600, 4), contentPage(1, 400, 600, 4)});

    // Standard output on a full device.
    pid_t pid = fork();
    if (pid == 0) {
        // Every write to /dev/full fails with ENOSPC. Standard error is discarded, as this half
        // checks only the exit status.
        freopen("/dev/full", "w", stdout);
        freopen("/dev/null", "w", stderr);
        setenv("PPD", (std::string(MOSAIC_TEST_DATA) + "/minimal.ppd").c_str(), 1);
        // The arguments follow the CUPS filter convention: queue name as argv[0], then job, user,
        // title, copies, options and file.
        execl(kBinary.c_str(), "q", "1", "u", "t", "1", "", path.c_str(), (char*)nullptr);
        // Reached only when the exec fails. _exit leaves without running the test program's exit
        // handlers in the child, and 127 cannot be mistaken for the expected status 1.
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << st;

    // Standard output a pipe whose reader has gone.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Closed before the fork, so neither process holds a read end and the filter's writes fail
    // with a broken pipe. An exit status of 1 also shows that SIGPIPE did not kill it.
    close(fds[0]);
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(err[1], 2);
        close(err[0]);
        setenv("PPD", (std::string(MOSAIC_TEST_DATA) + "/minimal.ppd").c_str(), 1);
        execl(kBinary.c_str(), "q", "1", "u", "t", "1", "", path.c_str(), (char*)nullptr);
        _exit(127);
    }
    close(fds[1]);
    // The parent has to drop its copy of the write end, or the read loop below would never see the
    // end of the file.
    close(err[1]);
    std::string errText;
    char buf[4096];
    ssize_t n;
    // Reads everything before waiting, so a filter with much to say cannot block on a full pipe
    // while the parent waits for it to exit.
    while ((n = read(err[0], buf, sizeof buf)) > 0)
        errText.append(buf, (size_t)n);
    close(err[0]);
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << st;
    EXPECT_NE(errText.find("ERROR: Cannot send data to the printer"), std::string::npos) << errText;
}

TEST(JobStream, SigtermInTheMiddleOfAPageCancelsTheJob)
{
    mosaictest::TempDir dir;
    std::string path = dir.file("job.ras");
    // A page large enough that the filter is still busy with it when the signal comes.
    mosaictest::writeRaster(path, {contentPage(0, 2000, 3000, 4), contentPage(1, 2000, 3000, 4)});
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        freopen("/dev/null", "w", stderr);
        setenv("PPD", (std::string(MOSAIC_TEST_DATA) + "/minimal.ppd").c_str(), 1);
        execl(kBinary.c_str(), "q", "1", "u", "t", "1", "Gradiation=Fine", path.c_str(), (char*)nullptr);
        _exit(127);
    }
    close(out[1]);
    std::string stream;
    char buf[65536];
    ssize_t n;
    bool signalled = false;
    while ((n = read(out[0], buf, sizeof buf)) > 0) {
        // The search covers everything received so far, so a marker split between two reads is
        // still found.
        stream.append(buf, (size_t)n);
        // The first band of the first page is out: the job is in the middle of a page.
        if (!signalled && stream.find("GDIB") != std::string::npos) {
            kill(pid, SIGTERM);
            // The signal is sent once, but reading goes on to the end of the stream so that the
            // filter can finish writing its cancel sequence.
            signalled = true;
        }
    }
    close(out[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    // Without this the test could pass judgement on a job that never got the signal.
    ASSERT_TRUE(signalled);
    // WIFEXITED is false for a process killed by the signal, so the filter must catch SIGTERM and
    // end by itself.
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << st;
    inspect::StreamLayout layout;
    inspect::Fault fault;
    // The page was cut short, yet what was sent must still parse as a well-formed stream.
    EXPECT_TRUE(inspect::readStream((const unsigned char*)stream.data(), stream.size(), &layout, &fault)) << fault.what;
    EXPECT_TRUE(layout.cancelled);
    // 532 bytes are the 16-byte cancel command, the 4-byte trailer and the 512-byte closing run.
    EXPECT_EQ(stream.substr(stream.size() - 532), "GDIC CANCEL     JIDG" + kNulls);
}

namespace {

// The screener and the printer-stream stage driven in this process, the stream going to a
// file: one page of `height` lines of some toner in every channel, cancelled once the last
// line is in and before its band is sent.
void pageCancelledAtItsLastLine(Quality quality, unsigned width, unsigned height, int outputFD)
{
    // The locals are declared so that each object comes after those it is given, and is therefore
    // destroyed before them.
    JobSettings settings;
    settings.quality = quality;
    FdOutputSink output(outputFD);
    mosaictest::DiscardedMessages messages;
    JobLog log(messages);
    CancelToken cancel;
    WorkerPool workers;
    workers.start(4);
    PlanarFilter planes(workers, log);
    GDIFilter writer(planes, workers, output, cancel, log);
    writer.startJob(settings);
    PageSetup page;
    page.width = width;
    page.height = height;
    const PlaneGeometry geometry = planeGeometry(page, settings, 0);
    // The screener's page is opened before the writer's, with the geometry that also sets the line
    // length below. A failed assertion returns only from this helper, and the calling test carries
    // on.
    ASSERT_TRUE(planes.startPage(geometry, 0));
    ASSERT_TRUE(writer.startPage(page, 0, false, true));
    std::vector<unsigned char> line((size_t)geometry.linePixels * 4);
    for (size_t i = 0; i < line.size(); ++i)
        line[i] = (unsigned char)(40 + i % 7 * 30);
    for (unsigned y = 0; y < height; ++y)
        ASSERT_TRUE(planes.addLine(line.data(), 0xF));
    // The token is set after the last line and before sendBands, so the timing does not depend on
    // a real signal arriving at the right moment.
    cancel.cancel();
    writer.sendBands(false);
    writer.endPage(0);
    planes.endPage();
    writer.endJob(false);
}

} // namespace

TEST(JobStream, ACancelDuringThePagesLastBandStillMarksItLast)
{
    // The signal is noticed after the black plane of the page's only band: that band goes out
    // with black alone, and its header must still say that it is the first and the last.
    mosaictest::TempDir dir;
    const std::string path = dir.file("out.prn");
    FILE* out = fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    // Fine quality has bands of 64 lines, so 40 lines make a single band that is still unsent when
    // the cancel comes.
    pageCancelledAtItsLastLine(Quality::Fine, 64, 40, fileno(out));
    // Closed before the file is read back, and only after the helper has finished with the
    // descriptor.
    fclose(out);
    const std::string stream = mosaictest::readFile(path);
    inspect::StreamLayout layout;
    inspect::Fault fault;
    EXPECT_TRUE(inspect::readStream((const unsigned char*)stream.data(), stream.size(), &layout, &fault))
        << fault.what << " at " << fault.offset;
    EXPECT_TRUE(layout.cancelled);
    ASSERT_EQ(layout.pages.size(), 1u);
    ASSERT_EQ(layout.pages[0].bands.size(), 1u);
    const inspect::BandInfo& band = layout.pages[0].bands[0];
    // 3 is the first-band bit 1 plus the last-band bit 2, both on the same band.
    EXPECT_EQ(band.flags, 3u);
    EXPECT_GT(band.length[inspect::kPlaneK], 0u);
    EXPECT_EQ(band.length[inspect::kPlaneC] + band.length[inspect::kPlaneM] + band.length[inspect::kPlaneY], 0u)
        << "the later planes are left out";
}
