/*
 * Tests a byte store that lives in a nameless file mapped into memory, or in a zero-filled heap
 * block when a file is not wanted or cannot be made. A typical test builds a store, reserves a
 * range so that its disk blocks exist, writes through memory() and may release the range again. It
 * then compares the bytes with what the system reports about the file behind the mapping. The
 * open() defined here serves the whole program and is steered by two atomics, so a test that makes
 * it refuse must switch it back at once.
 */
#include "util/MappedFile.h"

#include "BackingFile.h"
#include "TempDir.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

// The file systems the tests run on all have O_TMPFILE. To reach the fallback (a named file
// removed at once), this open() stands in for the C library's in the whole test program and
// can refuse O_TMPFILE as those without it do; every other call goes straight to the kernel.
static std::atomic<bool> refuseTmpfile{false};
// Counts the refusals, so a test can tell that the store's own open really came through the
// function below.
static std::atomic<int> refusedTmpfile{0};

extern "C" int open(const char* path, int flags, ...)
{
    mode_t mode = 0;
    // A mode argument is passed only when a file may be created, and reading one that was not
    // passed is undefined. O_TMPFILE includes the O_DIRECTORY bit, so the whole mask is compared:
    // a test for any common bit would also match a plain open of a directory.
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    if (refuseTmpfile && (flags & O_TMPFILE) == O_TMPFILE) {
        ++refusedTmpfile;
        errno = EOPNOTSUPP;
        return -1;
    }
    return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

namespace {

// Kept as 64 bits so that offsets computed from it do not mix signed and unsigned types.
const uint64_t kPage = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));

bool allBytes(const uint8_t* p, uint64_t n, uint8_t value)
{
    for (uint64_t i = 0; i < n; ++i)
        if (p[i] != value)
            return false;
    return true;
}

// Leaves a just-freed heap block full of non-zero bytes, where the next allocation of that
// size is likely to come from: a heap block that is not cleared then shows.
void dirtyTheHeap(size_t bytes)
{
    void* block = malloc(bytes);
    memset(block, 0xA5, bytes);
    asm volatile("" : : "r"(block) : "memory"); // the bytes must really be written
    free(block);
}

