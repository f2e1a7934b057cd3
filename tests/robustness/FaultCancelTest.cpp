// Faults around the filter (temporary folder, output, PPD), SIGTERM at many moments of a
// job, concurrent filters, and peak memory of large pages: all through the real binary.
#include "tests/robustness/FilterProcess.h"
#include "tests/robustness/JobChecks.h"
#include "tests/support/RasterFixture.h"

#include <cups/raster.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using mosaictest::Page;
using mosaictest::pageHeader;
using robust::FilterProcess;
using robust::nowMs;
using robust::Output;
using robust::ProcessOptions;

namespace {

const std::string kPPDEnv = std::string("PPD=") + MOSAIC_TEST_DATA + "/minimal.ppd";

Page page(unsigned width, unsigned height, unsigned channels = 4)
{
    return {pageHeader(width, height, channels), [=](unsigned y, unsigned char* line) {
                for (unsigned i = 0; i < width * channels; ++i)
                    line[i] = (unsigned char)((i * 7 + y * 11) % 251);
            }};
}

std::string rasterFile(const mosaictest::TempDir& dir, const std::vector<Page>& pages, const char* name = "in.ras")
{
    std::string path = dir.file(name);
    mosaictest::writeRaster(path, pages);
    return path;
}

ProcessOptions job(const std::string& tmp, const std::string& options = "", const std::string& stdinPath = "")
{
    ProcessOptions o;
    o.args = {"11", "user", "title", "1", options};
    o.env = {kPPDEnv, "TMPDIR=" + tmp};
    o.stdinPath = stdinPath;
    return o;
}

// ---- faults ----

TEST(Faults, TemporaryFolderMissingFallsBackToMemory)
{
    mosaictest::TempDir dir;
    std::string in = rasterFile(dir, {page(200, 150), page(120, 90, 1)});
    FilterProcess p(job(dir.file("no-such-folder"), "Gradiation=Fine", in));
    ASSERT_TRUE(p.waitExit(60000));
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_TRUE(robust::endsComplete(p.out));
    EXPECT_EQ(robust::printedPages(p.out), 2u);
}

// A real full file system: a tiny tmpfs (needs root; skipped elsewhere).
TEST(Faults, ALongTemporaryFolderPathLeavesNothingBehind)
{
    // Over 1,024 characters: too long for a name kept in a fixed field, fine for the system.
    mosaictest::TempDir dir;
    std::string folder = dir.path;
    while (folder.size() <= 1034) {
        folder += "/" + std::string(100, 'd');
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0) << folder.size();
    }
    std::string in = rasterFile(dir, {page(400, 300), page(400, 300)});
    FilterProcess p(job(folder, "Duplex=DuplexNoTumble Gradiation=Standard", in));
    ASSERT_TRUE(p.waitExit(60000));
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_TRUE(robust::endsComplete(p.out));
    EXPECT_EQ(robust::printedPages(p.out), 2u);
    DIR* d = opendir(folder.c_str());
    ASSERT_NE(d, nullptr);
    int left = 0;
    while (dirent* e = readdir(d))
        left += strcmp(e->d_name, ".") && strcmp(e->d_name, "..");
    closedir(d);
    EXPECT_EQ(left, 0) << "temporary files left behind";
}

TEST(Faults, TemporaryFolderFullFallsBackToMemory)
{
    mosaictest::TempDir dir;
    std::string mnt = dir.file("full");
    ASSERT_EQ(mkdir(mnt.c_str(), 0700), 0);
    if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here";
    std::string in = rasterFile(dir, {page(600, 400)});
    FilterProcess p(job(mnt, "Gradiation=Fine", in));
    bool exited = p.waitExit(60000);
    std::vector<std::string> left;
    DIR* d = opendir(mnt.c_str());
    while (dirent* e = d ? readdir(d) : nullptr)
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
            left.push_back(e->d_name);
    if (d)
        closedir(d);
    umount(mnt.c_str());
    ASSERT_TRUE(exited);
    EXPECT_EQ(p.termSignal, 0) << "ended by signal " << p.termSignal;
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_TRUE(robust::endsComplete(p.out));
    EXPECT_EQ(robust::printedPages(p.out), 1u);
    EXPECT_TRUE(left.empty()) << left.size() << " files left, first " << left[0];
}

