// Pages of flat patches and the toner each patch printed with, measured in the decoded stream,
// with the colour the printer model says that toner lays down.
#pragma once

#include "tests/stream/StreamJobs.h"
#include "tools/profilegen/PrinterModel.h"

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace streamtest {

// Toner of one patch, C M Y K, 0 paper to 1 solid.
using Toner = std::array<double, 4>;

// A page of square patches, each one pixel value in the page's colour space.
struct Chart {
    cups_cspace_t space;
    unsigned bytesPerPixel;
    std::vector<std::vector<unsigned char>> patches;

    static constexpr unsigned kPatch = 96, kColumns = 8;
    // Screens are measured away from the patch's edges.
    static constexpr unsigned kInset = 12;

    unsigned rows() const { return (unsigned)(patches.size() + kColumns - 1) / kColumns; }
    mosaictest::Page page() const
    {
        cups_page_header2_t h = mosaictest::pageHeader(kPatch * kColumns, kPatch * rows(), 1);
        h.cupsColorSpace = space;
        h.cupsBitsPerPixel = 8 * bytesPerPixel;
        h.cupsBytesPerLine = h.cupsWidth * bytesPerPixel;
        h.cupsNumColors = bytesPerPixel;
        const Chart chart = *this;
        return mosaictest::Page{
            h, [chart](unsigned y, unsigned char* line) {
                const unsigned row = y / kPatch;
                for (unsigned x = 0; x < kPatch * kColumns; ++x) {
                    const size_t n = (size_t)row * kColumns + x / kPatch;
                    const std::vector<unsigned char> white(
                        chart.bytesPerPixel, chart.space == CUPS_CSPACE_CMYK || chart.space == CUPS_CSPACE_K ? 0 : 255);
                    const std::vector<unsigned char>& v = n < chart.patches.size() ? chart.patches[n] : white;
                    memcpy(line + (size_t)x * chart.bytesPerPixel, v.data(), chart.bytesPerPixel);
                }
            }};
    }
};

// The toner of the first count patches of a chart's layout on the job's only page.
inline std::vector<Toner> measure(const JobResult& r, size_t count)
{
    std::vector<Toner> toner;
    EXPECT_TRUE(r.parsed) << r.fault.what;
    EXPECT_EQ(r.run.status, 0) << r.run.err;
    if (!r.parsed || r.layout.pages.size() != 1)
        return toner;
    const DecodedPage d = decodePage(r.run.out, r.layout.pages[0], r.layout.job.depth);
    const unsigned planes = r.layout.pages[0].planeCount;
    for (size_t n = 0; n < count; ++n) {
        const unsigned x0 = (unsigned)(n % Chart::kColumns) * Chart::kPatch + Chart::kInset;
        const unsigned y0 = (unsigned)(n / Chart::kColumns) * Chart::kPatch + Chart::kInset;
        const unsigned x1 = x0 + Chart::kPatch - 2 * Chart::kInset, y1 = y0 + Chart::kPatch - 2 * Chart::kInset;
        Toner t{};
        // Stream slots: K Y M C; a gray page has its black alone.
        t[3] = d.coverage(inspect::kPlaneK, x0, y0, x1, y1);
        if (planes == 4) {
            t[0] = d.coverage(inspect::kPlaneC, x0, y0, x1, y1);
            t[1] = d.coverage(inspect::kPlaneM, x0, y0, x1, y1);
            t[2] = d.coverage(inspect::kPlaneY, x0, y0, x1, y1);
        }
        toner.push_back(t);
    }
    return toner;
}

// Each patch's toner on the job's only page.
inline std::vector<Toner> measure(const JobResult& r, const Chart& chart)
{
    return measure(r, chart.patches.size());
}

inline std::string describe(const Toner& t)
{
    char text[80];
    snprintf(text, sizeof text, "C %.3f M %.3f Y %.3f K %.3f", t[0], t[1], t[2], t[3]);
    return text;
}

inline const profilegen::PrinterModel& printerModel()
{
    static const profilegen::PrinterModel model;
    return model;
}

// The colour the printer lays down for measured toner, by the model the printer profile is made
// from: the toner as the screens laid it, then the engine's dot gain and the mixing of toners.
inline cmsCIELab printedColour(const Toner& t)
{
    const profilegen::PrinterModel& model = printerModel();
    const double effective[4] = {model.printed(0, t[0]), model.printed(1, t[1]), model.printed(2, t[2]),
                                 model.printed(3, t[3])};
    const profilegen::Lab lab = profilegen::xyzToLab(model.forwardEffective(effective));
    return {lab.L, lab.a, lab.b};
}

struct Accuracy {
    size_t patches = 0, inGamut = 0;
    double mean = 0, max = 0;
    // Without the colours next to the black: those print on the black toner's solid black (the
    // source's four-colour blacks and the darkest colours with it), by design.
    double maxAboveBlack = 0;
    std::string worstAboveBlack;
};

// Lightness up to which printable colours are rendered onto the black-toner black.
constexpr double kBlackNeighbourhood = 30.0;

// Compares each patch's printed colour (its measured toner through the printer model) with the
// colour asked for; only colours the printer can print count.
inline Accuracy score(const std::vector<Toner>& toner, const std::vector<cmsCIELab>& wanted)
{
    Accuracy result;
    EXPECT_EQ(toner.size(), wanted.size());
    if (toner.size() != wanted.size())
        return result;
    std::vector<double> errors;
    for (size_t n = 0; n < toner.size(); ++n) {
        double cmyk[4];
        ++result.patches;
        if (!printerModel().separate({wanted[n].L, wanted[n].a, wanted[n].b}, cmyk))
            continue;
        const cmsCIELab printed = printedColour(toner[n]);
        errors.push_back(cmsCIE2000DeltaE(&wanted[n], &printed, 1, 1, 1));
        if (wanted[n].L >= kBlackNeighbourhood && errors.back() > result.maxAboveBlack) {
            result.maxAboveBlack = errors.back();
            char text[160];
            snprintf(text, sizeof text, "patch %zu: L*a*b* %.1f %.1f %.1f printed %.1f %.1f %.1f", n, wanted[n].L,
                     wanted[n].a, wanted[n].b, printed.L, printed.a, printed.b);
            result.worstAboveBlack = text;
        }
    }
    result.inGamut = errors.size();
    for (double e : errors) {
        result.mean += e / errors.size();
        result.max = std::max(result.max, e);
    }
    return result;
}

} // namespace streamtest
