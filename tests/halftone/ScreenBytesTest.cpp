// The byte buffer that holds a screen file.
#include "halftone/ScreenBytes.h"

#include <gtest/gtest.h>

#include <vector>

TEST(ScreenBytes, SetDataCopiesAndIgnoresEmptyInput)
{
    ScreenBytes d;
    EXPECT_EQ(d.bytes(), nullptr);
    EXPECT_EQ(d.length(), 0);
    const unsigned char src[3] = {1, 2, 3};
    // Null data, a zero count and a negative count must each leave the buffer untouched, still
    // null with length 0.
    d.setData(nullptr, 3);
    d.setData(src, 0);
    d.setData(src, -5);
    EXPECT_EQ(d.bytes(), nullptr);
    EXPECT_EQ(d.length(), 0);
    d.setData(src, 3);
    ASSERT_NE(d.bytes(), nullptr);
    // A different address shows the bytes were copied, not borrowed.
    EXPECT_NE(d.bytes(), src);
    EXPECT_EQ(std::vector<unsigned char>(d.bytes(), d.bytes() + 3), std::vector<unsigned char>(src, src + 3));
    EXPECT_EQ(d.length(), 3);
}
