// The twelve built-in screens: their sizes and headers, that the generator reproduces them,
// the threshold properties every one must have, and the quality the design promises.
#include "halftone/BuiltinScreens.h"
#include "halftone/HalftoneScreen.h"
#include "tests/halftone/ScreenReference.h"
#include "tools/screengen/ScreenGen.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Checks the built-in screens from several sides: the linked bytes against a table of expected
// sizes and headers, against a fresh generator run and the files under resources/, and the
// screening output against a reference. The other tests read the table of 256 entries per cell
// directly and judge its tone curve and dot shapes. Screens are reached through loadBuiltin, which
// looks a file up by name and builds a new HalftoneScreen, so each test works on its own objects
// and the tests need no order.
struct Expected {
    const char* name;
    int width, height, depth;
    int32_t size;
};
// Each size is width * height * 256 * depth / 8 packed bytes plus 12 for the header, or 14 where
// width and height have three digits: 32 * 32 * 256 / 8 + 12 = 32780.
const Expected kTable[] = {
    {"KARVELC1_Mac.bin", 160, 160, 1, 819214}, {"KARVELM1_Mac.bin", 160, 160, 1, 819214},
    {"KARVELY1_Mac.bin", 32, 32, 1, 32780},    {"KARVELK1_Mac.bin", 96, 96, 1, 294924},
    {"KARVELC2_Mac.bin", 32, 32, 2, 65548},    {"KARVELM2_Mac.bin", 32, 32, 2, 65548},
    {"KARVELY2_Mac.bin", 16, 16, 2, 16396},    {"KARVELK2_Mac.bin", 48, 48, 2, 147468},
    {"KARVELC4_Mac.bin", 32, 32, 4, 131084},   {"KARVELM4_Mac.bin", 32, 32, 4, 131084},
    {"KARVELY4_Mac.bin", 16, 16, 4, 32780},    {"KARVELK4_Mac.bin", 24, 24, 4, 73740},
};

// Gives null for a name the lookup does not know. The tests use the result without a null check,
// so they must pass listed names; a file that is found but not accepted shows only in loaded().
std::unique_ptr<HalftoneScreen> loadBuiltin(const char* name)
{
    const BuiltinScreenFile* file = findBuiltinScreen(name);
    if (!file)
        return nullptr;
    return std::make_unique<HalftoneScreen>(file->bytes, file->size);
}

// A file that cannot be opened comes back empty, which the caller sees as a mismatch with the
// generated bytes.
std::vector<unsigned char> readFile(const std::string& path)
{
    std::vector<unsigned char> bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    unsigned char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        bytes.insert(bytes.end(), buf, buf + n);
    fclose(f);
    return bytes;
}

TEST(BuiltinScreens, SizesAndHeadersAsListed)
{
    int32_t count = 0;
    builtinScreens(&count);
    EXPECT_EQ(count, 12);
    for (const Expected& e : kTable) {
        const BuiltinScreenFile* file = findBuiltinScreen(e.name);
        ASSERT_NE(file, nullptr) << e.name;
        EXPECT_EQ(file->size, e.size) << e.name;
        std::unique_ptr<HalftoneScreen> s = loadBuiltin(e.name);
        ASSERT_TRUE(s->loaded()) << e.name;
        EXPECT_EQ(s->version, 1);
        EXPECT_EQ(s->screenWidth, e.width) << e.name;
        EXPECT_EQ(s->screenHeight, e.height) << e.name;
        EXPECT_EQ(s->screenInputDepth, 8) << e.name;
        EXPECT_EQ(s->screenOutputDepth, e.depth) << e.name;
    }
    // The lookup is by exact file name.
    EXPECT_EQ(findBuiltinScreen("karvelc1_mac.bin"), nullptr);
    EXPECT_EQ(findBuiltinScreen("KARVELC1_Mac"), nullptr);
    EXPECT_EQ(findBuiltinScreen(nullptr), nullptr);
}

TEST(BuiltinScreens, GeneratorReproducesTheCommittedAndLinkedFiles)
{
    int count = 0;
    const char* const* names = screenGenFileNames(&count);
    ASSERT_EQ(count, 12);
    for (int i = 0; i < count; ++i) {
        std::vector<unsigned char> generated;
        ASSERT_TRUE(generateScreenFile(names[i], generated)) << names[i];
        std::vector<unsigned char> committed = readFile(std::string(MOSAIC_SOURCE_DIR) + "/resources/" + names[i]);
        EXPECT_TRUE(generated == committed) << names[i] << " differs from resources/; rerun mosaic_screengen";
        // The linked bytes are held against the same file from disk, so once both comparisons
        // pass, generator, resources/ and program all agree.
        const BuiltinScreenFile* file = findBuiltinScreen(names[i]);
        ASSERT_NE(file, nullptr) << names[i];
        EXPECT_TRUE(std::vector<unsigned char>(file->bytes, file->bytes + file->size) == committed) << names[i];
    }
}