TEST(Faults, OutputFailuresEndTheJobWithinASecond)
{
    mosaictest::TempDir dir;
    mosaictest::TempDir tmp;
    std::string in = rasterFile(dir, {page(400, 300), page(400, 300)});
    for (Output output : {Output::DevFull, Output::ClosedPipe}) {
        SCOPED_TRACE(output == Output::DevFull ? "/dev/full" : "closed pipe");
        ProcessOptions o = job(tmp.path, "", in);
        o.output = output;
        long long start = nowMs();
        FilterProcess p(o);
        ASSERT_TRUE(p.waitExit(5000));
        EXPECT_LT(nowMs() - start, 1000);
        EXPECT_EQ(p.termSignal, 0);
        EXPECT_EQ(p.status, 1) << p.err;
        std::vector<std::string> errors = robust::errorLines(p.err);
        ASSERT_EQ(errors.size(), 1u) << p.err;
        EXPECT_NE(errors[0].find("Cannot send data to the printer"), std::string::npos) << errors[0];
        EXPECT_TRUE(tmp.entries().empty());
    }
}

TEST(Faults, UnreadablePPDStillPrintsWithJobOptions)
{
    mosaictest::TempDir dir;
    mosaictest::TempDir tmp;
    std::string garbage = dir.file("garbage.ppd");
    FILE* f = fopen(garbage.c_str(), "w");
    fputs("this is not a PPD file\n\x01\x02", f);
    fclose(f);
    std::string in = rasterFile(dir, {page(100, 70)});
    for (const std::string& ppd : {dir.file("missing.ppd"), dir.path, garbage}) {
        SCOPED_TRACE(ppd);
        ProcessOptions o = job(tmp.path, "Gradiation=Standard", in);
        o.env[0] = "PPD=" + ppd;
        FilterProcess p(o);
        ASSERT_TRUE(p.waitExit(30000));
        EXPECT_EQ(p.status, 0) << p.err;
        EXPECT_TRUE(robust::endsComplete(p.out));
        EXPECT_EQ(robust::printedPages(p.out), 1u);
    }
}

// ---- cancellation ----

// SIGTERM after `bytes` of the input have been fed and the filter had `settle` ms to work on
// them: exit status 1 within a second, a stream that ends as cancelled, no temporary file.
void cancelAfter(const std::string& input, size_t bytes, int settleMs, const std::string& options,
                 size_t waitForOutput = 0)
{
    mosaictest::TempDir tmp;
    FilterProcess p(job(tmp.path, options));
    p.feed(input.data(), bytes);
    p.pump(settleMs, waitForOutput ? waitForOutput : (size_t)-1);
    if (waitForOutput) {
        ASSERT_GE(p.out.size(), waitForOutput) << "the filter did not get that far";
    }
    long long start = nowMs();
    p.signal(SIGTERM);
    ASSERT_TRUE(p.waitExit(5000)) << "no exit after SIGTERM";
    EXPECT_LT(nowMs() - start, 1000);
    EXPECT_EQ(p.termSignal, 0);
    EXPECT_EQ(p.status, 1) << p.err;
    EXPECT_TRUE(robust::endsCancelled(p.out)) << p.err;
    EXPECT_TRUE(robust::errorLines(p.err).empty()) << p.err;
    EXPECT_TRUE(tmp.entries().empty());
}

std::string twoPageJob(const mosaictest::TempDir& dir)
{
    return mosaictest::readFile(rasterFile(dir, {page(300, 200), page(300, 200, 1)}));
}

TEST(Cancel, BeforeAnyInput)
{
    mosaictest::TempDir dir;
    cancelAfter(twoPageJob(dir), 0, 300, "");
}

TEST(Cancel, AtManyPointsOfTheInput)
{
    mosaictest::TempDir dir;
    const std::string input = twoPageJob(dir);
    // Inside the sync word, the first header, the first page's lines (at and between band
    // boundaries), the second header and the second page.
    const size_t header = 4 + sizeof(cups_page_header2_t);
    const size_t line = 300 * 4;
    for (size_t at : {(size_t)2, (size_t)300, header, header + line * 64, header + line * 64 + 5, header + line * 150,
                      header + line * 200 + 100, input.size() - 3000, input.size() - 1}) {
        SCOPED_TRACE(at);
        cancelAfter(input, at, 250, "Gradiation=Fine");
    }
}

TEST(Cancel, MidBandWithBandsAlreadySent)
{
    mosaictest::TempDir dir;
    const std::string input = mosaictest::readFile(rasterFile(dir, {page(1000, 1000)}));
    const size_t header = 4 + sizeof(cups_page_header2_t);
    // Four bands of 64 lines and half of the fifth: the first bands are out.
    cancelAfter(input, header + 1000 * 4 * (4 * 64 + 32), 3000, "Gradiation=Fine", 512 + 64 + 64 + 32);
}

TEST(Cancel, WhileDuplexFrontSideIsHeld)
{
    mosaictest::TempDir dir;
    const std::string input = mosaictest::readFile(rasterFile(dir, {page(300, 200), page(300, 200), page(300, 200)}));
    const size_t pageBytes = sizeof(cups_page_header2_t) + 300 * 4 * 200;
    // The front side is complete and held; the back side is half read.
    cancelAfter(input, 4 + pageBytes + pageBytes / 2, 800, "Duplex=DuplexNoTumble");
    // The whole first sheet went out; the second front side is held.
    cancelAfter(input, 4 + 2 * pageBytes + 100, 800, "Duplex=DuplexTumble");
}

