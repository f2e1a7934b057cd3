// Overprinted tints through the real screen sets show no low-frequency structure: the
// lightness averaged over every 1 mm window of a flat patch stays close to the patch mean.
// Moire between two screens would show as slow swings of exactly this average.
#include "halftone/Halftoner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

constexpr int kPatch = 480; // a common multiple of every tile size, so the patch wraps seamlessly
constexpr int kWindow = 24; // 1 mm at 600 dpi

// Largest minus smallest 1 mm window mean of a flat CMYK patch's lightness (ideal-toner model).
double lightnessSpread(const Halftoner& h, const unsigned char cmyk[4])
{
    const int depth = h.outputDepth, maxValue = (1 << depth) - 1;
    std::vector<unsigned char> line(kPatch * 4);
    for (int x = 0; x < kPatch; ++x)
        std::copy(cmyk, cmyk + 4, &line[x * 4]);
    std::vector<unsigned char> planes[4];
    unsigned char* out[4];
    for (int i = 0; i < 4; ++i) {
        planes[i].assign(kPatch * depth / 8, 0);
        out[i] = planes[i].data();
    }
    // Integral image of the lightness over a patch extended by one window for the wrap.
    const int ext = kPatch + kWindow;
    std::vector<double> integral(static_cast<size_t>(ext + 1) * (ext + 1), 0);
    std::vector<double> lum(static_cast<size_t>(kPatch) * kPatch);
    for (int y = 0; y < kPatch; ++y) {
        EXPECT_TRUE(h.halftoneChunkyScanlineToPlanar(line.data(), kPatch, y, out, 4));
        for (int x = 0; x < kPatch; ++x) {
            double c[4];
            for (int i = 0; i < 4; ++i) {
                const int bit = x * depth;
                c[i] = ((planes[i][bit / 8] >> (8 - depth - bit % 8)) & maxValue) / static_cast<double>(maxValue);
            }
            const double k = 1 - c[3];
            lum[static_cast<size_t>(y) * kPatch + x] = k * (0.30 * (1 - c[0]) + 0.59 * (1 - c[1]) + 0.11 * (1 - c[2]));
        }
    }
    for (int y = 0; y < ext; ++y)
        for (int x = 0; x < ext; ++x)
            integral[static_cast<size_t>(y + 1) * (ext + 1) + x + 1] =
                lum[static_cast<size_t>(y % kPatch) * kPatch + x % kPatch] +
                integral[static_cast<size_t>(y) * (ext + 1) + x + 1] +
                integral[static_cast<size_t>(y + 1) * (ext + 1) + x] - integral[static_cast<size_t>(y) * (ext + 1) + x];
    double lo = 1e9, hi = -1e9;
    for (int y = 0; y < kPatch; y += 2)
        for (int x = 0; x < kPatch; x += 2) {
            auto at = [&](int yy, int xx) { return integral[static_cast<size_t>(yy) * (ext + 1) + xx]; };
            const double s = at(y + kWindow, x + kWindow) - at(y, x + kWindow) - at(y + kWindow, x) + at(y, x);
            lo = std::min(lo, s / (kWindow * kWindow));
            hi = std::max(hi, s / (kWindow * kWindow));
        }
    return hi - lo;
}

TEST(Overprint, NoLowFrequencyStructureInTwoAndThreeToners)
{
    const struct {
        int depth;
        double limit; // the 1-bit set dithers dot sizes across a large tile; the others barely vary
    } sets[] = {{1, 0.05}, {2, 0.008}, {4, 0.008}};
    const unsigned char tints[][4] = {
        {128, 128, 0, 0}, {192, 192, 0, 0},   {128, 0, 0, 128}, {0, 128, 0, 128}, {128, 0, 128, 0},
        {0, 128, 128, 0}, {128, 128, 128, 0}, {96, 96, 0, 96},  {64, 64, 0, 0},
    };
    for (const auto& s : sets) {
        Halftoner h(s.depth, true);
        for (const auto& t : tints)
            EXPECT_LE(lightnessSpread(h, t), s.limit)
                << s.depth << " bits C" << int(t[0]) << " M" << int(t[1]) << " Y" << int(t[2]) << " K" << int(t[3]);
    }
}

} // namespace
