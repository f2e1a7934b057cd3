/*
 * Checks a store that holds a page's raster lines and hands them out in bands of a fixed height,
 * backed by an unnamed file, a heap block or the buffers of a BandPool. A line is written where
 * rasterLine points and then approved, and a band can be read once its lines are approved.
 * Approval runs in page order whichever way the rows are stored; a flipped store keeps the page's
 * last line in row 0, so its last band completes first. Around this, reserveBands can take a
 * band's room before writing and releaseBands gives it back after reading. The tests compare the
 * answers with addresses, bytes, and disk and memory use.
 */
#include "planar/RasterBandBuffer.h"

#include "planar/BandPool.h"

#include "tests/util/BackingFile.h"
#include "tests/util/TempDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <tuple>
#include <vector>

namespace {

// Asked of the system because page sizes differ between machines; the release tests round
// addresses to it to work out which bytes must be given back.
const uintptr_t kPage = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));

class RasterBandBufferTest : public TempDirTest {
protected:
    // Builds a store on a file in the test's own folder, or in memory on request. The row order is
    // set here, before a line is asked for or approved, because both the place of a line and the
    // order in which bands complete depend on it.
    std::unique_ptr<RasterBandBuffer> make(int32_t lines, int32_t bytes, int32_t band, bool flip = false,
                                           bool inMemory = false)
    {
        auto buffer = std::make_unique<RasterBandBuffer>(lines, bytes, band, dir.c_str(), inMemory);
        buffer->setFlipped(flip);
        return buffer;
    }
};

// Each line gets its own marker pattern so a wrong row shows up in the bands.
void fillLine(uint8_t* line, int32_t bytes, int32_t index)
{
    for (int32_t b = 0; b < bytes; ++b)
        line[b] = static_cast<uint8_t>(index * 7 + b + 1);
}

TEST_F(RasterBandBufferTest, BandGeometry)
{
    // The heights follow min(height, lines - k * height) with no floor at zero. For 600 lines in
    // bands of 256, band 2 has 600 - 512 = 88 lines, and the indexes past it give 600 - 768 = -168
    // and 600 - 1024 = -424. A caller must therefore compare an index with bandCount before using
    // its height as a size.
    struct Case {
        int32_t lines, height, count;
        std::vector<int32_t> heights; // indexes 0, 1, ... including past the last band
    };
    const Case cases[] = {
        {600, 256, 3, {256, 256, 88, -168, -424}},
        {512, 256, 2, {256, 256, 0, -256}},
        {1, 64, 1, {1, -63}},
        {0, 128, 0, {0, -128}},
        {130, 64, 3, {64, 64, 2, -62}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lines << " lines in bands of " << c.height);
        auto buffer = make(c.lines, 4, c.height);
        // The count is rounded up: 600 lines make two full bands and one of 88, 512 lines make
        // exactly two, and an empty page has none.
        EXPECT_EQ(buffer->bandCount(), c.count);
        // Lines of 4 bytes, one after the other.
        EXPECT_EQ(buffer->usable(), c.lines > 0);
        // An empty store has neither a first nor a last line, so the distance is taken only where
        // both exist; for 600 lines it is 599 * 4 = 2396 bytes.
        if (c.lines > 0) {
            EXPECT_EQ(buffer->rasterLine(c.lines - 1) - buffer->rasterLine(0), (c.lines - 1) * 4);
        }
        for (size_t k = 0; k < c.heights.size(); ++k)
            EXPECT_EQ(buffer->bandHeightForIndex(static_cast<int32_t>(k)), c.heights[k]) << "band " << k;
    }
}

TEST_F(RasterBandBufferTest, BandsCompleteInPageOrder)
{
    const int32_t bytes = 16;
    auto buffer = make(600, bytes, 256);
    uint8_t* const start = buffer->rasterLine(0);
    ASSERT_NE(start, nullptr);
    for (int32_t i = 0; i < 600; ++i) {
        uint8_t* line = buffer->rasterLine(i);
        ASSERT_EQ(line, start + i * bytes);
        fillLine(line, bytes, i);
        EXPECT_EQ(buffer->band(0) != nullptr, i > 255) << "before approving line " << i;
        EXPECT_EQ(buffer->band(1) != nullptr, i > 511) << "before approving line " << i;
        EXPECT_EQ(buffer->band(2), nullptr) << "before approving line " << i;
        buffer->approveRasterLine(i);
    }
    EXPECT_EQ(buffer->band(0), start);
    EXPECT_EQ(buffer->band(1), start + 256 * bytes);
    // Stops the test on a wrong pointer, because the comparison below reads through it.
    ASSERT_EQ(buffer->band(2), start + 512 * bytes);
    uint8_t expected[bytes];
    fillLine(expected, bytes, 599);
    EXPECT_EQ(memcmp(buffer->band(2) + 87 * bytes, expected, bytes), 0);
}

