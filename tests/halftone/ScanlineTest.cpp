// Screening one line: table lookup, packing, column and row wrap, entry adjustment.
#include "halftone/HalftoneScreen.h"
#include "tests/halftone/ScreenReference.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(ProcessScanline, MatchesTheTableForEveryPackingStepAndWrap)
{
    // Entries depend on row, column and level, so a wrong row, column or level shows.
    // Screen widths 16 (a whole number of output bytes at every packing) and 5 (none).
    for (int screenWidth : {16, 5})
        for (int outDepth : {1, 2, 4, 8})
            for (int inDepth : {1, 8}) {
                auto value = [&](int r, int c, int l) {
                    return static_cast<unsigned>(r * 7 + c * 3 + l * 5 + (l >> 3));
                };
                std::vector<unsigned char> file = makeScreen(screenWidth, 5, inDepth, outDepth, value);
                HalftoneScreen s(file.data(), static_cast<int32_t>(file.size()));
                ASSERT_TRUE(s.loaded());
                for (int bits : {1, 2, 4, 8})
                    for (int step : {1, 4})
                        for (int width : {1, 3, 7, 16, 17, 33, 50})
                            for (int line : {0, 4, 5, 161}) {
                                std::vector<unsigned char> in(width * step);
                                for (size_t i = 0; i < in.size(); ++i)
                                    in[i] = static_cast<unsigned char>(i * 37 + 11);
                                std::vector<unsigned char> out((width * bits + 7) / 8 + 2, 0xEE);
                                ASSERT_TRUE(s.processScanline(in.data(), width, step, line, out.data(), bits));
                                std::vector<unsigned char> want =
                                    referenceScanline(s, in.data(), width, step, line, bits);
                                std::vector<unsigned char> got(out.begin(), out.begin() + want.size());
                                EXPECT_EQ(got, want)
                                    << "screen width " << screenWidth << " out " << outDepth << " in " << inDepth
                                    << " bits " << bits << " step " << step << " width " << width << " line " << line;
                                EXPECT_EQ(out[want.size()], 0xEE) << "wrote past the line";
                                EXPECT_EQ(out[want.size() + 1], 0xEE) << "wrote past the line";
                            }
            }
}

TEST(ProcessScanline, ThresholdScreensMatchTheTable)
{
    // 1-bit screens whose cells switch on once: including a cell on from level 0 and one never on.
    // Wider outputs than 1 bit read the byte table, unpacked on demand for such screens.
    auto onLevel = [](int r, int c) { return c == 3 ? 0 : c == 5 ? 256 : (r * 41 + c * 23) % 257; };
    for (int screenWidth : {16, 24, 5}) {
        std::vector<unsigned char> file = makeScreen(
            screenWidth, 3, 8, 1, [&](int r, int c, int l) { return static_cast<unsigned>(l >= onLevel(r, c)); });
        HalftoneScreen s(file.data(), static_cast<int32_t>(file.size()));
        ASSERT_TRUE(s.loaded());
        for (int bits : {1, 2, 4, 8})
            for (int step : {1, 4})
                for (int width : {1, 8, 9, 15, 16, 17, 100})
                    for (int line : {0, 2, 7}) {
                        std::vector<unsigned char> in(width * step);
                        for (size_t i = 0; i < in.size(); ++i)
                            in[i] = static_cast<unsigned char>(i * 53 + line * 7);
                        std::vector<unsigned char> out((width * bits + 7) / 8);
                        ASSERT_TRUE(s.processScanline(in.data(), width, step, line, out.data(), bits));
                        EXPECT_EQ(out, referenceScanline(s, in.data(), width, step, line, bits))
                            << "screen width " << screenWidth << " bits " << bits << " step " << step << " width "
                            << width;
                    }
    }
}

