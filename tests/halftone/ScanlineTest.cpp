// Screening one line: table lookup, packing, column and row wrap, entry adjustment.
#include "halftone/HalftoneScreen.h"
#include "tests/halftone/ScreenReference.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A screen of the given size whose entry (row, column, level) is value(row, column, level).
template <typename F>
std::vector<unsigned char> makeScreen(int w, int h, int inDepth, int outDepth, F value)
{
    std::string header = "1 " + std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(inDepth) + " " +
                         std::to_string(outDepth);
    std::vector<unsigned char> file(header.begin(), header.end());
    file.push_back(0);
    unsigned acc = 0;
    int bits = 0;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            for (int l = 0; l < (1 << inDepth); ++l) {
                acc = (acc << outDepth) | (value(r, c, l) & ((1u << outDepth) - 1));
                bits += outDepth;
                if (bits == 8) {
                    file.push_back(static_cast<unsigned char>(acc));
                    acc = bits = 0;
                }
            }
    if (bits)
        file.push_back(static_cast<unsigned char>(acc << (8 - bits)));
    return file;
}

TEST(ProcessScanline, MatchesTheTableForEveryPackingStepAndWrap)
{
    // Entries depend on row, column and level, so a wrong row, column or level shows.
    // Screen widths 16 (a whole number of output bytes at every packing) and 5 (none).
    for (int screenWidth : {16, 5})
    for (int outDepth : {1, 2, 4, 8})
        for (int inDepth : {1, 8}) {
            auto value = [&](int r, int c, int l) { return static_cast<unsigned>(r * 7 + c * 3 + l * 5 + (l >> 3)); };
            std::vector<unsigned char> file = makeScreen(screenWidth, 5, inDepth, outDepth, value);
            CHalftoneScreen s(file.data(), static_cast<int32_t>(file.size()));
            ASSERT_NE(s.unpackedData, nullptr);
            for (int bits : {1, 2, 4, 8})
                for (int step : {1, 4})
                    for (int width : {1, 3, 7, 16, 17, 33, 50})
                        for (int line : {0, 4, 5, 161}) {
                            std::vector<unsigned char> in(width * step);
                            for (size_t i = 0; i < in.size(); ++i)
                                in[i] = static_cast<unsigned char>(i * 37 + 11);
                            std::vector<unsigned char> out((width * bits + 7) / 8 + 2, 0xEE);
                            ASSERT_TRUE(s.processScanline(in.data(), width, step, line, out.data(), bits));
                            std::vector<unsigned char> want = referenceScanline(s, in.data(), width, step, line, bits);
                            std::vector<unsigned char> got(out.begin(), out.begin() + want.size());
                            EXPECT_EQ(got, want) << "screen width " << screenWidth << " out " << outDepth << " in " << inDepth << " bits " << bits
                                                 << " step " << step << " width " << width << " line " << line;
                            EXPECT_EQ(out[want.size()], 0xEE) << "wrote past the line";
                            EXPECT_EQ(out[want.size() + 1], 0xEE) << "wrote past the line";
                        }
        }
}

TEST(ProcessScanline, ThresholdScreensMatchTheTable)
{
    // 1-bit screens whose cells switch on once: including a cell on from level 0 and one never on.
    auto onLevel = [](int r, int c) { return c == 3 ? 0 : c == 5 ? 256 : (r * 41 + c * 23) % 257; };
    for (int screenWidth : {16, 24, 5}) {
        std::vector<unsigned char> file = makeScreen(
            screenWidth, 3, 8, 1, [&](int r, int c, int l) { return static_cast<unsigned>(l >= onLevel(r, c)); });
        CHalftoneScreen s(file.data(), static_cast<int32_t>(file.size()));
        ASSERT_NE(s.unpackedData, nullptr);
        for (int step : {1, 4})
            for (int width : {1, 8, 9, 15, 16, 17, 100})
                for (int line : {0, 2, 7}) {
                    std::vector<unsigned char> in(width * step);
                    for (size_t i = 0; i < in.size(); ++i)
                        in[i] = static_cast<unsigned char>(i * 53 + line * 7);
                    std::vector<unsigned char> out((width + 7) / 8);
                    ASSERT_TRUE(s.processScanline(in.data(), width, step, line, out.data(), 1));
                    EXPECT_EQ(out, referenceScanline(s, in.data(), width, step, line, 1))
                        << "screen width " << screenWidth << " step " << step << " width " << width;
                }
    }
}