TEST_F(RasterBandBufferTest, FlippedBandsCompleteFromTheLastAndHoldTheLinesBottomUp)
{
    const int32_t bytes = 8;
    auto buffer = make(600, bytes, 256, true);
    uint8_t* const bottom = buffer->rasterLine(599); // row 0
    ASSERT_NE(bottom, nullptr);
    for (int32_t i = 0; i < 600; ++i) {
        uint8_t* line = buffer->rasterLine(i);
        // Line i is stored in row 599 - i, so addresses fall as the page advances.
        ASSERT_EQ(line, bottom + (599 - i) * bytes);
        fillLine(line, bytes, i);
        EXPECT_EQ(buffer->band(2) != nullptr, i > 87) << "before approving line " << i;
        EXPECT_EQ(buffer->band(1) != nullptr, i > 343) << "before approving line " << i;
        EXPECT_EQ(buffer->band(0), nullptr) << "before approving line " << i;
        buffer->approveRasterLine(i);
    }
    ASSERT_EQ(buffer->band(0), bottom);
    ASSERT_EQ(buffer->band(2), bottom + 512 * bytes);
    // Band 2's first row holds raster line 87, its last the page's first line.
    uint8_t expected[bytes];
    fillLine(expected, bytes, 87);
    EXPECT_EQ(memcmp(buffer->band(2), expected, bytes), 0);
    fillLine(expected, bytes, 0);
    EXPECT_EQ(memcmp(buffer->band(2) + 87 * bytes, expected, bytes), 0);
    fillLine(expected, bytes, 599);
    EXPECT_EQ(memcmp(buffer->band(0), expected, bytes), 0);
}

// With one line per band, band(k) is complete exactly when k lines are approved (not
// flipped) or the last k lines of the store are (flipped), which exposes the mark.
int32_t approvedLines(RasterBandBuffer& buffer, bool flipped)
{
    int32_t count = 0;
    // The loop looks at each row instead of stopping at the first gap, so a band that became
    // readable out of turn would raise the count too.
    for (int32_t k = 0; k < buffer.bandCount(); ++k) {
        const int32_t row = flipped ? buffer.bandCount() - 1 - k : k;
        if (buffer.band(row) != nullptr)
            ++count;
    }
    return count;
}

TEST_F(RasterBandBufferTest, OnlyTheNextLineInPageOrderIsApproved)
{
    for (bool flipped : {false, true}) {
        SCOPED_TRACE(flipped ? "flipped" : "not flipped");
        auto buffer = make(10, 2, 1, flipped);
        const struct {
            int32_t line;
            int32_t approvedAfter;
        } steps[] = {
            {1, 0},
            {0, 1},
            {1, 2},
            {2, 3},
            {5, 3},
            {2, 3},
            {3, 4},
            {4, 5},
            {-1, 5},
            {10, 5},
            {std::numeric_limits<int32_t>::min(), 5},
            {5, 6},
            {6, 7},
            {7, 8},
            {8, 9},
            {9, 10},
            {10, 10},
            {9, 10},
        };
        for (const auto& step : steps) {
            buffer->approveRasterLine(step.line);
            EXPECT_EQ(approvedLines(*buffer, flipped), step.approvedAfter) << "after approving " << step.line;
        }
    }
}

TEST_F(RasterBandBufferTest, BandIndexOutsideThePageIsNull)
{
    for (bool flipped : {false, true}) {
        auto buffer = make(600, 4, 256, flipped);
        // With the whole page approved, a null band can only come from its index. The extreme
        // indexes matter because multiplying them by the band height of 256 does not fit in 32
        // bits.
        for (int32_t i = 0; i < 600; ++i)
            buffer->approveRasterLine(i);
        EXPECT_NE(buffer->band(0), nullptr);
        EXPECT_EQ(buffer->band(-1), nullptr);
        EXPECT_EQ(buffer->band(buffer->bandCount()), nullptr);
        EXPECT_EQ(buffer->band(std::numeric_limits<int32_t>::max()), nullptr);
        EXPECT_EQ(buffer->band(std::numeric_limits<int32_t>::min()), nullptr);
    }
}