TEST(BuiltinScreens, ScreeningMatchesTheTable)
{
    // The fast screening paths against the plain table, over whole tiles, both steps, odd widths.
    for (const Expected& e : kTable) {
        std::unique_ptr<HalftoneScreen> s = loadBuiltin(e.name);
        ASSERT_TRUE(s->loaded()) << e.name;
        for (int step : {1, 4})
            for (int width : {e.width * 2 + 3, 7}) {
                // Both widths are odd, so the last output byte is partly filled at 1, 2 and 4
                // bits. The wide line wraps past the tile edge twice; 7 pixels stay inside even
                // the narrowest tile of 16.
                std::vector<unsigned char> in(static_cast<size_t>(width) * step);
                for (int line = 0; line <= e.height; line += 7) {
                    // i * 29 alone would repeat every 256 bytes; i / 64 breaks that period, and
                    // line * 11 gives each tested row other levels.
                    for (size_t i = 0; i < in.size(); ++i)
                        in[i] = static_cast<unsigned char>(i * 29 + line * 11 + i / 64);
                    std::vector<unsigned char> out((width * e.depth + 7) / 8);
                    ASSERT_TRUE(s->processScanline(in.data(), width, step, line, out.data(), e.depth));
                    ASSERT_EQ(out, referenceScanline(*s, in.data(), width, step, line, e.depth))
                        << e.name << " step " << step << " width " << width << " line " << line;
                }
            }
    }
}

TEST(BuiltinScreens, ThresholdPropertiesAndToneCurve)
{
    for (const Expected& e : kTable) {
        std::unique_ptr<HalftoneScreen> s = loadBuiltin(e.name);
        ASSERT_TRUE(s->loaded()) << e.name;
        const int cells = e.width * e.height, maxValue = (1 << e.depth) - 1;
        std::vector<int64_t> sum(256, 0);
        std::vector<int> atMax(256, 0);
        // Gathered over the whole tile and checked once below, so a bad screen gives one message
        // instead of one for each entry.
        bool monotone = true, zeroAtZero = true;
        for (int c = 0; c < cells; ++c) {
            // The table is ordered by cell, then level: the outputs of cell c for levels 0 to 255
            // start at c * 256.
            const unsigned char* entry = s->table() + static_cast<size_t>(c) * 256;
            zeroAtZero = zeroAtZero && entry[0] == 0;
            for (int l = 0; l < 256; ++l) {
                sum[l] += entry[l];
                atMax[l] += entry[l] == maxValue;
                if (l > 0 && entry[l] < entry[l - 1])
                    monotone = false;
            }
        }
        EXPECT_TRUE(monotone) << e.name;
        EXPECT_TRUE(zeroAtZero) << e.name;
        EXPECT_EQ(atMax[255], cells) << e.name << ": level 255 must be solid";
        // At least one cell must stay below the maximum at 254. As entries never fall with rising
        // level, this rules out a solid tile at the lower levels too.
        EXPECT_LT(atMax[254], cells) << e.name << ": a level below 255 is solid";
        EXPECT_GT(sum[1], 0) << e.name << ": level 1 prints nothing";
        // The tile's total with every cell at its maximum, so sum / full is the mean coverage. A
        // 16 x 16 tile of depth 2 has 256 * 3 = 768, and its sum at level 128 must lie between 169
        // and 253.
        const double full = static_cast<double>(cells) * maxValue;
        EXPECT_GE(sum[128] / full, 0.22) << e.name;
        EXPECT_LE(sum[128] / full, 0.33) << e.name;
        // Smooth tone: the mean never falls and never jumps by more than three levels' worth.
        for (int l = 1; l < 256; ++l) {
            EXPECT_GE(sum[l], sum[l - 1]) << e.name << " level " << l;
            // With a full total of 768, one level may add at most 9 to the sum.
            EXPECT_LE((sum[l] - sum[l - 1]) / full, 3.0 / 255) << e.name << " level " << l;
        }
    }
}

// Pixels of the tile that print anything at `level`, and how many 4-connected clusters they form.
int clusterCount(const HalftoneScreen& s, int level, int* inked)
{
    const int w = s.screenWidth, h = s.screenHeight;
    // -1 marks a pixel no cluster has reached yet; other values are cluster numbers.
    std::vector<int> label(static_cast<size_t>(w) * h, -1);
    const unsigned char* table = s.table();
    // Any non-zero output counts as ink, so a faint multi-level pixel joins two dots just as a
    // full one does.
    auto on = [&](int x, int y) { return table[(static_cast<size_t>(y) * w + x) * 256 + level] != 0; };
    int clusters = 0;
    *inked = 0;
    std::vector<int> stack;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!on(x, y))
                continue;
            // Counted before the label test, as pixels already swept into an earlier cluster must
            // count as inked too.
            ++*inked;
            if (label[y * w + x] >= 0)
                continue;
            // Pixels are labelled when pushed, not when popped, so none gets onto the stack twice.
            label[y * w + x] = clusters;
            stack.push_back(y * w + x);
            while (!stack.empty()) {
                int p = stack.back();
                stack.pop_back();
                const int px = p % w, py = p / w;
                // Neighbours wrap round the tile, so a dot cut by its edge is one cluster. Adding
                // w - 1 instead of subtracting 1 keeps the remainder from going negative: column 0
                // of 16 gives 15.
                const int nx[4] = {(px + 1) % w, (px + w - 1) % w, px, px};
                const int ny[4] = {py, py, (py + 1) % h, (py + h - 1) % h};
                for (int k = 0; k < 4; ++k)
                    if (on(nx[k], ny[k]) && label[ny[k] * w + nx[k]] < 0) {
                        label[ny[k] * w + nx[k]] = clusters;
                        stack.push_back(ny[k] * w + nx[k]);
                    }
            }
            ++clusters;
        }
    return clusters;
}

