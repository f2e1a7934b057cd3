#include "tools/profilegen/ProfileBuilder.h"

#include "tools/profilegen/Parallel.h"
#include "tools/profilegen/PerceptualMapping.h"
#include "tools/profilegen/PrinterModel.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>

namespace profilegen {

namespace {

// Grid points per dimension of the colour tables.
constexpr int kDeviceGrid = 15; // A2B: CMYK -> XYZ
constexpr int kPCSGrid = 41;    // B2A and gamt: XYZ -> CMYK / gamut flag

// XYZ in the 8-bit and 16-bit table encodings: 1.0 of the table range is 1 + 32767/32768.
constexpr double kXYZRange = 65535.0 / 32768.0;
constexpr double kWhite[3] = {0.9642, 1.0, 0.8249};

// The paper, measured absolutely (D50): slightly bluish office paper.
constexpr Lab kPaper = {95.0, 0.5, -3.0};

// Chroma (from, to) and lightness (from, to) over which light colours give up their black toner.
constexpr double kLightBlackChroma[2] = {9.0, 16.0};
constexpr double kLightBlackL[2] = {55.0, 75.0};

// Fixed creation date so that regenerating gives the same bytes.
constexpr unsigned kDate[6] = {2026, 1, 1, 0, 0, 0};

// Entries of every table's input curves: enough that the steep ends of the cube root and of the
// tone response keep their shape.
constexpr int kCurvePoints = 4096;

// A curve as fractions 0..1 of its output range.
using Curve = std::vector<double>;

cmsUInt16Number toWord(double v)
{
    return static_cast<cmsUInt16Number>(std::lround(std::clamp(v, 0.0, 1.0) * 65535.0));
}

cmsStage* curveStage(const std::vector<Curve>& curves)
{
    cmsToneCurve* tone[cmsMAXCHANNELS];
    std::vector<cmsUInt16Number> table;
    for (size_t i = 0; i < curves.size(); ++i) {
        table.clear();
        for (double v : curves[i])
            table.push_back(toWord(v));
        tone[i] = cmsBuildTabulatedToneCurve16(nullptr, static_cast<cmsUInt32Number>(table.size()), table.data());
    }
    cmsStage* stage = cmsStageAllocToneCurves(nullptr, static_cast<cmsUInt32Number>(curves.size()), tone);
    for (size_t i = 0; i < curves.size(); ++i)
        cmsFreeToneCurve(tone[i]);
    return stage;
}

std::vector<Curve> identityCurves(int channels)
{
    Curve identity(256);
    for (int j = 0; j < 256; ++j)
        identity[j] = j / 255.0;
    return std::vector<Curve>(static_cast<size_t>(channels), identity);
}

// A 16-bit table tag (mft2): input curves, grid, output curves. The 8-bit tables held the
// shadows too coarsely (one code of X was some 15 units of a* at L* 15).
cmsPipeline* lut16(const std::vector<Curve>& inCurves, const std::vector<Curve>& outCurves, int grid,
                   const std::vector<cmsUInt16Number>& table)
{
    const int inputs = static_cast<int>(inCurves.size()), outputs = static_cast<int>(outCurves.size());
    cmsPipeline* pipe = cmsPipelineAlloc(nullptr, inputs, outputs);
    cmsPipelineInsertStage(pipe, cmsAT_END, curveStage(inCurves));
    cmsPipelineInsertStage(pipe, cmsAT_END, cmsStageAllocCLut16bit(nullptr, grid, inputs, outputs, table.data()));
    cmsPipelineInsertStage(pipe, cmsAT_END, curveStage(outCurves));
    return pipe;
}

// Output curves of the separation tables: their grids hold effective coverage, in which the
// colours mix almost linearly, so that interpolating between nodes mixes colours, not device
// values bent by the screens' tone response; the curves turn it back into device values.
std::vector<Curve> coverageCurves(const PrinterModel& model)
{
    std::vector<Curve> curves(4, Curve(kCurvePoints));
    for (int ch = 0; ch < 4; ++ch)
        for (int j = 0; j < kCurvePoints; ++j)
            curves[ch][j] = model.coverage(ch, j / double(kCurvePoints - 1));
    return curves;
}

// The connection-space value of curve entry j.
double pcsEntry(int j)
{
    return j / double(kCurvePoints - 1) * kXYZRange;
}

// The first entry at or above the white of component i: from there on the curves give the last
// grid point.
int whiteEntry(int i)
{
    return static_cast<int>(std::ceil(kWhite[i] / kXYZRange * (kCurvePoints - 1)));
}

// PCS-side input curves: a cube root of each XYZ component relative to white spreads the dark end
// over the grid. The curves reach the last grid point exactly at the white, so that the paper white
// of the connection space is a grid node.
std::vector<Curve> pcsCurves()
{
    std::vector<Curve> curves(3, Curve(kCurvePoints));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < kCurvePoints; ++j)
            curves[i][j] = j >= whiteEntry(i) ? 1.0 : std::cbrt(pcsEntry(j) / kWhite[i]);
    return curves;
}

// Input curves of the perceptual table: the same cube root for Y, while X and Z follow the source's
// black-toner ramp, so that the ramp runs along the grid's diagonal. Interpolation along the diagonal
// uses the diagonal's nodes only: the ramp's separations (black alone) are not mixed with those of
// its chromatic neighbours, which carry colour toner.
// The cube root is bent slightly so that a grid node falls on the source's solid black: there the
// table answers the node's black toner alone instead of mixing in the next lighter node.
std::vector<Curve> perceptualCurves(const PerceptualMapping& mapping)
{
    const XYZ* ramp = mapping.ramp();
    const int n = PerceptualMapping::kRamp;
    const double blackU = std::cbrt(ramp[0].Y / kWhite[1]);
    const double nodeU = std::round(blackU * (kPCSGrid - 1)) / (kPCSGrid - 1);
    auto grid = [&](double y) {
        double u = std::cbrt(y / kWhite[1]);
        return u <= blackU ? u * nodeU / blackU : nodeU + (u - blackU) * (1.0 - nodeU) / (1.0 - blackU);
    };
    std::vector<Curve> curves(3, Curve(kCurvePoints, 1.0));
    for (int j = 0; j < whiteEntry(1); ++j)
        curves[1][j] = grid(pcsEntry(j));
    for (int i : {0, 2}) {
        for (int j = 0; j < whiteEntry(i); ++j) {
            double x = pcsEntry(j);
            auto component = [i](const XYZ& p) { return i == 0 ? p.X : p.Z; };
            double y; // the ramp's Y where its component equals x
            if (x <= component(ramp[0])) {
                y = ramp[0].Y * x / component(ramp[0]);
            } else if (x >= component(ramp[n - 1])) {
                y = std::min(kWhite[1], ramp[n - 1].Y * x / component(ramp[n - 1]));
            } else {
                int k = 1;
                while (component(ramp[k]) < x)
                    ++k;
                double t = (x - component(ramp[k - 1])) / (component(ramp[k]) - component(ramp[k - 1]));
                y = ramp[k - 1].Y + t * (ramp[k].Y - ramp[k - 1].Y);
            }
            curves[i][j] = std::min(1.0, grid(y));
        }
    }
    return curves;
}

// The XYZ component that the curve maps onto grid coordinate u (inverse of the piecewise-linear
// curve as lcms interpolates it).
double pcsNodeValue(const Curve& curve, int component, double u)
{
    if (u >= 1.0)
        return kWhite[component];
    for (int j = 0; j + 1 < kCurvePoints; ++j) {
        const double lo = toWord(curve[j]) / 65535.0, hi = toWord(curve[j + 1]) / 65535.0;
        if (hi >= u && hi > lo)
            return std::max(0.0, pcsEntry(j) + (u - lo) / (hi - lo) * (pcsEntry(j + 1) - pcsEntry(j)));
    }
    return kWhite[component];
}

// The colour that the A2B table (as written) gives for device values 0..1.
Lab tableColour(const cmsPipeline* a2b, const double cmyk[4])
{
    float in[4], out[3];
    for (int ch = 0; ch < 4; ++ch)
        in[ch] = static_cast<float>(std::clamp(cmyk[ch], 0.0, 1.0));
    cmsPipelineEvalFloat(in, out, a2b);
    return xyzToLab({out[0] * kXYZRange, out[1] * kXYZRange, out[2] * kXYZRange});
}

// Refines C, M and Y of a separation (black kept) so that the A2B table, rather than the model it
// approximates, reproduces the target: a separation exact for the model comes back slightly off
// through the table's interpolation; fitted to the table, the colorimetric tables agree with each
// other.
// Answers the table's error of the separation left in cmyk.
double fitToTable(const cmsPipeline* a2b, const Lab& target, double cmyk[4])
{
    double best[4] = {cmyk[0], cmyk[1], cmyk[2], cmyk[3]};
    double bestErr = deltaE(tableColour(a2b, best), target);
    double cur[4] = {cmyk[0], cmyk[1], cmyk[2], cmyk[3]};
    for (int iter = 0; iter < 12 && bestErr > 0.05; ++iter) {
        Lab at = tableColour(a2b, cur);
        const double f[3] = {at.L - target.L, at.a - target.a, at.b - target.b};
        double jac[3][3];
        const double h = 1.0 / 512.0;
        for (int ch = 0; ch < 3; ++ch) {
            double probe[4] = {cur[0], cur[1], cur[2], cur[3]};
            double step = probe[ch] + h <= 1.0 ? h : -h;
            probe[ch] += step;
            Lab moved = tableColour(a2b, probe);
            jac[0][ch] = (moved.L - at.L) / step;
            jac[1][ch] = (moved.a - at.a) / step;
            jac[2][ch] = (moved.b - at.b) / step;
        }
        // Least squares with a little damping: J^T J + lambda I.
        double a[3][3], rhs[3];
        for (int r = 0; r < 3; ++r) {
            rhs[r] = 0.0;
            for (int c = 0; c < 3; ++c) {
                a[r][c] = 0.0;
                for (int k = 0; k < 3; ++k)
                    a[r][c] += jac[k][r] * jac[k][c];
            }
            a[r][r] += 1e-3 + 1e-3 * a[r][r];
            for (int k = 0; k < 3; ++k)
                rhs[r] -= jac[k][r] * f[k];
        }
        double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                     a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                     a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
        if (std::fabs(det) < 1e-12)
            break;
        double d[3];
        for (int col = 0; col < 3; ++col) {
            double m[3][3];
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    m[r][c] = c == col ? rhs[r] : a[r][c];
            d[col] =
                (m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                 m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0])) /
                det;
        }
        double ink = cur[3];
        for (int ch = 0; ch < 3; ++ch) {
            cur[ch] = std::clamp(cur[ch] + std::clamp(d[ch], -0.2, 0.2), 0.0, 1.0);
            ink += cur[ch];
        }
        if (ink > PrinterModel::kInkLimit)
            break;
        double err = deltaE(tableColour(a2b, cur), target);
        if (err < bestErr) {
            bestErr = err;
            std::copy(cur, cur + 4, best);
        }
    }
    std::copy(best, best + 4, cmyk);
    return bestErr;
}