class RasterLineOutside : public RasterBandBufferTest, public testing::WithParamInterface<std::tuple<bool, int32_t>> {};

// A stage never ends the process: a line outside the page has no storage, and the caller
// fails its job.
TEST_P(RasterLineOutside, HasNoStorage)
{
    const bool flipped = std::get<0>(GetParam());
    const int32_t line = std::get<1>(GetParam());
    auto buffer = make(600, 4, 256, flipped);
    // The first and last lines must have storage first; otherwise a store that got no memory would
    // pass the null check below.
    ASSERT_NE(buffer->rasterLine(0), nullptr);
    ASSERT_NE(buffer->rasterLine(599), nullptr);
    EXPECT_EQ(buffer->rasterLine(line), nullptr);
}

INSTANTIATE_TEST_SUITE_P(BothOrders, RasterLineOutside,
                         testing::Combine(testing::Bool(), testing::Values(600, -1, std::numeric_limits<int32_t>::max(),
                                                                           std::numeric_limits<int32_t>::min())));

TEST_F(RasterBandBufferTest, NewStoreReadsAsZeros)
{
    // An ordinary file whose path is then passed as the folder, so that no temporary file can be
    // made in it.
    const std::string plainFile = file("plain-file");
    FILE* made = fopen(plainFile.c_str(), "w");
    ASSERT_NE(made, nullptr);
    fclose(made);
    const struct {
        const char* name;
        std::string folder;
        bool inMemory;
        bool onDisk;
    } cases[] = {
        {"on disk", dir, false, true},
        {"asked for memory", dir, true, false},
        {"folder missing", file("missing"), false, false},
        {"folder is a regular file", plainFile, false, false},
    };
    const int32_t lines = 300, bytes = 1000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RasterBandBuffer buffer(lines, bytes, 256, c.folder.c_str(), c.inMemory);
        // A folder that cannot be used does not fail the store: it falls back to memory, which
        // must read as zeros just as the file does.
        EXPECT_EQ(buffer.onDisk(), c.onDisk);
        const uint8_t* first = buffer.rasterLine(0);
        ASSERT_NE(first, nullptr);
        int64_t nonZero = 0;
        // Lines follow each other without gaps, so one pass over 300 * 1000 bytes covers the
        // store. Nothing has been written yet, so the zeros are the store's own.
        for (int32_t b = 0; b < lines * bytes; ++b)
            nonZero += first[b] != 0;
        EXPECT_EQ(nonZero, 0);
        for (int32_t i = 0; i < lines; ++i)
            buffer.approveRasterLine(i);
        EXPECT_EQ(buffer.band(0), first);
        // Looked at while the store is still alive: its file shows no name in the folder, and the
        // missing folder was not created.
        EXPECT_EQ(entriesOf(dir), std::vector<std::string>{"plain-file"});
    }
}

TEST_F(RasterBandBufferTest, NothingIsLeftInTheFolder)
{
    const std::string shortFolder = file("short");
    ASSERT_EQ(mkdir(shortFolder.c_str(), 0700), 0);
    // A deep path shows that the file's path is neither cut short nor moved elsewhere when the
    // folder's name is long.
    const std::string longFolder = nestedFolder(file("long"), 1001);
    for (const std::string& folder : {shortFolder, longFolder}) {
        SCOPED_TRACE(testing::Message() << "folder of " << folder.size() << " characters");
        {
            RasterBandBuffer buffer(600, 16, 256, folder.c_str());
            ASSERT_TRUE(buffer.onDisk());
            // Finds the file behind the mapping from an address in it, the only way to reach a
            // file that no folder lists.
            const BackingFile backing = backingOf(buffer.rasterLine(0));
            ASSERT_TRUE(backing.found);
            EXPECT_TRUE(startsWith(backing.name, folder + "/")) << backing.name;
            EXPECT_EQ(backing.st.st_nlink, 0u) << "the file still has a name";
            for (int32_t k = 0; k < buffer.bandCount(); ++k)
                ASSERT_TRUE(buffer.reserveBands(k, k));
            for (int32_t i = 0; i < 600; ++i) {
                fillLine(buffer.rasterLine(i), 16, i);
                buffer.approveRasterLine(i);
            }
            EXPECT_NE(buffer.band(2), nullptr);
            // Checked here with the store in use, and again after the inner block has destroyed
            // it.
            EXPECT_EQ(entriesOf(folder), std::vector<std::string>{});
        }
        EXPECT_EQ(entriesOf(folder), std::vector<std::string>{});
    }
}

