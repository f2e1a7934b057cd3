// The byte buffer that holds a screen file.
#include "halftone/Data.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Checks that OIPData copies the bytes it is given, reads a file back unchanged and stays empty on
// unusable input or a missing path. writeTemp puts a file into the test temp directory and returns
// its path; the test that uses it removes it.
std::string writeTemp(const char* name, const std::vector<unsigned char>& bytes)
{
    std::string path = testing::TempDir() + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (f) {
        if (!bytes.empty())
            fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    return path;
}

TEST(OIPData, SetDataCopiesAndIgnoresEmptyInput)
{
    OIPData d;
    EXPECT_EQ(d.bytes(), nullptr);
    EXPECT_EQ(d.length(), 0);
    const unsigned char src[3] = {1, 2, 3};
    // The buffer is still empty here, so these calls show that unusable input stores nothing, not
    // what it does to bytes already held.
    d.setData(nullptr, 3);
    d.setData(src, 0);
    d.setData(src, -5);
    EXPECT_EQ(d.bytes(), nullptr);
    EXPECT_EQ(d.length(), 0);
    d.setData(src, 3);
    ASSERT_NE(d.bytes(), nullptr);
    EXPECT_NE(d.bytes(), src);
    EXPECT_EQ(std::vector<unsigned char>(d.bytes(), d.bytes() + 3), std::vector<unsigned char>(src, src + 3));
    EXPECT_EQ(d.length(), 3);
}

TEST(OIPData, ReadsFilesLargerThanOnePiece)
{
    std::vector<unsigned char> bytes(20000);
    // i * 7 alone repeats every 256 bytes; i / 256 makes each such run differ, so a piece read
    // twice or out of order shows.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i * 7 + i / 256);
    std::string path = writeTemp("oipdata_big.bin", bytes);
    EXPECT_EQ(OIPData::lengthOfFile(path.c_str()), 20000);

    OIPData raw;
    // The block stays with the object, as the next check shows, so the test does not free it.
    unsigned char* block = raw.readFileForPath(path.c_str());
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(raw.bytes(), block);
    EXPECT_EQ(raw.length(), 0); // the count is set by dataWithContentsOfFile only

    OIPData d;
    d.dataWithContentsOfFile(path.c_str());
    ASSERT_EQ(d.length(), 20000);
    EXPECT_EQ(std::vector<unsigned char>(d.bytes(), d.bytes() + d.length()), bytes);
    remove(path.c_str());
}

TEST(OIPData, MissingFileLeavesTheBufferEmpty)
{
    const char* path = "/nonexistent/dir/screen.bin";
    EXPECT_EQ(OIPData::lengthOfFile(path), 0);
    OIPData d;
    EXPECT_EQ(d.readFileForPath(path), nullptr);
    d.dataWithContentsOfFile(path);
    EXPECT_EQ(d.bytes(), nullptr);
    EXPECT_EQ(d.length(), 0);
}

} // namespace
