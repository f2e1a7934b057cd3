#include "util/RasterBandBuffer.h"

#include "TempDir.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <tuple>
#include <vector>

namespace {

// Compared with the whole of stderr, so an additional message also fails the tests.
const char kSwitchMessage[] = "DEBUG: MappedFile switch to memory only mode!\n";

class RasterBandBufferTest : public TempDirTest {
protected:
    // Sets the order before any line is requested, because it decides which row a line is stored
    // in. The file goes into the scratch directory, which removes it, as the buffer itself does
    // not.
    std::unique_ptr<RasterBandBuffer> make(int32_t lines, int32_t bytes, int32_t band, bool flip = false,
                                            const std::string& name = "plane")
    {
        auto buffer = std::make_unique<RasterBandBuffer>(lines, bytes, band, file(name).c_str());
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
    // The expected heights follow min(height, lines - k * height) and are not cut off at 0. For
    // 600 lines in bands of 256, band 2 has 600 - 512 = 88 lines, and index 3, past the last band,
    // gives 600 - 768 = -168.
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
        EXPECT_EQ(buffer->bandCount, c.count);
        EXPECT_EQ(buffer->totalBytes, c.lines * 4);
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
    for (int32_t k = 0; k < buffer.bandCount; ++k) {
        // A flipped buffer fills its last row first: with 10 lines, k = 0 looks at row 9.
        const int32_t row = flipped ? buffer.lineCount - 1 - k : k;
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
            {1, 0},  {0, 1},  {1, 2},  {2, 3},  {5, 3},  {2, 3},  {3, 4},  {4, 5},
            {-1, 5}, {10, 5}, {std::numeric_limits<int32_t>::min(), 5},
            {5, 6},  {6, 7},  {7, 8},  {8, 9},  {9, 10}, {10, 10}, {9, 10},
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
        // With every line approved, a null result below can only come from the index, not from an
        // unfinished band.
        for (int32_t i = 0; i < 600; ++i)
            buffer->approveRasterLine(i);
        EXPECT_NE(buffer->band(0), nullptr);
        EXPECT_EQ(buffer->band(-1), nullptr);
        EXPECT_EQ(buffer->band(buffer->bandCount), nullptr);
        // Multiplied by the band height, the extreme indexes would overflow 32 bits, so they must
        // be turned away before any such arithmetic.
        EXPECT_EQ(buffer->band(std::numeric_limits<int32_t>::max()), nullptr);
        EXPECT_EQ(buffer->band(std::numeric_limits<int32_t>::min()), nullptr);
    }
}

// GoogleTest runs suites whose names end in DeathTest before the others, since a death test forks
// and is best run before other tests start threads.
class RasterLineDeathTest : public RasterBandBufferTest,
                            public testing::WithParamInterface<std::tuple<bool, int32_t>> {};

TEST_P(RasterLineDeathTest, LineOutsideThePageEndsTheProcessWithStatus1)
{
    const bool flipped = std::get<0>(GetParam());
    const int32_t line = std::get<1>(GetParam());
    auto buffer = make(600, 4, 256, flipped);
    // The first and last lines are accepted, so the exit below is due to the line number and not
    // to a missing store. It happens in a child process, and the pattern demands that nothing is
    // printed.
    ASSERT_NE(buffer->rasterLine(0), nullptr);
    ASSERT_NE(buffer->rasterLine(599), nullptr);
    EXPECT_EXIT(buffer->rasterLine(line), testing::ExitedWithCode(1), "^$");
}

// Two orders times four line numbers give eight tests. The values just past each end would be off
// by one row, and the extreme ones could overflow when the row is computed.
INSTANTIATE_TEST_SUITE_P(BothOrders, RasterLineDeathTest,
                         testing::Combine(testing::Bool(),
                                          testing::Values(600, -1, std::numeric_limits<int32_t>::max(),
                                                          std::numeric_limits<int32_t>::min())));

TEST_F(RasterBandBufferTest, NewStoreReadsAsZeroInBothModes)
{
    const struct {
        const char* name;
        int32_t lines, bytes;
        const char* stderrText;
    } cases[] = {
        {"mapped", 300, 1000, ""},
        {"memory only", 1, 400000001, kSwitchMessage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Capturing starts before the constructor and ends after the destructor, so output from
        // either is seen.
        testing::internal::CaptureStderr();
        {
            auto buffer = make(c.lines, c.bytes, 256, false, c.name);
            // Bytes that no producer wrote stay 0; read the ends of the store, not all of it.
            const uint8_t* first = buffer->rasterLine(0);
            const uint8_t* last = buffer->rasterLine(c.lines - 1);
            ASSERT_NE(first, nullptr);
            // The probe is cut to the line length: 1000 bytes in the mapped case, 65536 in the
            // other, where reading 400 MB would be slow.
            const int32_t probe = std::min(c.bytes, 65536);
            for (int32_t b = 0; b < probe; ++b) {
                ASSERT_EQ(first[b], 0) << "byte " << b;
                ASSERT_EQ(last[c.bytes - 1 - b], 0) << "byte " << b << " from the end";
            }
            for (int32_t i = 0; i < c.lines; ++i)
                buffer->approveRasterLine(i);
            EXPECT_EQ(buffer->band(0), first);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderrText);
        // The buffer never removes its file, and above the limit never creates it.
        EXPECT_EQ(exists(file(c.name)), std::string(c.name) == "mapped");
    }
}

TEST_F(RasterBandBufferTest, DestructionLeavesTheFileWithItsLines)
{
    const std::string path = file("plane");
    {
        auto buffer = make(3, 5, 2);
        EXPECT_STREQ(buffer->path(), path.c_str());
        memcpy(buffer->rasterLine(2), "third", 5);
    }
    ASSERT_TRUE(exists(path));
    std::ifstream in(path, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), {});
    // The file is exactly 3 * 5 = 15 bytes long: the two unwritten lines read as ten zeros, and
    // nothing is added to fill a page.
    EXPECT_EQ(content, std::string(10, '\0') + "third");
}

TEST_F(RasterBandBufferTest, LongBackingPathRunsInMemoryOnly)
{
    const std::string longPath = dir + "/" + std::string(1100, 'p');
    testing::internal::CaptureStderr();
    {
        RasterBandBuffer buffer(600, 4, 256, longPath.c_str());
        ASSERT_NE(buffer.rasterLine(0), nullptr);
        EXPECT_EQ(buffer.rasterLine(0)[0], 0);
        // The empty path tells the owner that there is no file to remove.
        EXPECT_STREQ(buffer.path(), "");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kSwitchMessage);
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
        {big, big, big},
        {-1, 100, 256},
        {100, -1, 256},
        {100, 10, 0},
        {100, 10, -5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lines << " x " << c.bytes << " / " << c.band);
        testing::internal::CaptureStderr();
        {
            RasterBandBuffer buffer(c.lines, c.bytes, c.band, file("plane").c_str());
            EXPECT_EQ(buffer.totalBytes, 0);
            EXPECT_EQ(buffer.rasterLine(0), nullptr);
            EXPECT_EQ(buffer.rasterLine(-1), nullptr); // nothing to protect, so no exit
            buffer.approveRasterLine(0);
            EXPECT_EQ(buffer.band(0), nullptr);
            EXPECT_STREQ(buffer.path(), file("plane").c_str()); // the owner can still remove it
            // The band count depends only on lines and band height, so it stays right even without
            // a store. The sum is made in 64 bits because the largest value plus itself would
            // overflow; that case gives 1 band.
            if (c.band > 0 && c.lines >= 0)
                EXPECT_EQ(buffer.bandCount, (int64_t(c.lines) + c.band - 1) / c.band);
            else
                EXPECT_EQ(buffer.bandCount, 0);
        }
        // Refused sizes are not a switch to memory only, so no message is expected.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_FALSE(exists(file("plane")));
    }
}

} // namespace