TEST_F(RasterBandBufferTest, BandOfLineIsTheBandThatStoresTheLine)
{
    const struct {
        bool flipped;
        int32_t line, band;
    } named[] = {
        {false, 0, 0}, {false, 255, 0}, {false, 256, 1}, {false, 599, 2},
        {true, 0, 2},  {true, 87, 2},   {true, 88, 1},   {true, 599, 0},
    };
    for (const auto& n : named) {
        auto buffer = make(600, 4, 256, n.flipped);
        EXPECT_EQ(buffer->bandOfLine(n.line), n.band) << (n.flipped ? "flipped, " : "") << "line " << n.line;
    }
    // Every line lies inside the band bandOfLine names.
    const struct {
        int32_t lines, bytes, height;
    } geometries[] = {{600, 4, 256}, {130, 3, 64}, {7, 5, 1}, {10, 2, 10}};
    for (const auto& g : geometries)
        for (bool flipped : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << g.lines << " lines in bands of " << g.height << (flipped ? ", flipped" : ""));
            auto buffer = make(g.lines, g.bytes, g.height, flipped);
            // Every line is approved because band() answers null for an incomplete band, and its
            // address is needed below.
            for (int32_t i = 0; i < g.lines; ++i)
                buffer->approveRasterLine(i);
            for (int32_t i = 0; i < g.lines; ++i) {
                const int32_t k = buffer->bandOfLine(i);
                ASSERT_GE(k, 0) << "line " << i;
                ASSERT_LT(k, buffer->bandCount()) << "line " << i;
                const uint8_t* start = buffer->band(k);
                const uint8_t* line = buffer->rasterLine(i);
                // The band's own height sets the upper bound, so a short last band is held to its
                // real size: 130 lines in bands of 64 leave 2 lines, or 6 bytes of 3-byte lines.
                EXPECT_TRUE(line >= start && line < start + buffer->bandHeightForIndex(k) * g.bytes)
                    << "line " << i << " is not in band " << k;
            }
        }
}

TEST_F(RasterBandBufferTest, ReserveBandTakesOnlyThatBandsDiskSpace)
{
    const int32_t lines = 35, bytes = 4096, height = 10;
    const int64_t bandBytes = int64_t(height) * bytes;
    auto buffer = make(lines, bytes, height);
    ASSERT_TRUE(buffer->onDisk());
    const uint8_t* memory = buffer->rasterLine(0);
    // A new file store has its full length but no disk blocks yet, so what is counted later comes
    // from the reservations.
    ASSERT_EQ(allocatedBytes(memory), 0);
    const struct {
        int32_t band;
        int64_t allocatedAfter;
    } steps[] = {
        {1, bandBytes},
        {3, bandBytes + 5 * bytes}, // the last band holds 5 lines
        {-1, bandBytes + 5 * bytes},
        {4, bandBytes + 5 * bytes},
        {std::numeric_limits<int32_t>::min(), bandBytes + 5 * bytes},
    };
    for (const auto& s : steps) {
        // Indexes outside the page answer false and leave the disk use as it was. Band 1 takes 10
        // * 4096 = 40960 bytes and band 3 another 5 * 4096 = 20480, which makes 61440.
        EXPECT_EQ(buffer->reserveBands(s.band, s.band), s.band >= 0 && s.band < buffer->bandCount())
            << "band " << s.band;
        EXPECT_EQ(allocatedBytes(memory), s.allocatedAfter) << "after reserving band " << s.band;
    }
    // The blocks are those of the band's lines.
    memset(buffer->rasterLine(10), 1, static_cast<size_t>(bandBytes));
    memset(buffer->rasterLine(30), 1, static_cast<size_t>(5 * bytes));
    // Writing into reserved blocks takes no more disk. Had the reservation covered other rows,
    // these writes would have allocated new blocks and the total would have grown.
    EXPECT_EQ(allocatedBytes(memory), bandBytes + 5 * bytes);
}