// In light colours black toner shows as dark dots on pale paper (grainy skin tones, dirty pastels):
// the perceptual tables give the grey component of light chromatic colours to C, M and Y instead.
// Neutrals and colours near them keep full grey-component replacement.
void lightColoursWithoutBlack(const PrinterModel& model, const Lab& printed, double cmyk[4])
{
    if (cmyk[3] <= 0.0)
        return;
    const double chroma = std::hypot(printed.a, printed.b);
    const double share =
        std::clamp((chroma - kLightBlackChroma[0]) / (kLightBlackChroma[1] - kLightBlackChroma[0]), 0.0, 1.0) *
        std::clamp((printed.L - kLightBlackL[0]) / (kLightBlackL[1] - kLightBlackL[0]), 0.0, 1.0);
    if (share <= 0.0)
        return;
    double trial[4] = {0.0, 0.0, 0.0, cmyk[3] * (1.0 - share)};
    if (model.separateWithBlack(printed, trial))
        std::copy(trial, trial + 4, cmyk);
}

// Composite black: neutrals and dark colours print with all four toners, black taking only part
// of the grey component (richer blacks, no grain of black dots alone in the greys). Where C, M
// and Y cannot reach the colour with that little black, the least black between that and full
// replacement that does.
constexpr double kCompositeBlackShare = 0.5;

