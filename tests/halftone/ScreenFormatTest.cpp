// The screen file format: header search, header checks, size check and unpacking, with the
// exact failure lines on standard error.
#include "halftone/HalftoneScreen.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The zero byte ends the header text and the payload starts right after it. "1 2 2 1 1" with one
// payload byte makes 9 + 1 + 1 = 11 bytes.
std::vector<unsigned char> screenFile(const std::string& header, const std::vector<unsigned char>& payload)
{
    std::vector<unsigned char> file(header.begin(), header.end());
    file.push_back(0);
    file.insert(file.end(), payload.begin(), payload.end());
    return file;
}

struct Loaded {
    bool usable;
    std::string errors;
};

Loaded load(const std::vector<unsigned char>& file)
{
    // The screen dies on return, so the result and the message are taken out of it first.
    HalftoneScreen screen(file.data(), static_cast<int32_t>(file.size()));
    return {screen.loaded(), screen.problem()};
}

struct FailureCase {
    const char* what;
    std::vector<unsigned char> file;
    const char* message;
};

// The header numbers are version, width, height, inputDepth and outputDepth. The expected size is
// width * height * 2^inputDepth entries of outputDepth bits each, in whole bytes: 4 x 4 cells with
// 2 levels of 1 bit are 32 bits, so 4 bytes. A size too large for 64 bits is reported as the
// largest signed 64-bit value.
TEST(ScreenFormat, RejectsEachFaultWithItsLine)
{
    // Nine characters of numbers and 1016 spaces put the terminator one character beyond the
    // longest accepted header, so only the length is at fault.
    const std::string longHeader = "1 2 2 1 1" + std::string(1025 - 9, ' ');
    const FailureCase cases[] = {
        {"empty", {}, "could not locate screen file header"},
        {"no terminator", {'1', ' ', '2'}, "could not locate screen file header"},
        {"1025-character header", screenFile(longHeader, {0x00}), "could not locate screen file header"},
        {"version 2", screenFile("2 2 2 1 1", {0}), "screen version mismatch"},
        {"no numbers", screenFile("screen", {0}), "screen version mismatch"},
        {"width 0", screenFile("1 0 2 1 1", {0}), "screen width is too small"},
        {"height -1", screenFile("1 2 -1 1 1", {0}), "screen height is too small"},
        {"inputDepth 3", screenFile("1 2 2 3 1", {0}), "inputDepth out of range - 3"},
        {"four numbers only", screenFile("1 2 2 8", {0}), "outputDepth out of range - 0"},
        {"outputDepth 16", screenFile("1 2 2 1 16", {0}), "outputDepth out of range - 16"},
        {"one byte too many", screenFile("1 2 2 1 1", {0x5A, 0x00}), "expected a size of 1, got 2"},
        {"one byte short", screenFile("1 4 4 1 1", {0xFF, 0xFF, 0xFF}), "expected a size of 4, got 3"},
        {"no payload", screenFile("1 1 1 8 8", {}), "expected a size of 256, got 0"},
        // 2^31 entries of 1 bit: the byte count 2^28 would fit, the entry count does not.
        {"entry count beyond 32 bits", screenFile("1 65536 128 8 1", {0}), "expected a size of 268435456, got 1"},
        // 2^40 bytes, whose low 32 bits are 0 and would match an empty payload.
        {"size wraps to zero", screenFile("1 65536 65536 8 8", {}), "expected a size of 1099511627776, got 0"},
        {"size overflows 64 bits", screenFile("1 2147483647 2147483647 8 8", {0}),
         "expected a size of 9223372036854775807, got 1"},
    };
    for (const FailureCase& c : cases) {
        Loaded result = load(c.file);
        EXPECT_FALSE(result.usable) << c.what;
        EXPECT_EQ(result.errors, c.message) << c.what;
    }
}

TEST(ScreenFormat, HeaderFieldsAfterFailureHoldWhatWasRead)
{
    // The text ends before the fifth number. The four that were read stay in their fields and the
    // missing one reads as 0, which is no valid depth.
    std::vector<unsigned char> file = screenFile("1 2 2 8", {0});
    HalftoneScreen screen(file.data(), static_cast<int32_t>(file.size()));
    EXPECT_EQ(screen.version, 1);
    EXPECT_EQ(screen.screenWidth, 2);
    EXPECT_EQ(screen.screenHeight, 2);
    EXPECT_EQ(screen.screenInputDepth, 8);
    EXPECT_EQ(screen.screenOutputDepth, 0);
    EXPECT_FALSE(screen.loaded());
    EXPECT_EQ(screen.table(), nullptr);
}

