#include "util/MappedFile.h"

#include "TempDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <vector>

namespace {

const char kSwitchMessage[] = "DEBUG: MappedFile switch to memory only mode!\n";

off_t fileLength(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

std::vector<unsigned char> readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

bool allZero(const uint8_t* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

class MappedFileTest : public TempDirTest {};

TEST_F(MappedFileTest, MapsTheFileSharedAndLeavesItOnDiskAfterDestruction)
{
    const std::string path = file("plane");
    const uint32_t size = 10000;
    testing::internal::CaptureStderr();
    {
        MappedFile mapped(path.c_str(), size);
        ASSERT_NE(mapped.getMemory(), nullptr);
        EXPECT_STREQ(mapped.getPath(), path.c_str());
        EXPECT_EQ(fileLength(path), static_cast<off_t>(size));
        EXPECT_TRUE(allZero(mapped.getMemory(), size));
        mapped.getMemory()[0] = 0x11;
        mapped.getMemory()[size - 1] = 0x22;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(exists(path));
    const std::vector<unsigned char> bytes = readAll(path);
    ASSERT_EQ(bytes.size(), size);
    EXPECT_EQ(bytes[0], 0x11);
    EXPECT_EQ(bytes[size - 1], 0x22);
    EXPECT_EQ(bytes[size / 2], 0);
}

TEST_F(MappedFileTest, ExistingFileContentIsNotVisibleInTheNewStore)
{
    const std::string path = file("stale");
    {
        std::ofstream out(path, std::ios::binary);
        out << std::string(8192, '\xAB');
    }
    MappedFile mapped(path.c_str(), 4096);
    ASSERT_NE(mapped.getMemory(), nullptr);
    EXPECT_TRUE(allZero(mapped.getMemory(), 4096));
    EXPECT_EQ(fileLength(path), 4096);
}

TEST_F(MappedFileTest, SizeAtTheLimitIsMappedOneByteMoreGoesToTheHeap)
{
    const std::string atLimit = file("at-limit");
    testing::internal::CaptureStderr();
    {
        MappedFile mapped(atLimit.c_str(), MappedFile::kMaxMappedSize);
        ASSERT_NE(mapped.getMemory(), nullptr);
        mapped.getMemory()[MappedFile::kMaxMappedSize - 1] = 7; // touches one page only
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(fileLength(atLimit), static_cast<off_t>(MappedFile::kMaxMappedSize));

    const std::string above = file("above-limit");
    testing::internal::CaptureStderr();
    {
        MappedFile heap(above.c_str(), MappedFile::kMaxMappedSize + 1);
        ASSERT_NE(heap.getMemory(), nullptr);
        // Zero-filled at both ends; writing the last byte proves the block has the full size.
        EXPECT_TRUE(allZero(heap.getMemory(), 4096));
        EXPECT_TRUE(allZero(heap.getMemory() + MappedFile::kMaxMappedSize + 1 - 4096, 4096));
        heap.getMemory()[MappedFile::kMaxMappedSize] = 1;
        EXPECT_STREQ(heap.getPath(), above.c_str());
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kSwitchMessage);
    EXPECT_FALSE(exists(above)) << "the file system must not be touched above the limit";
}

// Builds a path of exactly `length` characters inside dir out of nested directories,
// creating the directories but not the file itself.
std::string pathOfLength(const std::string& dir, size_t length)
{
    std::string path = dir;
    while (length - path.size() > 200) {
        path += "/" + std::string(150, 'd');
        mkdir(path.c_str(), 0700);
    }
    path += "/" + std::string(length - path.size() - 1, 'f');
    return path;
}

TEST_F(MappedFileTest, PathOf1023CharactersIsMappedAndOf1024IsRefused)
{
    const std::string fits = pathOfLength(dir, 1023);
    ASSERT_EQ(fits.size(), 1023u);
    testing::internal::CaptureStderr();
    {
        MappedFile mapped(fits.c_str(), 512);
        EXPECT_NE(mapped.getMemory(), nullptr);
        EXPECT_STREQ(mapped.getPath(), fits.c_str());
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(fileLength(fits), 512);

    const std::string tooLong = pathOfLength(dir, 1024);
    ASSERT_EQ(tooLong.size(), 1024u);
    testing::internal::CaptureStderr();
    {
        MappedFile heap(tooLong.c_str(), 512);
        ASSERT_NE(heap.getMemory(), nullptr);
        EXPECT_TRUE(allZero(heap.getMemory(), 512));
        // Never a truncated path that could name another file.
        EXPECT_STREQ(heap.getPath(), "");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kSwitchMessage);
    EXPECT_FALSE(exists(tooLong));
}

TEST_F(MappedFileTest, UnusableFilesFallBackToZeroFilledHeap)
{
    const std::string subdir = file("sub");
    ASSERT_EQ(mkdir(subdir.c_str(), 0700), 0);
    const std::string cases[] = {
        file("missing-dir/plane"), // cannot be created
        subdir,                    // a directory cannot be opened for writing
        "/dev/null",               // opens, but cannot be resized
    };
    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        testing::internal::CaptureStderr();
        {
            MappedFile heap(path.c_str(), 3000);
            ASSERT_NE(heap.getMemory(), nullptr);
            EXPECT_TRUE(allZero(heap.getMemory(), 3000));
            heap.getMemory()[2999] = 1;
            EXPECT_STREQ(heap.getPath(), path.c_str());
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), kSwitchMessage);
    }
    EXPECT_FALSE(exists(file("missing-dir")));
}

TEST_F(MappedFileTest, CloseReleasesAndReopenReplacesTheMapping)
{
    const std::string first = file("first");
    const std::string second = file("second");
    MappedFile mapped(first.c_str(), 100);
    ASSERT_NE(mapped.getMemory(), nullptr);
    mapped.Close();
    EXPECT_EQ(mapped.getMemory(), nullptr);
    mapped.Close(); // harmless twice

    EXPECT_TRUE(mapped.openFile(second.c_str(), 200));
    ASSERT_NE(mapped.getMemory(), nullptr);
    EXPECT_STREQ(mapped.getPath(), second.c_str());
    mapped.getMemory()[199] = 9;
    EXPECT_FALSE(mapped.openFile(second.c_str(), MappedFile::kMaxMappedSize + 1));
    EXPECT_EQ(mapped.getMemory(), nullptr);
    EXPECT_EQ(readAll(second).at(199), 9);
}

TEST_F(MappedFileTest, PathOnlyObjectHasNoMemoryAndCreatesNothing)
{
    const std::string path = file("never");
    testing::internal::CaptureStderr();
    {
        MappedFile refused(path.c_str());
        EXPECT_EQ(refused.getMemory(), nullptr);
        EXPECT_STREQ(refused.getPath(), path.c_str());
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(exists(path));
}

} // namespace