// The "PAGE:" lines of a job's standard error, in order.
std::vector<std::string> pageLines(const std::string& err)
{
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("PAGE: ", 0) == 0)
            lines.push_back(line);
    return lines;
}

TEST(Cancel, AHeldFrontSideThatNeverLeavesIsNotCounted)
{
    // CUPS counts a page by its "PAGE:" line; a duplex front side is held until its back
    // side is out, so a cancel in between drops it and it must not be counted.
    mosaictest::TempDir dir, tmp;
    const std::string input = mosaictest::readFile(rasterFile(dir, {page(300, 200), page(300, 200), page(300, 200)}));
    const size_t pageBytes = sizeof(cups_page_header2_t) + 300 * 4 * 200;
    FilterProcess p(job(tmp.path, "Duplex=DuplexNoTumble"));
    ASSERT_TRUE(p.feed(input.data(), 4 + pageBytes + pageBytes / 2));
    for (long long start = nowMs(); nowMs() - start < 5000 && p.err.find("Printing page 2") == std::string::npos;)
        p.pump(20);
    ASSERT_NE(p.err.find("Printing page 2"), std::string::npos) << "the front side was not finished";
    p.pump(200);
    p.signal(SIGTERM);
    ASSERT_TRUE(p.waitExit(5000));
    EXPECT_TRUE(robust::endsCancelled(p.out));
    EXPECT_EQ(robust::printedPages(p.out), 0u);
    EXPECT_TRUE(pageLines(p.err).empty()) << p.err;

    // The same job left to finish counts every page once, a sheet's back side first.
    FilterProcess whole(job(tmp.path, "Duplex=DuplexNoTumble"));
    ASSERT_TRUE(whole.feed(input));
    whole.closeInput();
    ASSERT_TRUE(whole.waitExit(10000));
    EXPECT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(pageLines(whole.err), (std::vector<std::string>{"PAGE: 2 1", "PAGE: 1 1", "PAGE: 3 1"}));
}

TEST(Cancel, WhileWorkingOnAFileInput)
{
    mosaictest::TempDir dir;
    std::string in = rasterFile(dir, {page(2400, 1600), page(2400, 1600)});
    for (int delay : {0, 20, 150, 400, 900}) {
        SCOPED_TRACE(delay);
        mosaictest::TempDir tmp;
        FilterProcess p(job(tmp.path, "Gradiation=Fine", in));
        // From the leading null commands on: the signal handlers are in place.
        p.pump(5000, 512);
        p.pump(delay);
        long long start = nowMs();
        p.signal(SIGTERM);
        ASSERT_TRUE(p.waitExit(5000));
        EXPECT_LT(nowMs() - start, 1000);
        if (p.status == 0)
            continue; // finished before the signal
        EXPECT_EQ(p.status, 1);
        EXPECT_TRUE(robust::endsCancelled(p.out));
        EXPECT_TRUE(tmp.entries().empty());
    }
}

// ---- concurrency ----

// The job header's packed time stamp (4 bytes at offset 20) is the only byte that may differ.
std::string withoutTimeStamp(std::string out)
{
    inspect::StreamLayout layout;
    inspect::Fault fault;
    inspect::readStream((const unsigned char*)out.data(), out.size(), &layout, &fault);
    if (layout.hasJob && layout.job.offset + 24 <= out.size())
        out.replace(layout.job.offset + 20, 4, 4, '\0');
    return out;
}

TEST(Concurrency, EightFiltersAtOnceGiveTheSerialBytes)
{
    mosaictest::TempDir dir;
    mosaictest::TempDir tmp; // shared by all of them
    const std::vector<std::string> options = {"", "Gradiation=Fine", "Gradiation=Standard Duplex=DuplexNoTumble",
                                              "TonerSave=Save"};
    std::vector<std::string> inputs = {
        rasterFile(dir, {page(500, 300), page(500, 300)}, "a.ras"),
        rasterFile(dir, {page(333, 257, 1), page(333, 257, 1), page(333, 257, 1)}, "b.ras")};
    auto runOne = [&](int i) {
        FilterProcess p(job(tmp.path, options[i % 4], inputs[i % 2]));
        EXPECT_TRUE(p.waitExit(120000));
        EXPECT_EQ(p.status, 0) << p.err;
        return withoutTimeStamp(p.out);
    };
    std::vector<std::string> serial;
    for (int i = 0; i < 8; ++i)
        serial.push_back(runOne(i));
    std::vector<std::string> together(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { together[i] = runOne(i); });
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(robust::endsComplete(together[i]));
        EXPECT_TRUE(together[i] == serial[i]) << "filter " << i << " differs from its serial run";
    }
    EXPECT_TRUE(tmp.entries().empty());
}

