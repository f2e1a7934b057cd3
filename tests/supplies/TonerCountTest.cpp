/*
 * Checks the toner count of printed planes at two levels. The first two tests hold tonerLevelSum
 * to a closed-form sum and to a slow pixel loop. The last feeds bands of two toners into one
 * TonerCount from two threads, then reads the finished page as shares of the paper and as covered
 * area.
 */
#include "supplies/TonerCount.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

namespace {

// Pixel by pixel, as the printer reads a plane.
uint64_t levelsOneByOne(const std::vector<uint8_t>& bytes, size_t from, size_t count, int depth)
{
    uint64_t sum = 0;
    for (size_t i = from; i < from + count; ++i)
        for (int pixel = 0; pixel < 8 / depth; ++pixel)
            sum += (bytes[i] >> (8 - depth * (pixel + 1))) & ((1u << depth) - 1);
    return sum;
}

} // namespace

TEST(TonerLevelSum, FullBytesHoldEveryPixelAtItsMaximum)
{
    const std::vector<uint8_t> full(100, 0xFF);
    EXPECT_EQ(tonerLevelSum(full.data(), full.size(), 1), 800u);
    EXPECT_EQ(tonerLevelSum(full.data(), full.size(), 2), 400u * 3);
    EXPECT_EQ(tonerLevelSum(full.data(), full.size(), 4), 200u * 15);
}

TEST(TonerLevelSum, EqualsThePixelByPixelSumAtAnyLengthAndAlignment)
{
    std::mt19937 random(7);
    std::vector<uint8_t> bytes(4096);
    for (uint8_t& b : bytes)
        b = (uint8_t)random();
    for (int depth : {1, 2, 4})
        for (size_t from : {0, 1, 3, 8})
            for (size_t count : {0, 1, 7, 8, 9, 63, 64, 65, 4000})
                EXPECT_EQ(tonerLevelSum(bytes.data() + from, count, depth), levelsOneByOne(bytes, from, count, depth))
                    << depth << " " << from << " " << count;
}

TEST(TonerCount, APageFigureIsTheShareOfFullDotsTimesThePaper)
{
    // A plane of 64 x 100 pixels; cyan full on its top quarter; black at level 1 of 3 everywhere.
    constexpr int kDepth = 2, kWidth = 64, kLines = 100, kBytesPerLine = kWidth * kDepth / 8;
    std::vector<uint8_t> cyan(kBytesPerLine * kLines, 0), black(kBytesPerLine * kLines, 0x55);
    // A quarter of the 1600 bytes is 400, or 25 lines, so the edge falls inside the third band and
    // that band is only half full.
    std::fill(cyan.begin(), cyan.begin() + kBytesPerLine * kLines / 4, 0xFF);
    // Dots of 2 mm² on paper the plane covers exactly.
    const double dot = 2.0, paper = dot * kWidth * kLines;

    TonerCount count;
    count.startPage(kDepth, dot, paper);
    // Bands of 10 lines, counted from two threads at once as the workers do.
    auto addBands = [&](int first) {
        // Steps of 2 give one thread the even bands and the other the odd ones, so each band is
        // counted once.
        for (int band = first; band < kLines / 10; band += 2) {
            count.addBand(kCyanToner, cyan.data() + band * 10 * kBytesPerLine, 10 * kBytesPerLine);
            count.addBand(kBlackToner, black.data() + band * 10 * kBytesPerLine, 10 * kBytesPerLine);
        }
    };
    std::thread other(addBands, 1);
    addBands(0);
    // Both threads must be done before the page is read, or bands could be missing from it.
    other.join();

    const TonerUse page = count.page();
    EXPECT_DOUBLE_EQ(page.coverage(kCyanToner), 0.25);
    EXPECT_DOUBLE_EQ(page.coverage(kBlackToner), 1.0 / 3);
    EXPECT_EQ(page.coverage(kMagentaToner), 0);
    EXPECT_DOUBLE_EQ(page.covered[kCyanToner], paper / 4);
    EXPECT_EQ(page.pages, 1u);

    count.startPage(kDepth, dot, paper);
    EXPECT_EQ(count.page().covered[kCyanToner], 0) << "a new page starts from nothing";
}
