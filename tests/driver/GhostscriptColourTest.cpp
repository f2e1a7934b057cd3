// Colour of documents as the print queue and the Printer Application print them: PostScript
// pages of patches and text rendered by Ghostscript into CUPS raster in the colour space of a
// colour model (CMYK or sRGB), then through the filter binary; the toner of each patch measured
// in the decoded stream.
#include "colour/DisplayLink.h"
#include "tests/stream/PatchCharts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using streamtest::Chart;
using streamtest::describe;
using streamtest::JobResult;
using streamtest::measure;
using streamtest::Toner;

// The raster Ghostscript writes for each colour model of the PPD and the Printer Application.
const struct Rendering {
    const char* name;
    int cupsColorSpace;
} kRenderings[] = {{"rendered as CMYK", 6}, {"rendered as sRGB", 19}};

// One patch: how PostScript paints it (a colour setting) and whether it is text in that colour
// rather than a filled square.
struct Patch {
    std::string colour;
    bool text = false;
};

// A page of the patches in the layout Chart measures (96 pixels square at 600 dpi: 11.52 pt).
std::string chartProgram(const std::vector<Patch>& patches)
{
    const double side = Chart::kPatch * 72.0 / 600.0;
    const unsigned rows = (unsigned)((patches.size() + Chart::kColumns - 1) / Chart::kColumns);
    const double height = rows * side;
    std::string ps = "%!PS\n<< /PageSize [" + std::to_string(Chart::kColumns * side) + " " + std::to_string(height) +
                     "] >> setpagedevice\n/Helvetica-Bold findfont 8 scalefont setfont\n";
    for (size_t n = 0; n < patches.size(); ++n) {
        const double x = (double)(n % Chart::kColumns) * side;
        const double y = height - (double)(n / Chart::kColumns + 1) * side;
        char place[96];
        if (patches[n].text)
            snprintf(place, sizeof place, " %.3f %.3f moveto (Wi) show\n", x + 0.5, y + 3.5);
        else
            snprintf(place, sizeof place, " %.3f %.3f %.3f %.3f rectfill\n", x, y, side, side);
        ps += patches[n].colour + place;
    }
    return ps + "showpage\n";
}

// The page through Ghostscript into the rendering's raster, then through the filter.
JobResult printDocument(const std::string& program, const Rendering& rendering, const std::string& options)
{
    mosaictest::TempDir dir;
    const std::string source = dir.file("page.ps"), raster = dir.file("page.ras");
    std::ofstream(source) << program;
    const mosaictest::FilterRun gs =
        mosaictest::runProcess("gs",
                               {"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=cups", "-r600",
                                "-dcupsColorSpace=" + std::to_string(rendering.cupsColorSpace), "-dcupsBitsPerColor=8",
                                "-dcupsColorOrder=0", "-sOutputFile=" + raster, source},
                               {});
    EXPECT_EQ(gs.status, 0) << gs.err;
    JobResult r;
    r.run = mosaictest::runFilter(MOSAIC_FILTER_BIN, {"7", "user", "Job title", "1", options, raster},
                                  {std::string("PPD=") + MOSAIC_TEST_DATA + "/minimal.ppd"});
    r.parsed = inspect::readStream((const unsigned char*)r.run.out.data(), r.run.out.size(), &r.layout, &r.fault);
    return r;
}

std::vector<Toner> printPatches(const std::vector<Patch>& patches, const Rendering& rendering,
                                const std::string& options)
{
    return measure(printDocument(chartProgram(patches), rendering, options), patches.size());
}

double colourToner(const Toner& t)
{
    return t[0] + t[1] + t[2];
}

// Sixteen RGB greys from paper to near black, as squares and as text.
std::vector<Patch> rgbGreys(bool text)
{
    std::vector<Patch> patches;
    for (int i = 0; i < 16; ++i) {
        char colour[64];
        snprintf(colour, sizeof colour, "%.4f dup dup setrgbcolor", 1 - i / 16.0);
        patches.push_back({colour, text});
    }
    return patches;
}

// The greys of office documents, which draw in RGB: with black toner alone, no colour toner on
// any step; with all four toners, each colour toner a real share of the grey.
TEST(GhostscriptGreys, RgbGreysInBlackAloneOrAllFourToners)
{
    for (const Rendering& rendering : kRenderings) {
        for (bool text : {false, true}) {
            SCOPED_TRACE(std::string(rendering.name) + (text ? ", grey text" : ", grey squares"));
            const std::vector<Patch> greys = rgbGreys(text);
            const std::vector<Toner> black = printPatches(greys, rendering, "Gradiation=Standard GrayReproduction=K");
            const std::vector<Toner> four =
                printPatches(greys, rendering, "Gradiation=Standard GrayReproduction=CMY+K");
            ASSERT_EQ(black.size(), greys.size());
            ASSERT_EQ(four.size(), greys.size());
            for (size_t n = 0; n < greys.size(); ++n) {
                std::printf(
                    "%-16s %-12s step %2zu  K: K %5.1f %%  C+M+Y %5.1f %%   CMY+K: K %5.1f %%  C+M+Y %5.1f %%\n",
                    rendering.name, text ? "text" : "squares", n, 100 * black[n][3], 100 * colourToner(black[n]),
                    100 * four[n][3], 100 * colourToner(four[n]));
                SCOPED_TRACE("step " + std::to_string(n));
                EXPECT_LE(colourToner(black[n]), 0.01 * black[n][3]) << describe(black[n]);
                for (int c = 0; c < 3; ++c)
                    EXPECT_GE(four[n][c], 0.2 * four[n][3]) << describe(four[n]);
            }
            // The ramp prints: toner grows from paper to the darkest step.
            EXPECT_EQ(black.front()[3] + colourToner(black.front()), 0);
            EXPECT_GT(black.back()[3], text ? 0.1 : 0.6);
        }
    }
}