// ---- memory ----

// Peak resident memory of whole A4 and A3 600 dpi CMYK pages at Fine. The raster is streamed
// compressed through a pipe, so only the filter's own memory counts.
long peakKilobytes(unsigned width, unsigned height)
{
    mosaictest::TempDir dir;
    mosaictest::TempDir tmp;
    const std::string path = dir.file("page.ras");
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    cups_raster_t* r = cupsRasterOpen(fd, CUPS_RASTER_WRITE_COMPRESSED);
    cups_page_header2_t h = pageHeader(width, height, 4, "A4");
    cupsRasterWriteHeader2(r, &h);
    std::vector<unsigned char> line(h.cupsBytesPerLine);
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x)
            for (unsigned c = 0; c < 4; ++c)
                line[x * 4 + c] = (unsigned char)(((x / 64 + y / 64 + c) % 4) * 60 + (x * (c + 1)) % 40);
        cupsRasterWritePixels(r, line.data(), h.cupsBytesPerLine);
    }
    cupsRasterClose(r);
    close(fd);
    FilterProcess p(job(tmp.path, "Gradiation=Fine", path));
    EXPECT_TRUE(p.waitExit(600000));
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(robust::printedPages(p.out), 1u);
    return p.usage.ru_maxrss;
}

TEST(Memory, PeakResidentMemoryOfA4AndA3FinePages)
{
    const long a4 = peakKilobytes(4961, 7016);
    const long a3 = peakKilobytes(7016, 9921);
    RecordProperty("peak_rss_kb_a4_fine", std::to_string(a4));
    RecordProperty("peak_rss_kb_a3_fine", std::to_string(a3));
    printf("peak resident memory, CMYK 600 dpi Fine: A4 %ld KiB, A3 %ld KiB\n", a4, a3);
    // Generous: the band buffers live in temporary files, not on the heap.
    EXPECT_LT(a4, 400 * 1024);
    EXPECT_LT(a3, 700 * 1024);
}

} // namespace

// ---- delivery while the input pauses ----

namespace {

// Offset just past the band whose header starts at `at`, or 0 while it is not all there.
size_t bandEnd(const std::string& out, size_t at)
{
    if (at + 32 > out.size())
        return 0;
    auto word = [&](size_t offset) {
        const unsigned char* b = (const unsigned char*)out.data() + at + offset;
        return (size_t)b[0] << 24 | (size_t)b[1] << 16 | (size_t)b[2] << 8 | b[3];
    };
    const size_t end = at + 32 + word(8) + word(12) + word(16) + word(20);
    return end <= out.size() ? end : 0;
}

} // namespace

TEST(Delivery, ABandWhoseLinesAreInGoesOutWhileTheInputPauses)
{
    // Band 0 (256 lines at Fast) and the first line of band 1, then the input stalls: band 0
    // must reach the printer during the pause, with every plane, and a cancel in the pause
    // must not cut it short.
    mosaictest::TempDir dir, tmp;
    const unsigned width = 600;
    const std::string input = mosaictest::readFile(rasterFile(dir, {page(width, 600)}));
    const size_t headerBytes = 4 + sizeof(cups_page_header2_t);
    ASSERT_EQ(input.size(), headerBytes + (size_t)width * 4 * 600) << "an uncompressed raster stream";
    FilterProcess p(job(tmp.path, "Gradiation=Fast"));
    ASSERT_TRUE(p.feed(input.data(), headerBytes + (size_t)width * 4 * 257));
    const long long fed = nowMs();
    size_t end = 0;
    while (nowMs() - fed < 3000) {
        p.pump(10);
        const size_t at = p.out.find("GDIB");
        if (at != std::string::npos && (end = bandEnd(p.out, at)) != 0)
            break;
    }
    ASSERT_NE(end, 0u) << "band 0 did not go out while the input paused";
    const long long latency = nowMs() - fed;
    RecordProperty("band0_latency_ms", (int)latency);
    EXPECT_LT(latency, 2000);
    const size_t at = p.out.find("GDIB");
    for (int plane = 0; plane < 4; ++plane)
        EXPECT_NE(p.out.substr(at + 8 + 4 * plane, 4), std::string(4, '\0'))
            << "plane " << plane << " of band 0 is missing";

    p.signal(SIGTERM);
    ASSERT_TRUE(p.waitExit(5000));
    EXPECT_EQ(p.status, 1);
    EXPECT_TRUE(robust::endsCancelled(p.out));
    EXPECT_EQ(p.out.find("GDIB", at + 4), std::string::npos) << "band 1 is not complete and must not go out";
}
