// 1-bit threshold screening through every kernel this processor runs: byte for byte what the
// table says, for lines ending right before an unreadable page, so that reading or writing one
// byte too far crashes.
#include "halftone/ThresholdLine.h"
#include "halftone/BuiltinScreens.h"
#include "halftone/HalftoneScreen.h"
#include "tests/halftone/ScreenReference.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// `size` bytes that end exactly where an inaccessible page begins.
class GuardedBytes {
public:
    // A failed mapping or protection leaves `base` null, which data() passes on, so the caller
    // must check data() before use.
    explicit GuardedBytes(size_t size) : size(size)
    {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // Rounds the size up to whole pages and adds one for the guard. With 4096-byte pages, 100
        // bytes map 8192, and data() starts at 8192 - 4096 - 100 = 3996, so byte 100 is the first
        // of the guard page.
        mapped = (size + page - 1) / page * page + page;
        void* m = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED)
            return;
        base = static_cast<unsigned char*>(m);
        // Without the guard the buffer would hide overruns, so a failure here gives the mapping
        // back and counts as no buffer.
        if (mprotect(base + mapped - page, page, PROT_NONE) != 0) {
            munmap(base, mapped);
            base = nullptr;
        }
    }
    ~GuardedBytes()
    {
        if (base)
            munmap(base, mapped);
    }
    // A copy would unmap the same pages a second time.
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;
    unsigned char* data() const
    {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        return base ? base + mapped - page - size : nullptr;
    }

private:
    size_t size, mapped = 0;
    unsigned char* base = nullptr;
};

// Ordered from narrowest to widest. Tests use the index: 0 is the scalar kernel, 1 to 3 are the
// vector ones, and kKernelNames follows the same order.
const ThresholdKernel kKernels[] = {ThresholdKernel::Scalar, ThresholdKernel::Ssse3, ThresholdKernel::Avx2,
                                    ThresholdKernel::Avx512};
const char* const kKernelNames[] = {"scalar", "SSSE3", "AVX2", "AVX-512"};

// Forces each kernel in turn; back to the widest at the end.
class EveryKernel : public testing::Test {
protected:
    void TearDown() override
    {
        // The forced kernel outlasts the test that set it. Going down from the widest, the first
        // one that forceThresholdKernel accepts stays in force; the scalar one is the last resort.
        for (int k = 3; k >= 0; --k)
            if (forceThresholdKernel(kKernels[k]))
                break;
    }
};

// Switch-on level of each cell of `row`, read off the table: the first level that is on.
std::vector<int> levelsOfRow(const HalftoneScreen& s, int row)
{
    // 256 stands for a cell that is off at every level, since no byte sample reaches it. The
    // search stops at the first entry that is on, so it describes the cell fully only if all
    // higher levels are on too.
    std::vector<int> levels(s.screenWidth, 256);
    const unsigned char* table = s.table();
    for (int c = 0; c < s.screenWidth; ++c)
        for (int l = 0; l < 256; ++l)
            if (table[(static_cast<size_t>(row) * s.screenWidth + c) * 256 + l]) {
                levels[c] = l;
                break;
            }
    return levels;
}

