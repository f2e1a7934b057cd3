// The near-neutral rule on its own: the cells it passes over hold no colour near either neutral
// axis, and near-neutral colours get the black of their lightness.
#include "tests/colour/NeutralRule.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

using Rule = colourtest::NeutralRule;

// Every colour near either axis lies in a cell the rule looks at: an even grid of the input,
// and colours scattered closely around the neutrals a renderer makes.
TEST(NeutralBlack, CellsPassedOverHoldNoNearNeutral)
{
    for (bool rgb : {false, true}) {
        SCOPED_TRACE(rgb ? "sRGB" : "CMYK");
        Rule r(rgb);
        ASSERT_TRUE(r.opened);
        std::vector<std::vector<unsigned char>> pixels;
        const unsigned step = rgb ? 5 : 15;
        for (unsigned c = 0; c < 256; c += step)
            for (unsigned m = 0; m < 256; m += step)
                for (unsigned y = 0; y < 256; y += step) {
                    if (rgb) {
                        pixels.push_back({(unsigned char)c, (unsigned char)m, (unsigned char)y});
                        continue;
                    }
                    for (unsigned k = 0; k < 256; k += 51)
                        pixels.push_back({(unsigned char)c, (unsigned char)m, (unsigned char)y, (unsigned char)k});
                }
        std::mt19937 random(7);
        for (int n = 0; n < 40000; ++n) {
            const int level = (int)(random() % 256), spread = 24;
            auto near = [&](int v) {
                return (unsigned char)std::clamp(v + (int)(random() % (2 * spread + 1)) - spread, 0, 255);
            };
            if (rgb)
                pixels.push_back({near(level), near(level), near(level)});
            else // the greys of an RGB renderer: C a little above M and Y, some black
                pixels.push_back(
                    {near(level), near(level * 85 / 100), near(level * 85 / 100), (unsigned char)(random() % 256)});
        }
        size_t nearNeutral = 0, looked = 0;
        for (const std::vector<unsigned char>& p : pixels) {
            const bool mayBe = r.rule.mayBeNearNeutral(p.data());
            looked += mayBe;
            if (r.chroma(p.data()) >= NeutralBlack::kColourChroma)
                continue;
            ++nearNeutral;
            ASSERT_TRUE(mayBe) << "pixel " << int(p[0]) << " " << int(p[1]) << " " << int(p[2])
                               << (rgb ? "" : " " + std::to_string(p[3])) << ", chroma " << r.chroma(p.data());
        }
        std::printf("%s: %zu of %zu pixels near neutral, %zu in cells looked at\n", rgb ? "sRGB" : "CMYK", nearNeutral,
                    pixels.size(), looked);
        EXPECT_GT(nearNeutral, 1000u);
    }
}

// Near-neutral colours take the black of their lightness and nothing else; colours from the
// fade on keep some of their own separation, chromatic colours all of it.
TEST(NeutralBlack, NearNeutralsTakeTheBlackOfTheirLightness)
{
    Rule r(false);
    ASSERT_TRUE(r.opened);
    // Ghostscript's RGB 50 % grey, its neighbour on the black-toner ramp by lightness, a pale
    // tint and a clear colour.
    const unsigned char pixels[][4] = {{130, 111, 112, 20}, {0, 0, 0, 155}, {110, 111, 150, 20}, {200, 40, 0, 0}};
    unsigned char out[4][4];
    cmsDoTransform(r.transform, pixels, out, 4);
    unsigned char plain[4][4];
    std::copy(&out[0][0], &out[0][0] + 16, &plain[0][0]);
    r.rule.apply(&pixels[0][0], &out[0][0], 4);
    EXPECT_EQ(out[0][0] + out[0][1] + out[0][2], 0);
    EXPECT_NEAR(out[0][3], out[1][3], 3) << "the grey's black against the ramp's";
    EXPECT_EQ(out[1][3], plain[1][3]);
    EXPECT_GE(r.chroma(pixels[2]), NeutralBlack::kNeutralChroma);
    EXPECT_GT(out[2][0] + out[2][1] + out[2][2], 0);
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(out[3][c], plain[3][c]);
}

} // namespace