TEST(ProcessScanline, ThresholdOrNotEveryCellScreensAsItsEntries)
{
    // A 16 x 3 threshold screen except for cell (1, 9), whose 256 entries follow `odd`: a
    // threshold too, or a pattern that falls somewhere, which must keep the whole screen on the
    // table. The patterns sit around the 64-level words the switch-on levels are read in.
    constexpr int kWidth = 16, kHeight = 3;
    struct Case {
        const char* what;
        bool (*odd)(int level);
    } cases[] = {
        {"threshold at level 64", [](int l) { return l >= 64; }},
        {"threshold at level 255", [](int l) { return l >= 255; }},
        {"never on", [](int) { return false; }},
        {"on at 0, off from 1", [](int l) { return l == 0; }},
        {"one level on mid-word", [](int l) { return l == 100; }},
        {"off again at the last level", [](int l) { return l >= 10 && l < 255; }},
        {"off once in the word it turns on in", [](int l) { return l >= 20 && l != 30; }},
        {"off at the first level of a later word", [](int l) { return l >= 3 && l != 128; }},
        {"on, off across a word edge, on", [](int l) { return l >= 60 && (l < 63 || l > 65); }},
    };
    for (const Case& c : cases) {
        auto value = [&](int r, int col, int l) {
            return static_cast<unsigned>(r == 1 && col == 9 ? c.odd(l) : l >= (r * 37 + col * 11) % 257);
        };
        std::vector<unsigned char> file = makeScreen(kWidth, kHeight, 8, 1, value);
        HalftoneScreen s(file.data(), static_cast<int32_t>(file.size()));
        ASSERT_TRUE(s.loaded()) << c.what;
        // Every level on every cell, against the entries the screen was made from, not the table.
        for (int bits : {1, 2, 8})
            for (int step : {1, 4})
                for (int row = 0; row < kHeight; ++row)
                    for (int level = 0; level < 256; ++level) {
                        const int width = kWidth + 1; // one pixel of the next tile period
                        std::vector<unsigned char> in(static_cast<size_t>(width) * step,
                                                      static_cast<unsigned char>(level));
                        std::vector<unsigned char> want((width * bits + 7) / 8, 0), out(want.size());
                        for (int i = 0; i < width; ++i)
                            want[i * bits / 8] |=
                                static_cast<unsigned char>(value(row, i % kWidth, level) << (8 - bits - i * bits % 8));
                        ASSERT_TRUE(s.processScanline(in.data(), width, step, row, out.data(), bits));
                        ASSERT_EQ(out, want)
                            << c.what << " bits " << bits << " step " << step << " row " << row << " level " << level;
                    }
        const unsigned char* table = s.table();
        ASSERT_NE(table, nullptr) << c.what;
        for (int r = 0; r < kHeight; ++r)
            for (int col = 0; col < kWidth; ++col)
                for (int l = 0; l < 256; ++l)
                    ASSERT_EQ(table[(r * kWidth + col) * 256 + l], value(r, col, l))
                        << c.what << " entry " << r << "," << col << "," << l;
    }
}

TEST(ProcessScanline, ThreadsScreeningOneScreenAtOnceAgree)
{
    // The first 2-bit call on a 1-bit threshold screen unpacks its table; several threads racing
    // to be that call must all get the whole table.
    std::vector<unsigned char> file = makeScreen(
        96, 96, 8, 1, [](int r, int c, int l) { return static_cast<unsigned>(l >= (r * 29 + c * 13) % 256); });
    constexpr int kThreads = 4, kLineWidth = 700;
    std::vector<unsigned char> in(kLineWidth);
    for (int i = 0; i < kLineWidth; ++i)
        in[i] = static_cast<unsigned char>(i * 7 + i / 96);
    for (int round = 0; round < 20; ++round) {
        HalftoneScreen s(file.data(), static_cast<int32_t>(file.size()));
        ASSERT_TRUE(s.loaded());
        std::vector<std::vector<unsigned char>> out(kThreads, std::vector<unsigned char>((kLineWidth * 2 + 7) / 8));
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                ready.fetch_add(1);
                while (ready.load() < kThreads) {
                }
                (void)s.processScanline(in.data(), kLineWidth, 1, 5 + t, out[t].data(), 2);
            });
        for (std::thread& th : threads)
            th.join();
        for (int t = 0; t < kThreads; ++t)
            ASSERT_EQ(out[t], referenceScanline(s, in.data(), kLineWidth, 1, 5 + t, 2)) << "thread " << t;
    }
}

TEST(ProcessScanline, ColumnsAndRowsWrap)
{
    // 16 columns x 160 rows, 1 bit, input depth 8: the entry is 1 only in column 0 of row 0.
    std::vector<unsigned char> file =
        makeScreen(16, 160, 8, 1, [](int r, int c, int) { return static_cast<unsigned>(r == 0 && c == 0); });
    HalftoneScreen s(file.data(), static_cast<int32_t>(file.size()));
    ASSERT_TRUE(s.loaded());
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
    std::vector<unsigned char> file =
        makeScreen(3, 1, 1, 2, [](int, int c, int) { return static_cast<unsigned>(c + 1); });
    HalftoneScreen s(file.data(), static_cast<int32_t>(file.size()));
    ASSERT_TRUE(s.loaded());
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
    std::vector<unsigned char> file =
        makeScreen(1, 1, 2, 2, [](int, int, int l) { return static_cast<unsigned>(3 - l); });
    HalftoneScreen s(file.data(), static_cast<int32_t>(file.size()));
    ASSERT_TRUE(s.loaded());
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
    HalftoneScreen s(bad, sizeof bad);
    ASSERT_FALSE(s.loaded());
    unsigned char in[8] = {255, 255, 255, 255, 255, 255, 255, 255};
    unsigned char out[1] = {0xEE};
    EXPECT_FALSE(s.processScanline(in, 8, 1, 0, out, 1));
    EXPECT_EQ(out[0], 0xEE);
}

} // namespace