TEST_F(RasterBandBufferTest, ReleaseBandZeroesItsPagesAndKeepsTheOtherBands)
{
    const struct {
        const char* name;
        int32_t lines, bytes, height;
        bool flipped, inMemory;
    } cases[] = {
        {"bands of whole pages", 35, 4096, 10, false, false},
        {"bands of whole pages, flipped", 35, 4096, 10, true, false},
        {"bands cutting pages", 35, 1000, 10, false, false},
        {"in memory", 35, 1000, 10, false, true},
    };
    for (const auto& c : cases)
        for (int32_t released : {-1, 0, 1, 3, 4}) {
            SCOPED_TRACE(testing::Message() << c.name << ", band " << released);
            auto buffer = make(c.lines, c.bytes, c.height, c.flipped, c.inMemory);
            ASSERT_EQ(buffer->onDisk(), !c.inMemory);
            // Reserving all bands first gives the disk count a full starting point, so that the
            // later difference is what the release gave back.
            for (int32_t k = 0; k < buffer->bandCount(); ++k)
                ASSERT_TRUE(buffer->reserveBands(k, k));
            for (int32_t i = 0; i < c.lines; ++i) {
                // The fill is nonzero in every byte, so a zero found later was put there by the
                // release.
                memset(buffer->rasterLine(i), 0xC3, static_cast<size_t>(c.bytes));
                buffer->approveRasterLine(i);
            }
            const uint8_t* memory = buffer->band(0);
            const int64_t before = allocatedBytes(memory);
            buffer->releaseBands(released, released);
            // Measured before reading: on tmpfs a read of a hole through the mapping takes a page.
            const int64_t after = allocatedBytes(memory);

            // Expected: the whole pages inside the band read as zeros, every other byte is kept.
            uintptr_t first = 0, end = 0;
            // The start is rounded up to a page and the end down, since a page shared with a
            // neighbour must keep the neighbour's lines. With 4096-byte pages, a store starting on
            // a page and 1000-byte lines, band 1 covers 10000 to 20000 and gives back 12288 to
            // 16384. Band 3, 30000 to 35000, contains no whole page. Indexes -1 and 4 keep the
            // empty range, so nothing may change.
            if (released >= 0 && released < buffer->bandCount()) {
                const uintptr_t start = reinterpret_cast<uintptr_t>(buffer->band(released));
                first = (start + kPage - 1) / kPage * kPage;
                // The max keeps the range empty, not backwards, when a band lies inside a single
                // page.
                end = std::max(first, (start + buffer->bandHeightForIndex(released) * c.bytes) / kPage * kPage);
            }
            int64_t wrong = 0;
            for (int64_t b = 0; b < static_cast<int64_t>(c.lines) * c.bytes; ++b) {
                const uintptr_t at = reinterpret_cast<uintptr_t>(memory + b);
                wrong += memory[b] != (at >= first && at < end ? 0 : 0xC3);
            }
            EXPECT_EQ(wrong, 0) << "bytes that are not as released";
            if (!c.inMemory) {
                EXPECT_EQ(before - after, static_cast<int64_t>(end - first)) << "disk bytes given back";
            }
            // Without this, a range worked out as empty would let the checks above pass with
            // nothing released.
            if (c.bytes % kPage == 0 && released >= 0 && released < buffer->bandCount()) {
                EXPECT_GT(end, first) << "a band of whole pages is released whole";
            }
        }
}

TEST_F(RasterBandBufferTest, PagesSharedByTwoBandsGoBackOnceBothBandsHave)
{
    // 1,000-byte lines in 10-line bands: every band boundary falls inside a memory page.
    for (int32_t run : {1, 2, 4})
        for (bool flipped : {false, true}) {
            SCOPED_TRACE(::testing::Message() << (flipped ? "flipped" : "in page order") << ", runs of " << run);
            auto buffer = make(35, 1000, 10, flipped);
            // Bands are reserved in the same runs in which they are released; the min cuts the
            // last run at the final band, should the count not divide evenly.
            for (int32_t k = 0; k < buffer->bandCount(); k += run)
                ASSERT_TRUE(buffer->reserveBands(k, std::min(k + run, buffer->bandCount()) - 1));
            for (int32_t i = 0; i < 35; ++i) {
                memset(buffer->rasterLine(i), 0xC3, 1000);
                buffer->approveRasterLine(i);
            }
            const uint8_t* memory = buffer->band(0);
            // Bands go out in index order whatever the page order.
            for (int32_t k = 0; k < buffer->bandCount(); k += run)
                buffer->releaseBands(k, std::min(k + run, buffer->bandCount()) - 1);
            // Only the store's last, partial page may stay.
            EXPECT_LE(allocatedBytes(memory), static_cast<int64_t>(kPage));
            int64_t kept = 0;
            // The bound is the store's size rounded down to whole pages, 32768 of 35000 bytes with
            // 4096-byte pages. The page around offset 10000 belongs to bands 0 and 1, so it can go
            // only when the second of them is released.
            for (int64_t b = 0; b < 35000 / static_cast<int64_t>(kPage) * static_cast<int64_t>(kPage); ++b)
                kept += memory[b] != 0;
            EXPECT_EQ(kept, 0) << "bytes of whole pages still held";
        }
}

