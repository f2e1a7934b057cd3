// Colour as the printer receives it: pages of flat patches in each input colour space through
// the filter binary, every plane decoded from the stream and the toner of each patch measured.
#include "colour/DisplayLink.h"
#include "tests/stream/PatchCharts.h"
#include "tests/stream/StreamJobs.h"
#include "tools/profilegen/PrinterModel.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using mosaictest::Page;

namespace {

using streamtest::Accuracy;
using streamtest::Chart;
using streamtest::describe;
using streamtest::JobResult;
using streamtest::measure;
using streamtest::printedColour;
using streamtest::printerModel;
using streamtest::runJob;
using streamtest::score;
using streamtest::Toner;

// ---- Input colour spaces ----

// Each space the filter takes prints its colours: paper as paper, black with black toner,
// primaries with their toners, greys neutral; gray spaces as one black plane.
TEST(InputSpaces, EachPrintsItsColours)
{
    struct Patch {
        std::vector<unsigned char> value;
        Toner lo, hi;
    };
    const Toner none{0, 0, 0, 0}, faint{0.02, 0.02, 0.02, 0.02};
    const std::vector<Patch> rgbPatches = {
        {{255, 255, 255}, none, none},
        {{0, 0, 0}, {0, 0, 0, 0.95}, {0.02, 0.02, 0.02, 1}},
        {{128, 128, 128}, {0, 0, 0, 0.2}, {0.02, 0.02, 0.02, 0.8}},
        {{255, 0, 0}, {0, 0.6, 0.6, 0}, {0.1, 1, 1, 0.1}},
        {{0, 0, 255}, {0.6, 0.6, 0, 0}, {1, 1, 0.1, 0.1}},
        {{0, 160, 0}, {0.4, 0, 0.6, 0}, {1, 0.1, 1, 0.15}},
    };
    const std::vector<Patch> grayPatches = {
        {{255}, none, none},
        {{0}, {0, 0, 0, 0.95}, {0, 0, 0, 1}},
        {{128}, {0, 0, 0, 0.2}, {0, 0, 0, 0.8}},
        {{250}, {0, 0, 0, 0}, faint},
    };
    const struct {
        const char* name;
        cups_cspace_t space;
        unsigned bytes;
        const std::vector<Patch>& patches;
        unsigned planes;
    } spaces[] = {
        {"sRGB", CUPS_CSPACE_SRGB, 3, rgbPatches, 4},
        {"RGB", CUPS_CSPACE_RGB, 3, rgbPatches, 4},
        {"sGray", CUPS_CSPACE_SW, 1, grayPatches, 1},
        {"W", CUPS_CSPACE_W, 1, grayPatches, 1},
    };
    for (const auto& s : spaces) {
        SCOPED_TRACE(s.name);
        Chart chart{s.space, s.bytes, {}};
        for (const Patch& p : s.patches)
            chart.patches.push_back(p.value);
        const JobResult r = runJob({chart.page()}, "Gradiation=Standard");
        const std::vector<Toner> toner = measure(r, chart);
        ASSERT_EQ(toner.size(), s.patches.size());
        EXPECT_EQ(r.layout.pages[0].planeCount, s.planes);
        for (size_t n = 0; n < toner.size(); ++n)
            for (int c = 0; c < 4; ++c) {
                EXPECT_GE(toner[n][c], s.patches[n].lo[c]) << "patch " << n << ": " << describe(toner[n]);
                EXPECT_LE(toner[n][c], s.patches[n].hi[c]) << "patch " << n << ": " << describe(toner[n]);
            }
    }
}

// A grey prints with the same black toner whether it comes as sGray on a gray page or as an
// sRGB neutral on a colour page.
TEST(InputSpaces, GrayAndRgbGreysPrintAlike)
{
    Chart gray{CUPS_CSPACE_SW, 1, {}}, rgb{CUPS_CSPACE_SRGB, 3, {}};
    for (unsigned v = 16; v < 255; v += 16) {
        gray.patches.push_back({(unsigned char)v});
        rgb.patches.push_back({(unsigned char)v, (unsigned char)v, (unsigned char)v});
    }
    const std::vector<Toner> g = measure(runJob({gray.page()}, "Gradiation=Standard"), gray);
    const std::vector<Toner> c = measure(runJob({rgb.page()}, "Gradiation=Standard"), rgb);
    ASSERT_EQ(g.size(), gray.patches.size());
    ASSERT_EQ(c.size(), rgb.patches.size());
    for (size_t n = 0; n < g.size(); ++n) {
        SCOPED_TRACE("level " + std::to_string(gray.patches[n][0]));
        EXPECT_NEAR(g[n][3], c[n][3], 0.03) << describe(g[n]) << " / " << describe(c[n]);
        EXPECT_LE(c[n][0] + c[n][1] + c[n][2], 0.05) << describe(c[n]);
    }
}

// ---- Tone through the whole chain ----

const struct Quality {
    const char* option;
} kQualities[] = {{"Gradiation=Fast"}, {"Gradiation=Standard"}, {"Gradiation=Fine"}};

// Relative luminance of a lightness.
double luminance(double L)
{
    return profilegen::labToXYZ({L, 0, 0}).Y;
}

// What a faithful print of a neutral of source lightness L looks like: the source's black
// becomes the printer's, the paper stays the paper and the luminances between scale linearly
// (black-point compensation).
double expectedL(double L, double sourceBlackL)
{
    const double printerBlack = luminance(printerModel().blackL());
    const double sourceBlack = luminance(sourceBlackL);
    const double y = printerBlack + (luminance(L) - sourceBlack) * (1 - printerBlack) / (1 - sourceBlack);
    return profilegen::xyzToLab({0, y, 0}).L;
}

// Lightness of the generic CMYK space's black toner ramp, as the colour stage's transform
// sees the source profile (version 2, no black-point compensation of its own).
double sourceBlackRampL(unsigned char k)
{
    cmsHPROFILE source = cmsOpenProfileFromFile("/usr/share/color/icc/ghostscript/default_cmyk.icc", "r");
    cmsHPROFILE lab = cmsCreateLab2Profile(nullptr);
    cmsHTRANSFORM t = cmsCreateTransform(source, TYPE_CMYK_8, lab, TYPE_Lab_DBL, INTENT_PERCEPTUAL, 0);
    const unsigned char pixel[4] = {0, 0, 0, k};
    cmsCIELab out{};
    if (t)
        cmsDoTransform(t, pixel, &out, 1);
    cmsDeleteTransform(t);
    cmsCloseProfile(lab);
    cmsCloseProfile(source);
    return out.L;
}

// sRGB's (and sGray's) lightness of a level (0 white .. 255 black), its black folded onto the
// generic CMYK space's as prints of display colours have it.
double displayL(unsigned char level)
{
    const double c = (255 - level) / 255.0;
    const double y = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    return blackPointL(profilegen::xyzToLab({0, y, 0}).L, sourceBlackRampL(255));
}

// Neutral ramps in every input space print the lightness of the source, patch by patch, at
// every quality: the screens' tone response and the printer profile agree.
TEST(Tone, NeutralRampsPrintTheSourcesLightness)
{
    struct Ramp {
        const char* name;
        cups_cspace_t space;
        unsigned bytes;
        std::vector<unsigned char> (*pixel)(unsigned char level); // level 0 paper .. 255 solid
        double (*sourceL)(unsigned char level);
        double sourceBlackL;
    };
    const double cmykBlackL = sourceBlackRampL(255);
    const Ramp ramps[] = {
        {"black page", CUPS_CSPACE_K, 1, [](unsigned char v) { return std::vector<unsigned char>{v}; },
         sourceBlackRampL, cmykBlackL},
        {"CMYK black ramp", CUPS_CSPACE_CMYK, 4,
         [](unsigned char v) {
             return std::vector<unsigned char>{0, 0, 0, v};
         },
         sourceBlackRampL, cmykBlackL},
        {"sGray page", CUPS_CSPACE_SW, 1,
         [](unsigned char v) { return std::vector<unsigned char>{(unsigned char)(255 - v)}; }, displayL, cmykBlackL},
        {"sRGB neutral ramp", CUPS_CSPACE_SRGB, 3,
         [](unsigned char v) {
             const unsigned char g = (unsigned char)(255 - v);
             return std::vector<unsigned char>{g, g, g};
         },
         displayL, cmykBlackL},
    };
    std::vector<unsigned char> levels;
    for (unsigned v = 0; v <= 240; v += 16)
        levels.push_back((unsigned char)v);
    levels.push_back(255);
    for (const Ramp& ramp : ramps) {
        Chart chart{ramp.space, ramp.bytes, {}};
        for (unsigned char v : levels)
            chart.patches.push_back(ramp.pixel(v));
        for (const Quality& q : kQualities) {
            SCOPED_TRACE(std::string(ramp.name) + ", " + q.option);
            const std::vector<Toner> toner = measure(runJob({chart.page()}, q.option), chart);
            ASSERT_EQ(toner.size(), levels.size());
            for (size_t n = 0; n < levels.size(); ++n) {
                const cmsCIELab printed = printedColour(toner[n]);
                const cmsCIELab expected = {expectedL(ramp.sourceL(levels[n]), ramp.sourceBlackL), 0, 0};
                EXPECT_LE(cmsCIE2000DeltaE(&printed, &expected, 1, 1, 1), 3.0)
                    << "level " << int(levels[n]) << ": expected L* " << expected.L << ", printed L* " << printed.L
                    << " a* " << printed.a << " b* " << printed.b << " from " << describe(toner[n]);
            }
        }
    }
}

// ---- Accuracy ----

// Prints the chart and scores it.
Accuracy printChart(const Chart& chart, const std::vector<cmsCIELab>& wanted, const char* options)
{
    return score(measure(runJob({chart.page()}, options), chart), wanted);
}

// A chart in the spirit of IT8.7/4 in the generic CMYK space, and an sRGB cube, printed through
// the whole filter: the printed colours of the patches the printer can print are close to the
// source's colours (for sRGB, with its black folded onto the print's).
TEST(Accuracy, StandardChartsThroughTheFilter)
{
    cmsHPROFILE source = cmsOpenProfileFromFile("/usr/share/color/icc/ghostscript/default_cmyk.icc", "r");
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab2Profile(nullptr);
    cmsHTRANSFORM cmykLab = cmsCreateTransform(source, TYPE_CMYK_8, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsHTRANSFORM rgbLab = cmsCreateTransform(srgb, TYPE_RGB_8, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    ASSERT_NE(cmykLab, nullptr);
    ASSERT_NE(rgbLab, nullptr);

    Chart cmyk{CUPS_CSPACE_CMYK, 4, {}};
    std::vector<cmsCIELab> cmykWanted;
    const unsigned char steps[] = {0, 26, 64, 115, 179, 255}; // 0 10 25 45 70 100 %
    for (unsigned char c : steps)
        for (unsigned char m : steps)
            for (unsigned char y : steps)
                for (unsigned char k : {0, 51, 115, 179}) {
                    const std::vector<unsigned char> pixel = {c, m, y, k};
                    cmsCIELab wanted;
                    cmsDoTransform(cmykLab, pixel.data(), &wanted, 1);
                    cmyk.patches.push_back(pixel);
                    cmykWanted.push_back(wanted);
                }
    Chart rgb{CUPS_CSPACE_SRGB, 3, {}};
    std::vector<cmsCIELab> rgbWanted;
    for (unsigned r = 0; r <= 255; r += 51)
        for (unsigned g = 0; g <= 255; g += 51)
            for (unsigned b = 0; b <= 255; b += 51) {
                const std::vector<unsigned char> pixel = {(unsigned char)r, (unsigned char)g, (unsigned char)b};
                cmsCIELab wanted;
                cmsDoTransform(rgbLab, pixel.data(), &wanted, 1);
                wanted.L = blackPointL(wanted.L, sourceBlackRampL(255));
                rgb.patches.push_back(pixel);
                rgbWanted.push_back(wanted);
            }
    for (const Quality& q : kQualities) {
        for (const auto& c : {std::make_pair("generic CMYK chart", std::make_pair(&cmyk, &cmykWanted)),
                              std::make_pair("sRGB cube", std::make_pair(&rgb, &rgbWanted))}) {
            SCOPED_TRACE(std::string(c.first) + ", " + q.option);
            const Accuracy a = printChart(*c.second.first, *c.second.second, q.option);
            std::printf("%s, %s: %zu of %zu patches printable, mean dE2000 %.2f, max %.2f, above L* %.0f %.2f\n",
                        c.first, q.option, a.inGamut, a.patches, a.mean, a.max, streamtest::kBlackNeighbourhood,
                        a.maxAboveBlack);
            EXPECT_LE(a.mean, 2.5);
            EXPECT_LE(a.maxAboveBlack, 6.0) << a.worstAboveBlack;
        }
    }
    cmsDeleteTransform(cmykLab);
    cmsDeleteTransform(rgbLab);
    cmsCloseProfile(lab);
    cmsCloseProfile(srgb);
    cmsCloseProfile(source);
}

// ---- Grey reproduction ----

// The neutral ramps of the CMYK and sRGB spaces, with each choice of grey reproduction: black
// toner alone carries them, or all four toners do, at the same lightness.
TEST(GrayReproduction, BlackAloneOrAllFourToners)
{
    // Colour pages choose their neutrals' toners; gray and black pages print with black toner
    // alone either way, on the printer's own black curve.
    const struct {
        const char* name;
        Chart chart;
    } ramps[] = {
        {"CMYK black ramp", {CUPS_CSPACE_CMYK, 4, {}}},
        {"sRGB neutral ramp", {CUPS_CSPACE_SRGB, 3, {}}},
        {"black (K) ramp", {CUPS_CSPACE_K, 1, {}}},
        {"sGray ramp", {CUPS_CSPACE_SW, 1, {}}},
    };
    for (const auto& r : ramps) {
        Chart chart = r.chart;
        const bool additive = chart.space == CUPS_CSPACE_SRGB || chart.space == CUPS_CSPACE_SW;
        std::vector<unsigned> levels;
        for (unsigned v = 16; v <= 240; v += 16) {
            levels.push_back(v);
            std::vector<unsigned char> patch(chart.bytesPerPixel, additive ? (unsigned char)(255 - v) : 0);
            if (!additive)
                patch.back() = (unsigned char)v;
            chart.patches.push_back(patch);
        }
        SCOPED_TRACE(r.name);
        const std::vector<Toner> black = measure(runJob({chart.page()}, "GrayReproduction=K"), chart);
        const std::vector<Toner> composite = measure(runJob({chart.page()}, "GrayReproduction=CMY+K"), chart);
        ASSERT_EQ(black.size(), levels.size());
        ASSERT_EQ(composite.size(), levels.size());
        Toner blackSum{};
        for (const Toner& t : black)
            for (int c = 0; c < 4; ++c)
                blackSum[c] += t[c];
        for (int c = 0; c < 3; ++c)
            EXPECT_LE(blackSum[c], 0.01 * blackSum[3]) << "black alone, whole ramp: " << describe(blackSum);
        for (size_t n = 0; n < levels.size(); ++n) {
            SCOPED_TRACE("level " + std::to_string(levels[n]));
            if (chart.bytesPerPixel == 1) {
                EXPECT_NEAR(composite[n][3], black[n][3], 0.005)
                    << "a gray page's black: " << describe(black[n]) << " / " << describe(composite[n]);
                continue;
            }
            if (levels[n] >= 64 && levels[n] <= 192) {
                for (int c = 0; c < 3; ++c)
                    EXPECT_GE(composite[n][c], 0.2 * composite[n][3]) << "all four toners: " << describe(composite[n]);
            }
            const cmsCIELab a = printedColour(black[n]), b = printedColour(composite[n]);
            EXPECT_LE(cmsCIE2000DeltaE(&a, &b, 1, 1, 1), 2.0)
                << describe(black[n]) << " L* " << a.L << " / " << describe(composite[n]) << " L* " << b.L;
        }
    }
}

} // namespace
