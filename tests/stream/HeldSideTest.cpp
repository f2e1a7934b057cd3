// The held duplex front side: what goes in comes back in order, one byte can be changed, every
// sheet's front side goes to a file, and a temporary folder that is missing or fills up leaves
// the bytes in memory, intact.
#include "stream/HeldSide.h"

#include "tests/support/RasterFixture.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The odd factor 131 runs through all 256 values, and the (i >> 9) term shifts the run by one
// every 512 bytes, so blocks that were swapped or repeated show up. With seed 1, byte 0 is 7 and
// byte 512 is 8.
std::vector<unsigned char> pattern(size_t n, unsigned seed)
{
    std::vector<unsigned char> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = (unsigned char)(i * 131 + seed * 7 + (i >> 9));
    return bytes;
}

std::vector<unsigned char> replayed(HeldSide& held)
{
    std::vector<unsigned char> out;
    // The callback accepts each piece, so the replay runs to its end. Only the joined bytes are
    // compared later, not where the pieces were cut.
    EXPECT_TRUE(held.replay([&](const unsigned char* piece, size_t bytes) {
        out.insert(out.end(), piece, piece + bytes);
        return true;
    }));
    return out;
}

// Holds pieces of these sizes and checks what comes back.
void holdAndReplay(const std::vector<size_t>& sizes)
{
    HeldSide held;
    std::vector<unsigned char> expected;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const std::vector<unsigned char> piece = pattern(sizes[i], (unsigned)i);
        ASSERT_TRUE(held.append(piece.data(), piece.size()));
        expected.insert(expected.end(), piece.begin(), piece.end());
    }
    ASSERT_EQ(held.size(), expected.size());
    // The offset counts from zero over all held bytes and here lies in the first piece, long after
    // later pieces were added. A list of 33 bytes or fewer would have to come back unchanged.
    held.patch(33, 0xA5);
    if (expected.size() > 33)
        expected[33] = 0xA5;
    EXPECT_TRUE(replayed(held) == expected);
    // A cleared side must still replay successfully, just without any bytes.
    held.clear();
    EXPECT_TRUE(held.empty());
    EXPECT_TRUE(replayed(held).empty());
}

// Points TMPDIR at a path for one scope. The environment belongs to the whole process, so the
// destructor must put it back for the tests that follow.
struct Folder {
    explicit Folder(const std::string& path)
    {
        const char* old = getenv("TMPDIR");
        saved = old ? old : "";
        // Tells an unset TMPDIR from one set to an empty string, since both leave saved empty.
        hadOne = old != nullptr;
        setenv("TMPDIR", path.c_str(), 1);
    }
    ~Folder()
    {
        if (hadOne)
            setenv("TMPDIR", saved.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    std::string saved;
    bool hadOne = false;
};

// This process's open files in the folder.
int filesOpenIn(const std::string& folder)
{
    int count = 0;
    DIR* fds = opendir("/proc/self/fd");
    while (dirent* e = fds ? readdir(fds) : nullptr) {
        char target[4096];
        const ssize_t n = readlinkat(dirfd(fds), e->d_name, target, sizeof target - 1);
        // readlinkat writes no terminator, hence the explicit length. The added slash keeps /tmp/a
        // from matching /tmp/ab/x. A file without a name still links to a path in its folder, so
        // it is counted.
        if (n > 0 && std::string(target, (size_t)n).compare(0, folder.size() + 1, folder + "/") == 0)
            ++count;
    }
    if (fds)
        closedir(fds);
    return count;
}

} // namespace

TEST(HeldSide, EverySheetsFrontSideIsHeldInAFile)
{
    mosaictest::TempDir dir;
    Folder folder(dir.path);
    // Declared last so that it is destroyed first, while the folder still exists.
    HeldSide held;
    for (unsigned sheet = 0; sheet < 3; ++sheet) {
        SCOPED_TRACE("sheet " + std::to_string(sheet + 1));
        for (unsigned piece = 0; piece < 3; ++piece) {
            const std::vector<unsigned char> bytes = pattern(3000, sheet * 3 + piece);
            ASSERT_TRUE(held.append(bytes.data(), bytes.size()));
        }
        EXPECT_EQ(filesOpenIn(dir.path), 1);
        held.clear();
        // The file must be gone after each sheet, so the next sheet has to open a new one.
        EXPECT_EQ(filesOpenIn(dir.path), 0);
    }
}

TEST(HeldSide, BytesComeBackInOrderWhereverTheyAreHeld)
{
    mosaictest::TempDir dir;
    // Tiny, empty and large pieces, 77145 bytes together.
    const std::vector<size_t> sizes = {64, 32, 5000, 0, 2048, 1, 70000};
    {
        SCOPED_TRACE("in an unnamed file");
        Folder folder(dir.path);
        holdAndReplay(sizes);
        EXPECT_TRUE(dir.entries().empty()) << "the file has no name";
    }
    {
        SCOPED_TRACE("in memory: no such folder");
        Folder folder(dir.path + "/missing");
        holdAndReplay(sizes);
    }
}

TEST(HeldSide, AFolderThatFillsUpLeavesTheBytesInMemory)
{
    mosaictest::TempDir dir;
    const std::string mnt = dir.file("small");
    ASSERT_EQ(mkdir(mnt.c_str(), 0700), 0);
    if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here";
    {
        Folder folder(mnt);
        // 40 KiB fit in the folder, the next 100 KiB do not.
        holdAndReplay({40000, 100000, 3000});
    }
    // Works only once the held side inside the block is gone, because an open file keeps the mount
    // busy.
    umount(mnt.c_str());
}

TEST(HeldSide, ASendThatFailsStopsTheReplay)
{
    HeldSide held;
    const std::vector<unsigned char> bytes = pattern(10000, 1);
    ASSERT_TRUE(held.append(bytes.data(), bytes.size()));
    size_t pieces = 0;
    // Accepts the first piece and refuses the second, so the 10000 bytes must arrive in at least
    // two pieces.
    EXPECT_FALSE(held.replay([&](const unsigned char*, size_t) { return ++pieces < 2; }));
    EXPECT_EQ(pieces, 2u);
}