void compositeBlack(const PrinterModel& model, const Lab& printed, double cmyk[4])
{
    if (cmyk[3] <= 0.0)
        return;
    const double full = cmyk[3];
    double trial[4] = {0.0, 0.0, 0.0, full * kCompositeBlackShare};
    if (model.separateWithBlack(printed, trial)) {
        std::copy(trial, trial + 4, cmyk);
        return;
    }
    double lo = trial[3], hi = full;
    for (int i = 0; i < 20; ++i) {
        double mid[4] = {0.0, 0.0, 0.0, 0.5 * (lo + hi)};
        if (model.separateWithBlack(printed, mid)) {
            hi = mid[3];
            std::copy(mid, mid + 4, cmyk);
        } else {
            lo = mid[3];
        }
    }
}

cmsMLU* text(const char* s)
{
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", s);
    return mlu;
}

void writeText(cmsHPROFILE h, cmsTagSignature sig, const char* s)
{
    cmsMLU* mlu = text(s);
    cmsWriteTag(h, sig, mlu);
    cmsMLUfree(mlu);
}

} // namespace

std::vector<unsigned char> buildPrinterProfile(const unsigned char* sourceProfile, size_t sourceLength,
                                               BlackGeneration black)
{
    const bool composite = black == BlackGeneration::Composite;
    PrinterModel model;
    PerceptualMapping perceptualMap;
    if (!perceptualMap.init(model, sourceProfile, sourceLength))
        return {};

    cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(h, 2.0);
    cmsSetDeviceClass(h, cmsSigOutputClass);
    cmsSetColorSpace(h, cmsSigCmykData);
    cmsSetPCS(h, cmsSigXYZData);
    cmsSetHeaderRenderingIntent(h, INTENT_PERCEPTUAL);

    writeText(h, cmsSigProfileDescriptionTag,
              composite ? "mosaicPrint colour toner printer, composite black" : "mosaicPrint colour toner printer");
    writeText(h, cmsSigCopyrightTag,
              "Copyright (c) mosaicPrint contributors. Generated by profilegen from a printer model.");
    XYZ paper = labToXYZ(kPaper);
    cmsCIEXYZ white = {paper.X, paper.Y, paper.Z};
    cmsWriteTag(h, cmsSigMediaWhitePointTag, &white);

    cmsPipeline* a2b = nullptr;
    // A2B: device CMYK -> media-relative XYZ. The input curves are the dot gain, so the grid is
    // spaced evenly in effective coverage, where the mixture is multilinear.
    {
        std::vector<Curve> curves(4, Curve(kCurvePoints));
        for (int ch = 0; ch < 4; ++ch)
            for (int j = 0; j < kCurvePoints; ++j)
                curves[ch][j] = model.effective(ch, j / double(kCurvePoints - 1));
        const int g = kDeviceGrid;
        std::vector<cmsUInt16Number> table(static_cast<size_t>(g) * g * g * g * 3);
        size_t n = 0;
        for (int c = 0; c < g; ++c)
            for (int m = 0; m < g; ++m)
                for (int y = 0; y < g; ++y)
                    for (int k = 0; k < g; ++k) {
                        const double eff[4] = {double(c) / (g - 1), double(m) / (g - 1), double(y) / (g - 1),
                                               double(k) / (g - 1)};
                        XYZ xyz = model.forwardEffective(eff);
                        for (double v : {xyz.X, xyz.Y, xyz.Z})
                            table[n++] = toWord(v / kXYZRange);
                    }
        a2b = lut16(curves, identityCurves(3), g, table);
        cmsWriteTag(h, cmsSigAToB0Tag, a2b);
        cmsLinkTag(h, cmsSigAToB1Tag, cmsSigAToB0Tag);
        cmsLinkTag(h, cmsSigAToB2Tag, cmsSigAToB0Tag);
    }

    // B2A and gamt: media-relative XYZ -> CMYK. Colorimetric: the colour itself, clipped into the
    // gamut. Perceptual (and saturation): the perceptual rendering first, then the same clipping.
    {
        const std::vector<Curve> curves = pcsCurves(), pCurves = perceptualCurves(perceptualMap);
        const int g = kPCSGrid;
        std::vector<cmsUInt16Number> perceptual(static_cast<size_t>(g) * g * g * 4);
        std::vector<cmsUInt16Number> colorimetric(perceptual.size());
        std::vector<cmsUInt16Number> gamut(static_cast<size_t>(g) * g * g);
        // Every node on its own: the planes of the grid are shared among the processors.
        auto fillPlane = [&](int x) {
            size_t n = static_cast<size_t>(x) * g * g;
            for (int y = 0; y < g; ++y)
                for (int z = 0; z < g; ++z, ++n) {
                    XYZ node = {pcsNodeValue(curves[0], 0, double(x) / (g - 1)),
                                pcsNodeValue(curves[1], 1, double(y) / (g - 1)),
                                pcsNodeValue(curves[2], 2, double(z) / (g - 1))};
                    double cmyk[4];
                    Lab target = xyzToLab(node);
                    Lab printed = model.mapIntoGamut(target, cmyk);
                    if (deltaE(printed, target) < 0.5) {
                        if (composite)
                            compositeBlack(model, printed, cmyk);
                        fitToTable(a2b, target, cmyk);
                    }
                    for (int ch = 0; ch < 4; ++ch)
                        colorimetric[n * 4 + ch] = toWord(model.effective(ch, cmyk[ch]));
                    double miss = deltaE(target, printed);
                    gamut[n] = miss <= 1.0 ? 0 : toWord(miss / 25.5);

                    XYZ pNode = {pcsNodeValue(pCurves[0], 0, double(x) / (g - 1)),
                                 pcsNodeValue(pCurves[1], 1, double(y) / (g - 1)),
                                 pcsNodeValue(pCurves[2], 2, double(z) / (g - 1))};
                    Lab shown = model.mapIntoGamut(perceptualMap.map(xyzToLab(pNode)), cmyk);
                    if (composite)
                        compositeBlack(model, shown, cmyk);
                    lightColoursWithoutBlack(model, shown, cmyk);
                    for (int ch = 0; ch < 4; ++ch)
                        perceptual[n * 4 + ch] = toWord(model.effective(ch, cmyk[ch]));
                }
        };
        forEachInParallel(g, fillPlane);
        const std::vector<Curve> separations = coverageCurves(model);
        cmsPipeline* pipe = lut16(pCurves, separations, g, perceptual);
        cmsWriteTag(h, cmsSigBToA0Tag, pipe);
        cmsPipelineFree(pipe);
        pipe = lut16(curves, separations, g, colorimetric);
        cmsWriteTag(h, cmsSigBToA1Tag, pipe);
        cmsPipelineFree(pipe);
        cmsLinkTag(h, cmsSigBToA2Tag, cmsSigBToA0Tag);
        pipe = lut16(curves, identityCurves(1), g, gamut);
        cmsWriteTag(h, cmsSigGamutTag, pipe);
        cmsPipelineFree(pipe);
    }

    cmsPipelineFree(a2b);

    writeText(h, cmsSigDeviceMfgDescTag, "mosaicPrint");
    writeText(h, cmsSigDeviceModelDescTag, "Colour toner printer (modelled)");

    std::vector<unsigned char> bytes;
    cmsUInt32Number size = 0;
    if (cmsSaveProfileToMem(h, nullptr, &size) && size > 128) {
        bytes.resize(size);
        if (!cmsSaveProfileToMem(h, bytes.data(), &size))
            bytes.clear();
    }
    cmsCloseProfile(h);
    if (bytes.empty())
        return bytes;
    for (int i = 0; i < 6; ++i) {
        bytes[24 + 2 * i] = static_cast<unsigned char>(kDate[i] >> 8);
        bytes[25 + 2 * i] = static_cast<unsigned char>(kDate[i] & 0xff);
    }
    return bytes;
}

} // namespace profilegen