// Slow ramps from a grey to a pale colour, in RGB and in CMYK (from the grey Ghostscript makes
// of RGB 50 %): where black alone hands over to the colour's own separation, no step of toner is
// much larger than the steps beside it.
TEST(GhostscriptGreys, NearNeutralRampsHaveNoStep)
{
    const struct {
        const char* name;
        const char* format; // one step's colour, t from 0 (grey) to 1 (pale colour)
    } ramps[] = {
        {"RGB grey to pale blue", "0.5 0.5 %.4f 0.12 mul 0.5 add setrgbcolor"},
        {"RGB grey to pale orange", "%.4f 0.12 mul 0.6 add 0.6 0.6 setrgbcolor"},
        {"CMYK grey to pale yellow", "0.51 0.435 %.4f 0.25 mul 0.44 add 0.08 setcmykcolor"},
    };
    constexpr int kSteps = 24;
    for (const auto& ramp : ramps) {
        std::vector<Patch> patches;
        for (int i = 0; i < kSteps; ++i) {
            char colour[96];
            snprintf(colour, sizeof colour, ramp.format, (double)i / (kSteps - 1));
            patches.push_back({colour});
        }
        for (const Rendering& rendering : kRenderings) {
            SCOPED_TRACE(std::string(ramp.name) + ", " + rendering.name);
            const std::vector<Toner> toner = printPatches(patches, rendering, "Gradiation=Fine GrayReproduction=K");
            ASSERT_EQ(toner.size(), patches.size());
            // The printed colour's steps (by the printer model): the input's 8-bit levels make
            // them uneven by a factor of two, a hard switch from black alone to colour would make
            // one of four times the median step or more.
            std::vector<double> steps;
            for (int i = 1; i < kSteps; ++i) {
                const cmsCIELab a = streamtest::printedColour(toner[i - 1]), b = streamtest::printedColour(toner[i]);
                steps.push_back(cmsCIE2000DeltaE(&a, &b, 1, 1, 1));
            }
            std::vector<double> sorted = steps;
            std::sort(sorted.begin(), sorted.end());
            const double median = sorted[sorted.size() / 2];
            for (size_t i = 0; i < steps.size(); ++i)
                EXPECT_LE(steps[i], 3.5 * median) << "step " << i + 1 << " of median " << median << ": "
                                                  << describe(toner[i]) << " to " << describe(toner[i + 1]);
            std::printf("%-26s %-16s first %s  last %s\n", ramp.name, rendering.name, describe(toner.front()).c_str(),
                        describe(toner.back()).c_str());
            EXPECT_LE(colourToner(toner.front()), 0.01 * toner.front()[3]) << describe(toner.front());
            EXPECT_GT(colourToner(toner.back()), 0.04) << describe(toner.back());
        }
    }
}

// Black text prints with black toner alone whichever space the document draws it in (CMYK
// black arrives in sRGB raster as a dark grey 2.15 ΔE off neutral).
TEST(GhostscriptGreys, BlackTextStaysBlackToner)
{
    const std::vector<Patch> text = {{"0 0 0 setrgbcolor", true}, {"0 setgray", true}, {"0 0 0 1 setcmykcolor", true}};
    for (const Rendering& rendering : kRenderings) {
        for (const char* options : {"Gradiation=Standard GrayReproduction=K", "Gradiation=Fast GrayReproduction=K"}) {
            SCOPED_TRACE(std::string(rendering.name) + ", " + options);
            const std::vector<Toner> toner = printPatches(text, rendering, options);
            ASSERT_EQ(toner.size(), text.size());
            for (size_t n = 0; n < text.size(); ++n) {
                EXPECT_EQ(colourToner(toner[n]), 0) << text[n].colour << ": " << describe(toner[n]);
                EXPECT_GT(toner[n][3], 0.15) << text[n].colour << ": " << describe(toner[n]);
            }
        }
    }
}