TEST_F(RasterBandBufferTest, EvictedBandsLeaveMemoryAndKeepTheirLines)
{
    for (bool inMemory : {false, true}) {
        SCOPED_TRACE(inMemory ? "in memory" : "on disk");
        auto buffer = make(64, 4096, 16, true, inMemory);
        ASSERT_TRUE(buffer->reserveBands(0, buffer->bandCount() - 1));
        for (int32_t i = 0; i < 64; ++i) {
            fillLine(buffer->rasterLine(i), 4096, i);
            buffer->approveRasterLine(i);
        }
        const uint8_t* memory = buffer->band(0);
        // Resident kilobytes of the mapping that holds the store (this process's share).
        auto resident = [&] {
            std::ifstream smaps("/proc/self/smaps");
            bool inside = false;
            for (std::string line; std::getline(smaps, line);) {
                unsigned long start = 0, end = 0;
                // A mapping's header line starts with its address range, so its dash comes before
                // its first blank. It decides whether the Rss line that follows belongs to the
                // store.
                if (sscanf(line.c_str(), "%lx-%lx ", &start, &end) == 2 && line.find(' ') > line.find('-'))
                    inside = reinterpret_cast<uintptr_t>(memory) >= start && reinterpret_cast<uintptr_t>(memory) < end;
                else if (inside && line.rfind("Rss:", 0) == 0)
                    return (size_t)strtoul(line.c_str() + 4, nullptr, 10);
            }
            return (size_t)0;
        };
        // Taken after every line was written, so the pages of bands 1 and 2 are in memory and can
        // be seen to leave.
        const size_t before = resident();
        buffer->evictBands(1, 2);
        // A file-backed store lets the two bands' pages go; a heap block must keep them.
        EXPECT_EQ(before - resident(), inMemory ? 0u : 2u * 16 * 4096 / 1024);
        for (int32_t i = 0; i < 64; ++i) {
            std::vector<uint8_t> expected(4096);
            fillLine(expected.data(), 4096, i);
            // Unlike a release, an eviction keeps the contents: reading a line of bands 1 or 2
            // brings its page back from the file.
            EXPECT_EQ(memcmp(buffer->rasterLine(i), expected.data(), 4096), 0) << "line " << i;
        }
    }
}

TEST_F(RasterBandBufferTest, GeometryThatCannotBeStoredGetsNoMemory)
{
    const int32_t big = std::numeric_limits<int32_t>::max();
    const struct {
        int32_t lines, bytes, band;
    } cases[] = {
        {65536, 65536, 256}, // 2^32: would wrap to an empty store in 32 bits
        {65537, 65536, 256}, // would wrap to a 64 KiB store
        {46341, 46341, 256}, // just above the largest signed 32-bit size
        {big, big, big},     {-1, 100, 256}, {100, -1, 256}, {100, 10, 0}, {100, 10, -5},
    };
    // A pool with room for the bands of the first three: the geometry alone refuses them.
    BandPool pool;
    ASSERT_TRUE(pool.fit(65536 * 256));
    for (const auto& c : cases)
        for (bool pooled : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << c.lines << " x " << c.bytes << " / " << c.band << (pooled ? ", pooled" : ", in a file"));
            {
                auto made = pooled ? std::make_unique<RasterBandBuffer>(c.lines, c.bytes, c.band, pool)
                                   : std::make_unique<RasterBandBuffer>(c.lines, c.bytes, c.band, dir.c_str());
                RasterBandBuffer& buffer = *made;
                EXPECT_FALSE(buffer.usable());
                EXPECT_EQ(buffer.rasterLine(0), nullptr);
                EXPECT_EQ(buffer.rasterLine(-1), nullptr); // nothing to protect, so no exit
                buffer.approveRasterLine(0);
                EXPECT_EQ(buffer.band(0), nullptr);
                EXPECT_FALSE(buffer.onDisk());
                EXPECT_FALSE(buffer.reserveBands(0, 0));
                buffer.releaseBands(0, 0);
                if (c.band > 0 && c.lines >= 0) {
                    // The count comes from the geometry alone, even when nothing can be stored:
                    // 65537 lines in bands of 256 are 257 bands. The sum needs 64 bits, because
                    // the largest line count plus the largest band height overflows 32.
                    EXPECT_EQ(buffer.bandCount(), (int64_t(c.lines) + c.band - 1) / c.band);
                } else {
                    EXPECT_EQ(buffer.bandCount(), 0);
                }
                EXPECT_EQ(entriesOf(dir), std::vector<std::string>{});
            }
            EXPECT_EQ(entriesOf(dir), std::vector<std::string>{});
        }
    // The refusal comes before a buffer is asked for, so the pool has made none.
    EXPECT_EQ(pool.made(), 0u);
}