// Samples that sit on, just below and just above their cells' levels, mixed with arbitrary ones.
void fillLine(unsigned char* line, int width, int step, int plane, const std::vector<int>& levels, int seed)
{
    // The same seed gives the same line, so a failure can be repeated.
    uint32_t state = 2463534242u + seed;
    // Fills all planes, not just the tested one, so a kernel that picks up a neighbouring plane's
    // samples meets different values.
    for (int i = 0; i < width * step; ++i) {
        state = state * 1664525u + 1013904223u;
        line[i] = static_cast<unsigned char>(state >> 24);
    }
    for (int i = 0; i < width; ++i) {
        const int t = levels[i % levels.size()];
        // As 7 and 5 share no factor, five pixels in a row get all five kinds: one on the level,
        // one below, one above, and two that keep their arbitrary sample.
        const int kind = (i * 7 + seed) % 5;
        const int v = kind == 0 ? t : kind == 1 ? t - 1 : kind == 2 ? t + 1 : line[i * step + plane];
        // Level 0 less 1 becomes 0, and level 256 becomes 255, which is still below that cell's
        // level.
        line[i * step + plane] = static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

struct NamedScreen {
    std::string name;
    std::unique_ptr<HalftoneScreen> screen;
};

std::vector<NamedScreen> screensToTry()
{
    std::vector<NamedScreen> screens;
    for (const char* name : {"KARVELC1_Mac.bin", "KARVELM1_Mac.bin", "KARVELY1_Mac.bin", "KARVELK1_Mac.bin"}) {
        // A name that is not found is skipped here; the count of screens in the test then falls
        // short of 8 and stops it.
        const BuiltinScreenFile* file = findBuiltinScreen(name);
        if (file)
            screens.push_back({name, std::make_unique<HalftoneScreen>(file->bytes, file->size)});
    }
    struct Made {
        const char* name;
        int width, height;
        int (*level)(int r, int c);
    } made[] = {
        // Every level 1..256, the extremes included, on a tile narrower than the widest vector.
        {"8 x 5, levels 1..256", 8, 5, [](int r, int c) { return 1 + (r * 8 + c) * 51 % 256; }},
        {"24 x 3, levels 1, 255, 256 and between", 24, 3,
         [](int r, int c) {
             // In each six columns the first three take the extremes 256, 1 and 255. The rest
             // spread over 1 to 256.
             return c % 6 == 0 ? 256 : c % 6 == 1 ? 1 : c % 6 == 2 ? 255 : 1 + (r * 41 + c * 23) % 256;
         }},
        {"72 x 2, levels 1..256", 72, 2, [](int r, int c) { return 1 + (r * 97 + c * 29) % 256; }},
        // A cell on from level 0 keeps the whole screen on the scalar compare.
        {"40 x 3 with levels 0 and 256", 40, 3,
         [](int r, int c) { return c == 3    ? 0
                                   : c == 17 ? 256
                                             : (r * 41 + c * 23) % 257; }},
    };
    for (const Made& m : made) {
        // An entry is on from its cell's level upwards, so a cell of level 256 has no entry on and
        // a cell of level 0 has all 256 on.
        std::vector<unsigned char> file = makeScreen(
            m.width, m.height, 8, 1, [&](int r, int c, int l) { return static_cast<unsigned>(l >= m.level(r, c)); });
        // `file` goes away at the end of this round; the screen works on its own copy of the
        // bytes.
        screens.push_back({m.name, std::make_unique<HalftoneScreen>(file.data(), static_cast<int32_t>(file.size()))});
    }
    return screens;
}

std::vector<int> widthsToTry()
{
    std::vector<int> widths;
    // Runs past 64 pixels, the widest vector, so that lines shorter than a vector and each tail
    // length up to a few pixels beyond one occur.
    for (int w = 1; w <= 70; ++w)
        widths.push_back(w);
    for (int w : {100, 127, 128, 129, 160, 191, 255, 256, 257, 4958, 4959, 4960, 4992})
        widths.push_back(w);
    return widths;
}

TEST_F(EveryKernel, ScreensEveryLineAsTheTableSaysWithoutTouchingPastIt)
{
    const std::vector<NamedScreen> screens = screensToTry();
    // Four built-in screens and four made ones.
    ASSERT_EQ(screens.size(), 8u);
    const std::vector<int> widths = widthsToTry();
    std::vector<int> kernels;
    // Kernels this processor cannot run are left out, as forcing them would fail the assertion
    // below.
    for (int k = 0; k < 4; ++k)
        if (thresholdKernelRuns(kKernels[k]))
            kernels.push_back(k);
    ASSERT_FALSE(kernels.empty());
    for (int width : widths)
        for (int step : {1, 4}) {
            // Sized to the last byte: `width` samples at the given step, and one bit per pixel
            // rounded up to whole bytes. Any slack would let an overrun pass unnoticed.
            GuardedBytes in(static_cast<size_t>(width) * step), out((width + 7) / 8);
            ASSERT_NE(in.data(), nullptr);
            ASSERT_NE(out.data(), nullptr);
            for (const NamedScreen& ns : screens) {
                const HalftoneScreen& s = *ns.screen;
                ASSERT_TRUE(s.loaded()) << ns.name;
                for (int line : {0, 1, s.screenHeight - 1, s.screenHeight + 2, 1000})
                    // The last plane's last sample is the buffer's last byte.
                    for (int plane = 0; plane < step; plane += step == 4 ? 3 : 1) {
                        // The levels must come from the row this line wraps to, or the samples
                        // would not sit at the thresholds being compared.
                        fillLine(in.data(), width, step, plane, levelsOfRow(s, line % s.screenHeight), width + line);
                        // For plane 3 of 4 the last sample is at (width - 1) * 4 + 3, which is
                        // width * 4 - 1.
                        const unsigned char* samples = in.data() + plane;
                        const std::vector<unsigned char> want = referenceScanline(s, samples, width, step, line, 1);
                        for (int k : kernels) {
                            ASSERT_TRUE(forceThresholdKernel(kKernels[k]));
                            ASSERT_TRUE(s.processScanline(samples, width, step, line, out.data(), 1));
                            // The whole last byte is compared, so the unused low bits after the
                            // last pixel must be 0, as in the reference.
                            ASSERT_EQ(0, memcmp(out.data(), want.data(), want.size()))
                                << kKernelNames[k] << ", " << ns.name << ", line " << line << ", width " << width
                                << ", step " << step << ", plane " << plane;
                        }
                    }
            }
        }
}

TEST_F(EveryKernel, VectorKernelsDoAllButTheTailAndStopBeforeTheLastSample)
{
    // A row in byte form, straight from fillThresholdRow, so the kernel's own share is measured.
    constexpr int kScreenWidth = 24;
    std::vector<uint16_t> levels(kScreenWidth);
    // Column 0 gets 256 and the others 12 to 254. None is 0, which would have no byte form.
    for (int c = 0; c < kScreenWidth; ++c)
        levels[c] = static_cast<uint16_t>(c == 0 ? 256 : 1 + c * 11);
    // The row needs kThresholdRowPad bytes beyond the screen's width.
    std::vector<unsigned char> row(kScreenWidth + kThresholdRowPad);
    ASSERT_TRUE(fillThresholdRow(levels.data(), kScreenWidth, row.data()));
    std::vector<int> asInts(levels.begin(), levels.end());
    for (int k = 1; k < 4; ++k) {
        // Skips a kernel this processor cannot run.
        if (!forceThresholdKernel(kKernels[k]))
            continue;
        for (int width : {1, 63, 64, 65, 128, 129, 130, 1000, 4958, 4959})
            for (int step : {1, 4}) {
                GuardedBytes in(static_cast<size_t>(width) * step), out((width + 7) / 8);
                fillLine(in.data(), width, step, step - 1, asInts, width);
                // Starting at the last plane puts the final sample on the buffer's last byte,
                // where a vector that reads past it hits the guard page.
                const unsigned char* samples = in.data() + step - 1;
                // Marks the output, so that a byte written beyond the kernel's share can be told
                // apart.
                memset(out.data(), 0xEE, (width + 7) / 8);
                // Returns how many pixels were done from the left; the rest is left to the caller.
                const int32_t done = thresholdLineVectors(samples, width, step, row.data(), kScreenWidth, out.data());
                const std::string where = std::string(kKernelNames[k]) + ", width " + std::to_string(width) +
                                          ", step " + std::to_string(step);
                // The kernel must stop on a whole output byte, since the tail begins with a byte
                // of its own.
                EXPECT_EQ(done % 8, 0) << where;
                // Step 4: a vector reads 3 bytes past its last sample, so the last pixel is the tail's.
                EXPECT_LE(done, step == 4 ? width - 1 : width) << where;
                // No vector is wider than 64 pixels, and one more must follow while it fits.
                EXPECT_GT(done + 64, (step == 4 ? width - 1 : width)) << where;
                if (width > 128) {
                    EXPECT_GT(done, 0) << where;
                }
                for (int i = 0; i < done; i += 8) {
                    // The leftmost of eight pixels is the top bit. A pixel is on when its sample
                    // reaches its cell's level, so column 0 with level 256 stays off even at 255.
                    unsigned want = 0;
                    for (int j = 0; j < 8; ++j)
                        want |= static_cast<unsigned>(samples[(i + j) * step] >= levels[(i + j) % kScreenWidth])
                                << (7 - j);
                    ASSERT_EQ(out.data()[i / 8], want) << where << ", byte " << i / 8;
                }
                // Only with pixels left over is there a next byte inside the buffer to look at.
                if (done < width) {
                    EXPECT_EQ(out.data()[done / 8], 0xEE) << where << ": wrote past its pixels";
                }
            }
    }
}

TEST(ThresholdRow, LevelZeroHasNoByteForm)
{
    std::vector<uint16_t> levels = {5, 1, 256, 0, 7, 7, 7, 7};
    std::vector<unsigned char> row(levels.size() + kThresholdRowPad);
    EXPECT_FALSE(fillThresholdRow(levels.data(), static_cast<int32_t>(levels.size()), row.data()));
    // Only the zero stood in the way: with it raised to 1, the same row converts, the 256
    // included.
    levels[3] = 1;
    EXPECT_TRUE(fillThresholdRow(levels.data(), static_cast<int32_t>(levels.size()), row.data()));
}

TEST(ThresholdKernels, ScalarAlwaysRunsAndUnknownKernelsAreRefused)
{
    EXPECT_TRUE(thresholdKernelRuns(ThresholdKernel::Scalar));
    // A value that names no kernel must be refused, not mapped to some other one.
    EXPECT_FALSE(forceThresholdKernel(static_cast<ThresholdKernel>(99)));
}

} // namespace
