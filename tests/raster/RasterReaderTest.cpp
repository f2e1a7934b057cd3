// The raster reader: lines of uncompressed raster used where they lie in its buffer, lines of
// compressed raster through libcups, streams of either byte order, input from a pipe in pieces of any size, the clean
// end of input told from a cut header, and reading given up while no input comes.
#include "raster/RasterReader.h"
#include "tests/support/RasterFixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using mosaictest::Page;
using mosaictest::pageHeader;

namespace {

struct Patient : RasterReader::Waiting {
    bool stopped() override { return stopAfterIdle >= 0 && idleCalls > stopAfterIdle; }
    bool idle() override
    {
        ++idleCalls;
        return true;
    }
    int idleCalls = 0;
    int stopAfterIdle = -1; // stop once idle was called more often than this; -1: never
};

// A page whose every line differs from its neighbours, so a line out of place shows.
Page numberedPage(unsigned width, unsigned height, unsigned channels, unsigned seed)
{
    return {pageHeader(width, height, channels), [=](unsigned y, unsigned char* line) {
                for (unsigned i = 0; i < width * channels; ++i)
                    line[i] = (unsigned char)(i * 7 + y * 13 + seed);
            }};
}

std::string rasterBytes(const std::vector<Page>& pages, cups_mode_t mode)
{
    mosaictest::TempDir dir;
    const std::string path = dir.file("pages.ras");
    if (mode == CUPS_RASTER_WRITE) {
        mosaictest::writeRaster(path, pages);
    } else {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        cups_raster_t* r = cupsRasterOpen(fd, mode);
        for (const Page& page : pages) {
            cups_page_header2_t h = page.header;
            cupsRasterWriteHeader2(r, &h);
            const std::vector<unsigned char> pixels = mosaictest::pagePixels(page);
            cupsRasterWritePixels(r, const_cast<unsigned char*>(pixels.data()), (unsigned)pixels.size());
        }
        cupsRasterClose(r);
        close(fd);
    }
    return mosaictest::readFile(path);
}

// Reads every page; each line is checked against the page's pixels. Counts the lines that
// came from the reader's buffer rather than the spare line.
struct ReadBack {
    unsigned pages = 0;
    unsigned linesInPlace = 0;
    unsigned linesInSpare = 0;
    bool linesMatch = true;
    bool endedCleanly = false;
};

ReadBack readAll(RasterReader& reader, const std::vector<Page>& pages)
{
    ReadBack back;
    cups_page_header2_t header;
    EXPECT_TRUE(reader.open());
    while (reader.readHeader(&header)) {
        if (back.pages >= pages.size()) {
            ADD_FAILURE() << "more pages than written";
            break;
        }
        const std::vector<unsigned char> pixels = mosaictest::pagePixels(pages[back.pages]);
        std::vector<unsigned char> spare(header.cupsBytesPerLine);
        for (unsigned y = 0; y < header.cupsHeight; ++y) {
            const unsigned char* line = reader.readLine(spare.data());
            if (!line) {
                ADD_FAILURE() << "page " << back.pages + 1 << " line " << y << " missing";
                return back;
            }
            (line == spare.data() ? back.linesInSpare : back.linesInPlace)++;
            back.linesMatch = back.linesMatch && memcmp(line, pixels.data() + (size_t)y * header.cupsBytesPerLine,
                                                        header.cupsBytesPerLine) == 0;
        }
        ++back.pages;
    }
    back.endedCleanly = reader.endedCleanly();
    return back;
}

int fileWith(const std::string& bytes, mosaictest::TempDir& dir)
{
    const std::string path = dir.file("input.ras");
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return open(path.c_str(), O_RDONLY);
}

// The raster stream of the pages written into a file, read back from it.
ReadBack readStream(const std::string& stream, const std::vector<Page>& pages)
{
    mosaictest::TempDir dir;
    const int fd = fileWith(stream, dir);
    Patient waiting;
    RasterReader reader(fd, waiting);
    const ReadBack back = readAll(reader, pages);
    close(fd);
    return back;
}

// The pages written in `mode` into a file, read back from it.
ReadBack readFile(const std::vector<Page>& pages, cups_mode_t mode)
{
    return readStream(rasterBytes(pages, mode), pages);
}

TEST(RasterReader, UncompressedLinesAreUsedWhereTheyLieInTheBuffer)
{
    const std::vector<Page> pages = {numberedPage(301, 40, 4, 1), numberedPage(777, 25, 1, 2)};
    const ReadBack back = readFile(pages, CUPS_RASTER_WRITE);
    EXPECT_EQ(back.pages, 2u);
    EXPECT_TRUE(back.linesMatch);
    EXPECT_EQ(back.linesInPlace, 65u);
    EXPECT_EQ(back.linesInSpare, 0u);
    EXPECT_TRUE(back.endedCleanly);
}

// A one-page stream of this host's byte order (little-endian) in the other one, as a
// big-endian host writes it: the sync word and the header's 81 numeric words from
// AdvanceDistance on turned; 8-bit samples are the same either way.
std::string bigEndian(std::string stream)
{
    std::reverse(stream.begin(), stream.begin() + 4);
    const size_t first = 4 + offsetof(cups_page_header2_t, AdvanceDistance);
    for (size_t word = 0; word < 81; ++word)
        std::reverse(stream.begin() + (long)(first + 4 * word), stream.begin() + (long)(first + 4 * word + 4));
    return stream;
}

TEST(RasterReader, BigEndianStreamsReadAsLittleEndianOnes)
{
    const struct {
        cups_mode_t mode;
        const char* sync;
        bool inPlace;
    } cases[] = {
        {CUPS_RASTER_WRITE, "RaS3", true},
        {CUPS_RASTER_WRITE_COMPRESSED, "RaS2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sync);
        const std::vector<Page> pages = {numberedPage(301, 40, 4, 8)};
        const std::string stream = bigEndian(rasterBytes(pages, c.mode));
        ASSERT_EQ(stream.substr(0, 4), c.sync);
        const ReadBack back = readStream(stream, pages);
        EXPECT_EQ(back.pages, 1u);
        EXPECT_TRUE(back.linesMatch);
        EXPECT_EQ(back.linesInPlace, c.inPlace ? 40u : 0u);
        EXPECT_TRUE(back.endedCleanly);
    }
}

TEST(RasterReader, CompressedLinesAreUnpackedIntoTheSpareLine)
{
    const std::vector<Page> pages = {numberedPage(301, 40, 4, 3), numberedPage(64, 9, 1, 4)};
    const ReadBack back = readFile(pages, CUPS_RASTER_WRITE_COMPRESSED);
    EXPECT_EQ(back.pages, 2u);
    EXPECT_TRUE(back.linesMatch);
    EXPECT_EQ(back.linesInPlace, 0u);
    EXPECT_EQ(back.linesInSpare, 49u);
    EXPECT_TRUE(back.endedCleanly);
}

// Several times the buffer, through a pipe in pieces that never match a line or the buffer:
// lines that straddle the end of the buffer come out whole and in order.
TEST(RasterReader, APipeFedInOddPiecesGivesEveryLineWhole)
{
    const std::vector<Page> pages = {numberedPage(2999, 150, 4, 5), numberedPage(1001, 700, 1, 6),
                                     numberedPage(2999, 120, 4, 7)};
    const std::string bytes = rasterBytes(pages, CUPS_RASTER_WRITE);
    ASSERT_GT(bytes.size(), 2 * RasterReader::kBufferBytes);
    int link[2];
    ASSERT_EQ(pipe(link), 0);
    std::thread writer([&] {
        // A reader that stops early closes the pipe: the write then fails instead of the process.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        size_t piece = 1;
        for (size_t at = 0; at < bytes.size(); at += piece, piece = piece * 3 % 65521 + 1) {
            const size_t n = std::min(piece, bytes.size() - at);
            if (write(link[1], bytes.data() + at, n) != (ssize_t)n)
                break;
        }
        close(link[1]);
    });
    Patient waiting;
    RasterReader reader(link[0], waiting);
    const ReadBack back = readAll(reader, pages);
    close(link[0]);
    writer.join();
    EXPECT_EQ(back.pages, 3u);
    EXPECT_TRUE(back.linesMatch);
    EXPECT_EQ(back.linesInPlace, 970u);
    EXPECT_TRUE(back.endedCleanly);
}

// Input that ends inside the second page header is a damaged stream, not the end of the job,
// although the header's first bytes were already in the buffer with the first page's lines.
TEST(RasterReader, InputEndingInsideAHeaderIsNotACleanEnd)
{
    const std::vector<Page> pages = {numberedPage(100, 10, 1, 8), numberedPage(100, 10, 1, 9)};
    const std::string bytes = rasterBytes(pages, CUPS_RASTER_WRITE);
    const size_t firstPage = 4 + sizeof(cups_page_header2_t) + 100 * 10;
    mosaictest::TempDir dir;
    const int fd = fileWith(bytes.substr(0, firstPage + 100), dir);
    Patient waiting;
    RasterReader reader(fd, waiting);
    const ReadBack back = readAll(reader, {pages[0]});
    close(fd);
    EXPECT_EQ(back.pages, 1u);
    EXPECT_FALSE(back.endedCleanly);
    EXPECT_EQ(reader.readError(), 0);
    EXPECT_FALSE(reader.cancelled());
}

// While no line comes, the job is asked to do its idle work; once it wants to stop, the read
// ends without input and says it was given up.
TEST(RasterReader, ReadingStopsWhileNoInputComes)
{
    const std::vector<Page> pages = {numberedPage(100, 10, 1, 10)};
    const std::string bytes = rasterBytes(pages, CUPS_RASTER_WRITE);
    int link[2];
    ASSERT_EQ(pipe(link), 0);
    // The header and three lines; the writer then keeps the pipe open without writing.
    const size_t part = 4 + sizeof(cups_page_header2_t) + 100 * 3;
    ASSERT_EQ(write(link[1], bytes.data(), part), (ssize_t)part);
    Patient waiting;
    waiting.stopAfterIdle = 3;
    RasterReader reader(link[0], waiting);
    ASSERT_TRUE(reader.open());
    cups_page_header2_t header;
    ASSERT_TRUE(reader.readHeader(&header));
    unsigned char spare[100];
    for (int y = 0; y < 3; ++y)
        ASSERT_NE(reader.readLine(spare), nullptr);
    EXPECT_EQ(reader.readLine(spare), nullptr);
    EXPECT_TRUE(reader.cancelled());
    EXPECT_EQ(waiting.idleCalls, 4);
    close(link[0]);
    close(link[1]);
}

} // namespace