// A pooled store takes a band's buffer when the band is reserved (or a line of it is first
// asked for) and gives it back when the band is released or the store goes; the next page's
// store is then written into the same buffers, which start as zeros again. Bands that never
// took a buffer read as zeros.
TEST_F(RasterBandBufferTest, PooledBandsAreTakenWhenReservedAndReusedOnceReleased)
{
    constexpr int32_t kLines = 12, kBytes = 64, kHeight = 4;
    BandPool pool;
    ASSERT_TRUE(pool.fit(kBytes * kHeight));
    std::vector<uint8_t> zeros(kBytes * kHeight, 0);
    // A null band counts as not zero, so a missing band fails the check instead of being read.
    auto isZero = [&](const uint8_t* band) { return band && std::equal(zeros.begin(), zeros.end(), band); };
    for (int page = 0; page < 3; ++page) {
        SCOPED_TRACE(testing::Message() << "page " << page);
        // The store is made anew for each page and destroyed at the end of the pass, which returns
        // its buffers; the pool is declared outside the loop and outlives it.
        RasterBandBuffer store(kLines, kBytes, kHeight, pool);
        EXPECT_FALSE(store.onDisk());
        EXPECT_TRUE(store.usable());
        ASSERT_TRUE(store.reserveBands(0, 0));
        EXPECT_EQ(pool.made(), page == 0 ? 1u : 2u) << "a buffer for the one band in use, or one kept";
        for (int32_t y = 0; y < kHeight; ++y) {
            fillLine(store.rasterLine(y), kBytes, y);
            store.approveRasterLine(y);
        }
        const uint8_t* band0 = store.band(0);
        ASSERT_NE(band0, nullptr);
        // From fillLine: 0 * 7 + 1 + 1 = 2.
        EXPECT_EQ(band0[1], 2) << "line 0 as written";
        // Band 1 is approved without a line written: it takes no buffer and reads as zeros.
        for (int32_t y = kHeight; y < 2 * kHeight; ++y)
            store.approveRasterLine(y);
        EXPECT_TRUE(isZero(store.band(1)));
        EXPECT_EQ(pool.made(), page == 0 ? 1u : 2u);
        // Sent: band 0's buffer serves band 2, as zeros.
        store.releaseBands(0, 0);
        EXPECT_TRUE(isZero(store.band(0))) << "a released band reads as zeros";
        ASSERT_TRUE(store.reserveBands(2, 2));
        EXPECT_TRUE(isZero(store.rasterLine(2 * kHeight))) << "band 2 starts as zeros";
        // On later pages the pool has another free buffer as well, so this also holds it to
        // handing out the one given back last.
        EXPECT_EQ(store.rasterLine(2 * kHeight), band0) << "the buffer band 0 gave back";
        fillLine(store.rasterLine(2 * kHeight), kBytes, 99);
        // A line of a band never reserved takes a buffer of its own; the page ends holding two.
        ASSERT_NE(store.rasterLine(kHeight), nullptr);
        // Bands 1 and 2 now hold a buffer each, the most in use at once. Page 0 makes its second
        // buffer here, and the later pages find both waiting.
        EXPECT_EQ(pool.made(), 2u);
    }
    EXPECT_EQ(pool.made(), 2u) << "later pages made no buffer";
}

} // namespace