// The two rasters compared on what documents print: an RGB and a CMYK chart against the
// source colours where the printer can print them (ΔE2000 by the printer model), grey balance of
// RGB and CMYK greys, the chroma the CMYK solids keep. The table goes to the output; the
// default raster (CMYK) must be the better or equal one on the CMYK chart and the solids.
TEST(RenderingSpaces, ChartsGreysAndSolids)
{
    cmsHPROFILE source = cmsOpenProfileFromFile("/usr/share/color/icc/ghostscript/default_cmyk.icc", "r");
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab2Profile(nullptr);
    cmsHTRANSFORM cmykLab =
        cmsCreateTransform(source, TYPE_CMYK_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsHTRANSFORM rgbLab = cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    ASSERT_NE(cmykLab, nullptr);
    ASSERT_NE(rgbLab, nullptr);
    const double blackL = [&] {
        const double k[4] = {0, 0, 0, 100};
        cmsCIELab black;
        cmsDoTransform(cmykLab, k, &black, 1);
        return black.L;
    }();
    std::vector<Patch> rgbChart, cmykChart, greys, solids;
    std::vector<cmsCIELab> rgbWanted, cmykWanted;
    for (int r = 0; r <= 5; ++r)
        for (int g = 0; g <= 5; ++g)
            for (int b = 0; b <= 5; ++b) {
                const double v[3] = {r / 5.0, g / 5.0, b / 5.0};
                char colour[64];
                snprintf(colour, sizeof colour, "%.3f %.3f %.3f setrgbcolor", v[0], v[1], v[2]);
                rgbChart.push_back({colour});
                cmsCIELab wanted;
                cmsDoTransform(rgbLab, v, &wanted, 1);
                wanted.L = blackPointL(wanted.L, blackL);
                rgbWanted.push_back(wanted);
            }
    const double steps[] = {0, 10, 25, 45, 70, 100};
    for (double c : steps)
        for (double m : steps)
            for (double y : steps)
                for (double k : {0.0, 20.0, 45.0, 70.0}) {
                    const double v[4] = {c, m, y, k};
                    char colour[80];
                    snprintf(colour, sizeof colour, "%.2f %.2f %.2f %.2f setcmykcolor", c / 100, m / 100, y / 100,
                             k / 100);
                    cmykChart.push_back({colour});
                    cmsCIELab wanted;
                    cmsDoTransform(cmykLab, v, &wanted, 1);
                    cmykWanted.push_back(wanted);
                }
    for (int i = 1; i < 16; ++i) {
        char colour[64];
        snprintf(colour, sizeof colour, "%.4f dup dup setrgbcolor", 1 - i / 16.0);
        greys.push_back({colour});
        snprintf(colour, sizeof colour, "0 0 0 %.4f setcmykcolor", i / 16.0);
        greys.push_back({colour});
    }
    for (const char* solid : {"1 0 0 0", "0 1 0 0", "0 0 1 0", "1 1 0 0", "0 1 1 0", "1 0 1 0"})
        solids.push_back({std::string(solid) + " setcmykcolor"});

    struct Score {
        streamtest::Accuracy rgb, cmyk;
        double rgbGreyChroma = 0, cmykGreyChroma = 0, solidChroma = 0;
    } scores[2];
    for (int r = 0; r < 2; ++r) {
        const Rendering& rendering = kRenderings[r];
        SCOPED_TRACE(rendering.name);
        Score& score = scores[r];
        const std::string options = "Gradiation=Standard GrayReproduction=K";
        score.rgb = streamtest::score(printPatches(rgbChart, rendering, options), rgbWanted);
        score.cmyk = streamtest::score(printPatches(cmykChart, rendering, options), cmykWanted);
        const std::vector<Toner> grey = printPatches(greys, rendering, options);
        ASSERT_EQ(grey.size(), greys.size());
        for (size_t n = 0; n < grey.size(); ++n) {
            const cmsCIELab printed = streamtest::printedColour(grey[n]);
            (n % 2 ? score.cmykGreyChroma : score.rgbGreyChroma) += std::hypot(printed.a, printed.b) / 15;
        }
        const std::vector<Toner> solid = printPatches(solids, rendering, options);
        ASSERT_EQ(solid.size(), solids.size());
        for (const Toner& t : solid) {
            const cmsCIELab printed = streamtest::printedColour(t);
            score.solidChroma += std::hypot(printed.a, printed.b) / solids.size();
        }
        std::printf("| %s | %.2f / %.2f | %.2f / %.2f | %.2f | %.2f | %.1f |\n", rendering.name, score.rgb.mean,
                    score.rgb.max, score.cmyk.mean, score.cmyk.max, score.rgbGreyChroma, score.cmykGreyChroma,
                    score.solidChroma);
    }
    EXPECT_LE(scores[0].cmyk.mean, scores[1].cmyk.mean);
    EXPECT_GE(scores[0].solidChroma, scores[1].solidChroma);
    for (const Score& score : scores) {
        EXPECT_LE(score.rgbGreyChroma, 0.5);
        EXPECT_LE(score.cmykGreyChroma, 0.5);
    }
    cmsDeleteTransform(cmykLab);
    cmsDeleteTransform(rgbLab);
    cmsCloseProfile(lab);
    cmsCloseProfile(srgb);
    cmsCloseProfile(source);
}

} // namespace