TEST(BuiltinScreens, DotsAreClusteredAndGrowWithTheLevel)
{
    // Pixels per dot (or line segment) of each design; at a mid-tint the inked pixels must form
    // about one cluster per dot, never the scatter of a dispersed dither.
    const struct {
        const char* name;
        int pixelsPerDot;
    } designs[] = {
        {"KARVELC1_Mac.bin", 10}, {"KARVELM1_Mac.bin", 10}, {"KARVELY1_Mac.bin", 16}, {"KARVELK1_Mac.bin", 18},
        {"KARVELY2_Mac.bin", 8},  {"KARVELK2_Mac.bin", 18}, {"KARVELY4_Mac.bin", 8},  {"KARVELK4_Mac.bin", 18},
    };
    for (const auto& d : designs) {
        std::unique_ptr<HalftoneScreen> s = loadBuiltin(d.name);
        ASSERT_TRUE(s->loaded());
        // KARVELY1_Mac.bin has 32 * 32 / 16 = 64 dots, so it may form at most 64 clusters.
        const int dots = s->screenWidth * s->screenHeight / d.pixelsPerDot;
        int inked = 0;
        const int clusters = clusterCount(*s, 160, &inked);
        // Bounded from above only, because dots that touch merge and lower the count.
        EXPECT_LE(clusters, dots) << d.name;
        // This is an average: a few single pixels pass if larger clusters make up for them.
        EXPECT_GE(inked, 2 * clusters) << d.name << ": clusters of single pixels";
    }
    // Line screens: at a mid-tint every line is one connected run across the tile.
    for (const char* name : {"KARVELC2_Mac.bin", "KARVELM2_Mac.bin", "KARVELC4_Mac.bin", "KARVELM4_Mac.bin"}) {
        std::unique_ptr<HalftoneScreen> s = loadBuiltin(name);
        ASSERT_TRUE(s->loaded());
        int inked = 0;
        // The count must match exactly, 32 / 4 = 8 for a 32-pixel tile: lines falling into
        // separate pieces would raise it, and lines touching each other would lower it.
        EXPECT_EQ(clusterCount(*s, 128, &inked), s->screenWidth / 4) << name;
    }
}

TEST(BuiltinScreens, MultiLevelDotsGrowInSizeAndIntensity)
{
    // Between a light and a mid tint, both the inked area and the share of full-intensity
    // pixels among the inked ones must rise.
    for (const char* name : {"KARVELC2_Mac.bin", "KARVELM2_Mac.bin", "KARVELY2_Mac.bin", "KARVELK2_Mac.bin",
                             "KARVELC4_Mac.bin", "KARVELM4_Mac.bin", "KARVELY4_Mac.bin", "KARVELK4_Mac.bin"}) {
        std::unique_ptr<HalftoneScreen> s = loadBuiltin(name);
        ASSERT_TRUE(s->loaded());
        // Depth 2 gives a maximum of 3, so entries 1 and 2 count as partial below; at depth 4
        // these are 1 to 14. A 1-bit screen has no such values, which is why none is listed.
        const int cells = s->screenWidth * s->screenHeight, maxValue = (1 << s->screenOutputDepth) - 1;
        double inkedShare[2], fullShare[2], partialShare[2];
        const int levels[2] = {64, 160};
        for (int k = 0; k < 2; ++k) {
            int inked = 0, full = 0, partial = 0;
            for (int c = 0; c < cells; ++c) {
                int v = s->table()[static_cast<size_t>(c) * 256 + levels[k]];
                inked += v > 0;
                full += v == maxValue;
                partial += v > 0 && v < maxValue;
            }
            inkedShare[k] = static_cast<double>(inked) / cells;
            // Divided by the inked pixels, not the cells, so dots that only spread do not raise
            // it: 20 full pixels among 40 inked give 0.5 in a tile of any size. The test for zero
            // avoids dividing by it.
            fullShare[k] = inked ? static_cast<double>(full) / inked : 0;
            partialShare[k] = static_cast<double>(partial) / cells;
        }
        EXPECT_GT(inkedShare[1], inkedShare[0]) << name;
        EXPECT_GT(fullShare[1], fullShare[0]) << name;
        // Asked of the light tint only; the mid-tint is free to have fewer partial pixels.
        EXPECT_GT(partialShare[0], 0) << name << ": no intermediate levels used";
    }
}

} // namespace