// The table holds one byte per entry, whatever the packed depth: cells row by row, and within a
// cell one entry per input level. A null table gives an empty list, so a failed load shows up as a
// mismatch and not as a crash.
std::vector<int> unpacked(const HalftoneScreen& s)
{
    const int32_t n = s.screenWidth * s.screenHeight * (1 << s.screenInputDepth);
    const unsigned char* table = s.table();
    if (!table)
        return {};
    return std::vector<int>(table, table + n);
}

// Packed entries run from the top bit of each byte down. 0xB7 is 10110111, so six 1-bit entries
// are 1 0 1 1 0 1 and the last two bits are left over; 0x1B is 00 01 10 11, so 2-bit entries are 0
// 1 2 3.
TEST(ScreenFormat, UnpacksMostSignificantBitsFirst)
{
    struct Case {
        const char* what;
        std::vector<unsigned char> file;
        std::vector<int> entries;
    } cases[] = {
        {"2x2 cells, 2 levels, 1 bit", screenFile("1 2 2 1 1", {0xA5}), {1, 0, 1, 0, 0, 1, 0, 1}},
        // 6 entries in one byte; the two spare low bits are set and must be ignored.
        {"3x1 cells, spare bits", screenFile("1 3 1 1 1", {0xB7}), {1, 0, 1, 1, 0, 1}},
        {"2-bit entries", screenFile("1 2 1 1 2", {0x1B}), {0, 1, 2, 3}},
        {"4-bit entries", screenFile("1 1 2 1 4", {0xF0, 0x5A}), {15, 0, 5, 10}},
        {"8-bit entries", screenFile("1 1 1 2 8", {0, 7, 200, 255}), {0, 7, 200, 255}},
        {"spaces and trailing text", screenFile(" 1\t1 1 1 8 screen", {3, 4}), {3, 4}},
    };
    for (const Case& c : cases) {
        HalftoneScreen screen(c.file.data(), static_cast<int32_t>(c.file.size()));
        // Checked before the assertion below, so that a failed load also prints its reason.
        EXPECT_EQ(screen.problem(), "") << c.what;
        ASSERT_TRUE(screen.loaded()) << c.what;
        EXPECT_EQ(unpacked(screen), c.entries) << c.what;
    }
}

TEST(ScreenFormat, HeaderOf1024CharactersIsFound)
{
    std::string header = "1 2 2 1 1";
    // Padding with spaces changes the length but not the numbers, and the zero byte lands at index
    // 1024.
    header.resize(1024, ' ');
    std::vector<unsigned char> file = screenFile(header, {0xFF});
    Loaded result = load(file);
    EXPECT_TRUE(result.usable);
    EXPECT_EQ(result.errors, "");
}

TEST(ScreenFormat, CopiesTheBytesItIsGiven)
{
    std::vector<unsigned char> file = screenFile("1 2 1 1 1", {0x90});
    HalftoneScreen screen(file.data(), static_cast<int32_t>(file.size()));
    // The last byte is the whole payload, 0x90, whose top four bits give the entries 1 0 0 1. Were
    // the buffer only borrowed, both checks below would see zeros.
    file[file.size() - 1] = 0x00; // the caller's buffer may change or go away
    ASSERT_EQ(screen.rawData.length(), static_cast<int32_t>(file.size()));
    EXPECT_EQ(screen.rawData.bytes()[file.size() - 1], 0x90);
    EXPECT_EQ(unpacked(screen), (std::vector<int>{1, 0, 0, 1}));
}

TEST(ScreenFormat, SmallHelpers)
{
    EXPECT_EQ(integerPower(2, 0), 1);
    EXPECT_EQ(integerPower(2, 8), 256);
    EXPECT_EQ(integerPower(-3, 3), -27);
    // The result needs more than 32 bits.
    EXPECT_EQ(integerPower(2, 40), int64_t(1) << 40);
    // The range takes in a negative number, zero and 16, the next power of two after the largest
    // valid depth.
    for (int d = -1; d <= 16; ++d)
        EXPECT_EQ(isValidDepth(d), d == 1 || d == 2 || d == 4 || d == 8) << d;
}

} // namespace