TEST(ProcessScanline, ColumnsAndRowsWrap)
{
    // 16 columns x 160 rows, 1 bit, input depth 8: the entry is 1 only in column 0 of row 0.
    std::vector<unsigned char> file =
        makeScreen(16, 160, 8, 1, [](int r, int c, int) { return static_cast<unsigned>(r == 0 && c == 0); });
    CHalftoneScreen s(file.data(), static_cast<int32_t>(file.size()));
    ASSERT_NE(s.unpackedData, nullptr);
    std::vector<unsigned char> in(32, 200), out(4, 0);
    ASSERT_TRUE(s.processScanline(in.data(), 32, 1, 0, out.data(), 1));
    EXPECT_EQ(out[0], 0x80); // pixel 0
    EXPECT_EQ(out[2], 0x80); // pixel 16 is column 0 again
    EXPECT_EQ(out[1] | out[3], 0);
    for (int line : {1, 159}) {
        ASSERT_TRUE(s.processScanline(in.data(), 32, 1, line, out.data(), 1));
        EXPECT_EQ(out[0] | out[2], 0) << line;
    }
    ASSERT_TRUE(s.processScanline(in.data(), 32, 1, 160, out.data(), 1)); // row 0 again
    EXPECT_EQ(out[0], 0x80);
}

TEST(ProcessScanline, PacksPartialBytesAndWidthZero)
{
    // 2-bit entries equal to the column index + 1 (1, 2, 3).
    std::vector<unsigned char> file = makeScreen(3, 1, 1, 2, [](int, int c, int) { return static_cast<unsigned>(c + 1); });
    CHalftoneScreen s(file.data(), static_cast<int32_t>(file.size()));
    ASSERT_NE(s.unpackedData, nullptr);
    unsigned char in[3] = {255, 255, 255};
    unsigned char out[2] = {0xEE, 0xEE};
    ASSERT_TRUE(s.processScanline(in, 0, 1, 0, out, 2));
    EXPECT_EQ(out[0], 0xEE);
    ASSERT_TRUE(s.processScanline(in, 3, 1, 0, out, 2));
    EXPECT_EQ(out[0], 0x6C); // 01 10 11 00
    EXPECT_EQ(out[1], 0xEE);
}

TEST(ProcessScanline, BitsBelowAndAboveTheScreenDepth)
{
    // One cell, 2-bit entries 3, 2, 1 for three input levels (inputDepth 2: levels 0-3).
    std::vector<unsigned char> file = makeScreen(1, 1, 2, 2, [](int, int, int l) { return static_cast<unsigned>(3 - l); });
    CHalftoneScreen s(file.data(), static_cast<int32_t>(file.size()));
    ASSERT_NE(s.unpackedData, nullptr);
    unsigned char in[4] = {0x00, 0x40, 0x80, 0xC0}; // levels 0, 1, 2, 3
    unsigned char out[2] = {0, 0};
    ASSERT_TRUE(s.processScanline(in, 4, 1, 0, out, 1)); // top bit of 3, 2, 1, 0
    EXPECT_EQ(out[0], 0xC0);
    ASSERT_TRUE(s.processScanline(in, 4, 1, 0, out, 4)); // entries in the low bits of 4-bit fields
    EXPECT_EQ(out[0], 0x32);
    EXPECT_EQ(out[1], 0x10);
}

TEST(ProcessScanline, AScreenWithoutDataAnswersFalseAndWritesNothing)
{
    const unsigned char bad[] = {'1', ' ', '1', 0};
    testing::internal::CaptureStderr();
    CHalftoneScreen s(bad, sizeof bad);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(s.unpackedData, nullptr);
    unsigned char in[8] = {255, 255, 255, 255, 255, 255, 255, 255};
    unsigned char out[1] = {0xEE};
    EXPECT_FALSE(s.processScanline(in, 8, 1, 0, out, 1));
    EXPECT_EQ(out[0], 0xEE);
}

} // namespace