// Sets or, for null, unsets TMPDIR for one scope and puts the former state back at its end. The
// environment belongs to the whole process, so a value left behind would redirect later tests.
class ScopedTmpdir {
public:
    explicit ScopedTmpdir(const char* value)
    {
        // The text is copied because setenv may invalidate the pointer getenv returned. hadValue
        // keeps a variable that was set but empty apart from one that was not set.
        if (const char* old = getenv("TMPDIR"))
            saved = old, hadValue = true;
        if (value)
            setenv("TMPDIR", value, 1);
        else
            unsetenv("TMPDIR");
    }
    ~ScopedTmpdir()
    {
        if (hadValue)
            setenv("TMPDIR", saved.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

private:
    std::string saved;
    bool hadValue = false;
};

// Adds real subfolders to the scratch directory, which is removed with its contents after each
// test.
class MappedFileTest : public TempDirTest {
protected:
    std::string folder(const std::string& name)
    {
        const std::string path = file(name);
        mkdir(path.c_str(), 0700);
        return path;
    }
};

TEST_F(MappedFileTest, NothingIsEverLeftInTheFolder)
{
    const struct {
        const char* name;
        bool longFolder;
        bool withoutTmpfile; // the named file made and removed at once
    } cases[] = {
        {"unnamed file", false, false},
        {"unnamed file, folder over 1000 characters", true, false},
        {"removed name", false, true},
        {"removed name, folder over 1000 characters", true, true},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string base = folder("case" + std::to_string(index++));
        // The long folder has at least 1001 characters, so a path built in a 1000-character buffer
        // would be cut short and the store would not be file-backed where expected.
        const std::string where = c.longFolder ? nestedFolder(base, 1001) : base;
        ASSERT_GT(where.size(), c.longFolder ? 1000u : 0u);
        const uint64_t size = 1 << 20;
        // The counter starts again for each case, and the refusal covers only the constructor: it
        // is lifted before the first assertion can leave the test, so no later open is affected.
        refusedTmpfile = 0;
        refuseTmpfile = c.withoutTmpfile;
        {
            MappedFile store(size, where.c_str());
            refuseTmpfile = false;
            EXPECT_EQ(refusedTmpfile > 0, c.withoutTmpfile) << "the O_TMPFILE refusal did not take";
            ASSERT_TRUE(store.fileBacked());
            const BackingFile backing = backingOf(store.memory());
            ASSERT_TRUE(backing.found);
            EXPECT_TRUE(startsWith(backing.name, where + "/")) << backing.name;
            // A link count of 0 means that no directory entry is left, so the kernel frees the
            // file once its last mapping and descriptor are gone, even if the process is killed.
            EXPECT_EQ(backing.st.st_nlink, 0u) << "the file still has a name";
            EXPECT_EQ(entriesOf(where), std::vector<std::string>{});
            ASSERT_TRUE(store.reserve(0, size));
            memset(store.memory(), 0x5A, size);
            EXPECT_EQ(entriesOf(where), std::vector<std::string>{});
        }
        EXPECT_EQ(entriesOf(where), std::vector<std::string>{});
        if (c.longFolder) {
            EXPECT_EQ(entriesOf(base).size(), 1u) << "only the nested folders";
        }
    }
}

TEST_F(MappedFileTest, FileBackedStoreIsSparseSharedAndReadsAsZeros)
{
    const uint64_t size = 8 << 20;
    MappedFile store(size, dir.c_str());
    ASSERT_TRUE(store.fileBacked());
    ASSERT_NE(store.memory(), nullptr);
    EXPECT_EQ(store.size(), size);
    const BackingFile backing = backingOf(store.memory());
    ASSERT_TRUE(backing.found);
    EXPECT_TRUE(backing.shared) << "a private mapping would keep written pages out of the file";
    // The file has its full length at once while using no blocks, which is what makes it sparse.
    EXPECT_EQ(backing.st.st_size, static_cast<off_t>(size));
    // No disk block is taken until a range is reserved.
    EXPECT_EQ(backing.st.st_blocks, 0);
    EXPECT_TRUE(allBytes(store.memory(), size, 0));
}

TEST_F(MappedFileTest, FallsBackToAZeroFilledHeapBlock)
{
    const std::string plainFile = file("plain-file");
    FILE* made = fopen(plainFile.c_str(), "w");
    ASSERT_NE(made, nullptr);
    fclose(made);
    const std::string missing = file("missing");
    const struct {
        const char* name;
        std::string folder;
        bool inMemory;
    } cases[] = {
        {"asked for memory", dir, true},
        {"folder missing", missing, false},
        {"folder is a regular file", plainFile, false},
    };
    // Small enough that glibc's malloc by default serves it from the heap. A very large request
    // would get fresh pages from the kernel, which are zero anyway and would hide a missing clear.
    const uint64_t size = 3000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Twice the store's size, so that a block somewhat larger than 3000 bytes can still come
        // from the dirtied memory.
        dirtyTheHeap(2 * size);
        MappedFile store(size, c.folder.c_str(), c.inMemory);
        EXPECT_FALSE(store.fileBacked());
        ASSERT_NE(store.memory(), nullptr);
        EXPECT_EQ(store.size(), size);
        EXPECT_TRUE(allBytes(store.memory(), size, 0));
        EXPECT_TRUE(store.reserve(0, size)) << "a heap block needs no disk";
        // Writing the last byte shows that the block is writable to its end.
        store.memory()[size - 1] = 1;
        EXPECT_EQ(entriesOf(dir), std::vector<std::string>{"plain-file"}) << "nothing made on disk";
    }
}

// A mapping of length 0 is an error on Linux, so an empty store has neither memory nor file, yet
// reserve and release must still accept the empty range.
TEST_F(MappedFileTest, NoBytesGiveNoMemoryAndNoFile)
{
    MappedFile store(0, dir.c_str());
    EXPECT_EQ(store.memory(), nullptr);
    EXPECT_FALSE(store.fileBacked());
    EXPECT_TRUE(store.reserve(0, 0));
    store.release(0, 0);
}

TEST_F(MappedFileTest, ReserveTakesTheDiskBlocksOfTheRangeBeforeItIsWritten)
{
    // The range is the second of four MiB, so blocks taken from the start of the file or for all
    // of it would show in the checks below.
    const uint64_t size = 4 << 20, offset = 1 << 20, bytes = 1 << 20;
    MappedFile store(size, dir.c_str());
    ASSERT_TRUE(store.fileBacked());
    ASSERT_EQ(allocatedBytes(store.memory()), 0);
    ASSERT_TRUE(store.reserve(offset, bytes));
    const int64_t reserved = allocatedBytes(store.memory());
    EXPECT_GE(reserved, static_cast<int64_t>(bytes));
    EXPECT_LT(reserved, static_cast<int64_t>(2 * bytes)) << "only that range";
    memset(store.memory() + offset, 0x3C, bytes);
    EXPECT_TRUE(allBytes(store.memory() + offset, bytes, 0x3C));
    // An unchanged count after the writes proves that reserve took the blocks beforehand. Without
    // that, a full disk would show up as SIGBUS during a write to the mapping, not as a false
    // return.
    EXPECT_EQ(allocatedBytes(store.memory()), reserved) << "the writes found their blocks reserved";
    EXPECT_TRUE(allBytes(store.memory(), offset, 0));
}

// Checks every byte of the store after each release, so both a page wrongly kept and a byte
// wrongly cleared outside the range are counted.
TEST_F(MappedFileTest, ReleaseGivesBackTheWholePagesInsideTheRange)
{
    const uint64_t size = 64 * kPage;
    const struct {
        uint64_t offset, bytes;
    } ranges[] = {
        {kPage, 4 * kPage},     // page-aligned
        {kPage + 1, 3 * kPage}, // the pages cut at either end stay
        {1, kPage},             // no whole page inside
        {0, size},              // everything
        {size - 2 * kPage, 2 * kPage},
    };
    for (bool inMemory : {false, true})
        for (const auto& r : ranges) {
            SCOPED_TRACE(testing::Message()
                         << (inMemory ? "heap" : "file") << ", " << r.bytes << " bytes at " << r.offset);
            MappedFile store(size, dir.c_str(), inMemory);
            ASSERT_EQ(store.fileBacked(), !inMemory);
            ASSERT_TRUE(store.reserve(0, size));
            // Every page is filled first, so that all blocks are in use when the count before the
            // release is taken.
            memset(store.memory(), 0xAB, size);
            const int64_t before = allocatedBytes(store.memory());
            store.release(r.offset, r.bytes);
            // Measured before reading: on tmpfs a read of a hole through the mapping takes a page.
            const int64_t after = allocatedBytes(store.memory());

            // Pages are whole in memory: a heap block need not start on one.
            const uintptr_t base = reinterpret_cast<uintptr_t>(store.memory());
            // The start is rounded up and the end down to page boundaries. In a page-aligned
            // mapping, 3 pages starting at kPage + 1 cover bytes kPage + 1 up to 4 * kPage + 1, so
            // only the pages from 2 * kPage to 4 * kPage are released. The max keeps the range
            // empty, not negative, when no boundary lies inside.
            const uintptr_t first = (base + r.offset + kPage - 1) / kPage * kPage;
            const uintptr_t end = std::max(first, (base + r.offset + r.bytes) / kPage * kPage);
            uint64_t wrong = 0;
            for (uint64_t i = 0; i < size; ++i) {
                const bool released = base + i >= first && base + i < end;
                wrong += store.memory()[i] != (released ? 0 : 0xAB);
            }
            EXPECT_EQ(wrong, 0u) << "bytes that are not as released";
            if (!inMemory) {
                // A mapping starts on a page, so whole pages in memory are also whole pages of the
                // file and the two amounts must match exactly.
                EXPECT_EQ(before - after, static_cast<int64_t>(end - first)) << "disk bytes given back";
            }
        }
}

TEST_F(MappedFileTest, RoomForComparesWithTheFreeSpaceOfTheFolder)
{
    struct statvfs fs;
    ASSERT_EQ(statvfs(dir.c_str(), &fs), 0);
    // f_blocks counts units of f_frsize. One byte more than the whole file system can never be
    // free, however much other programs use meanwhile, so that case does not depend on the
    // machine's load.
    const uint64_t wholeFileSystem = static_cast<uint64_t>(fs.f_blocks) * fs.f_frsize;
    const std::string missing = file("missing");
    const struct {
        uint64_t bytes;
        std::string folder;
        bool room;
    } cases[] = {
        {1, dir, true},
        {1 << 20, dir, true},
        {wholeFileSystem + 1, dir, false},
        {std::numeric_limits<uint64_t>::max(), dir, false},
        {1, missing, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MappedFile::roomFor(c.bytes, c.folder.c_str()), c.room) << c.bytes << " bytes in " << c.folder;
}

// A null and an empty folder both mean that TMPDIR decides, and an unset and an empty TMPDIR both
// lead to /tmp.
TEST_F(MappedFileTest, WithoutAFolderTheStoreGoesToTmpdirElseTmp)
{
    const std::string tmpdir = folder("tmpdir");
    const struct {
        const char* tmpdirValue;
        const char* folderArg;
        std::string expected;
    } cases[] = {
        {tmpdir.c_str(), nullptr, tmpdir + "/"},
        {tmpdir.c_str(), "", tmpdir + "/"},
        {nullptr, nullptr, "/tmp/"},
        {"", nullptr, "/tmp/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "TMPDIR " << (c.tmpdirValue ? c.tmpdirValue : "unset") << ", folder "
                                        << (c.folderArg ? c.folderArg : "null"));
        // Must be in place before the store is built, since the folder is chosen when the file is
        // made.
        ScopedTmpdir env(c.tmpdirValue);
        MappedFile store(kPage, c.folderArg);
        ASSERT_TRUE(store.fileBacked());
        const BackingFile backing = backingOf(store.memory());
        ASSERT_TRUE(backing.found);
        EXPECT_TRUE(startsWith(backing.name, c.expected)) << backing.name;
    }
}

// Runs on a tmpfs of its own with 64 KiB, since filling a shared file system would disturb other
// programs. Mounting needs rights that the test may lack, and then it is skipped.
TEST_F(MappedFileTest, OnAFullFileSystemReserveFailsUntilBlocksAreReleased)
{
    SmallTmpfs small(file("small"), "64k");
    if (!small.mounted)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(small.error);
    const uint64_t capacity = 64 << 10;
    ASSERT_TRUE(MappedFile::roomFor(kPage, small.path.c_str()));
    EXPECT_FALSE(MappedFile::roomFor(capacity + 1, small.path.c_str()));
    {
        // The folder left out is $TMPDIR's.
        ScopedTmpdir env(small.path.c_str());
        EXPECT_FALSE(MappedFile::roomFor(capacity + 1));
        EXPECT_TRUE(MappedFile::roomFor(capacity + 1, dir.c_str()));
    }

    // Larger than the file system: only the reserved ranges take space.
    MappedFile store(1 << 20, small.path.c_str());
    ASSERT_TRUE(store.fileBacked());
    ASSERT_TRUE(store.reserve(0, capacity));
    memset(store.memory(), 0x77, capacity);
    // The offset lies well inside the 1 MiB store, so only the lack of free blocks can make this
    // fail.
    EXPECT_FALSE(store.reserve(capacity, kPage));
    EXPECT_FALSE(MappedFile::roomFor(kPage, small.path.c_str()));

    store.release(0, capacity / 2);
    EXPECT_TRUE(MappedFile::roomFor(capacity / 2, small.path.c_str()));
    // Releasing the first 32 KiB makes room for 32 KiB at offset 64 KiB. The data in between, from
    // 32 to 64 KiB, must survive, as the two checks below show.
    ASSERT_TRUE(store.reserve(capacity, capacity / 2));
    memset(store.memory() + capacity, 0x66, capacity / 2);
    EXPECT_TRUE(allBytes(store.memory() + capacity / 2, capacity / 2, 0x77));
    EXPECT_TRUE(allBytes(store.memory() + capacity, capacity / 2, 0x66));
    EXPECT_EQ(entriesOf(small.path), std::vector<std::string>{});
}

} // namespace
