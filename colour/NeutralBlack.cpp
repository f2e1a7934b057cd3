#include "colour/NeutralBlack.h"

#include <algorithm>
#include <cmath>

namespace {

// TYPE_Lab_16 as Little CMS encodes it (version 4): L* 0..100 over 0..65535, a* and b* +128 in
// steps of 1/257.
inline void decodeLab(const cmsUInt16Number* v, double* L, double* a, double* b)
{
    *L = v[0] * (100.0 / 65535.0);
    *a = v[1] / 257.0 - 128.0;
    *b = v[2] / 257.0 - 128.0;
}

} // namespace

bool NeutralBlack::open(cmsHTRANSFORM newToLab, cmsHTRANSFORM transform, const unsigned char* ramp, unsigned bytes)
{
    close();
    if (!newToLab)
        return false;
    if (!transform) {
        cmsDeleteTransform(newToLab);
        return false;
    }
    toLab = newToLab;
    inputBytes = bytes;
    cellShift = bytes == 4 ? 5 : 4;
    cmsUInt16Number rampLab[256][3];
    unsigned char rampSeparations[256][4];
    cmsDoTransform(toLab, ramp, rampLab, 256);
    cmsDoTransform(transform, ramp, rampSeparations, 256);
    double L[256], a[256], b[256];
    for (unsigned i = 0; i < 256; ++i)
        decodeLab(rampLab[i], &L[i], &a[i], &b[i]);
    // The ramp's lightness falls from paper to black; each step of lightness takes the ramp's
    // values there, the ends held beyond the ramp.
    unsigned i = 1;
    for (unsigned step = kSteps + 1; step-- > 0;) {
        const double l = 100.0 * step / kSteps;
        while (i < 255 && L[i] > l)
            ++i;
        const double span = L[i - 1] - L[i];
        const double t = span > 1e-9 ? std::clamp((L[i - 1] - l) / span, 0.0, 1.0) : 1.0;
        neutrals[step].a = (float)(a[i - 1] + t * (a[i] - a[i - 1]));
        neutrals[step].b = (float)(b[i - 1] + t * (b[i] - b[i - 1]));
        neutrals[step].black =
            (float)(rampSeparations[i - 1][3] + t * (rampSeparations[i][3] - rampSeparations[i - 1][3]));
    }
    markCells();
    return true;
}

// A cell may hold a near-neutral colour when the box of its corners' a*, b* comes near either
// axis: inside a cell the colours lie close to the corners' blend, kCellMargin allowing for the
// profile's curvature.
void NeutralBlack::markCells()
{
    constexpr double kCellMargin = 4.0;
    const unsigned perAxis = 256u >> cellShift, nodesPerAxis = perAxis + 1;
    unsigned nodeCount = 1;
    for (unsigned c = 0; c < inputBytes; ++c)
        nodeCount *= nodesPerAxis;
    std::vector<unsigned char> nodes((size_t)nodeCount * inputBytes);
    for (unsigned n = 0; n < nodeCount; ++n)
        for (unsigned c = 0, rest = n; c < inputBytes; ++c, rest /= nodesPerAxis)
            nodes[(size_t)n * inputBytes + inputBytes - 1 - c] =
                (unsigned char)std::min(255u, (rest % nodesPerAxis) << cellShift);
    std::vector<cmsUInt16Number> nodeLab((size_t)nodeCount * 3);
    cmsDoTransform(toLab, nodes.data(), nodeLab.data(), nodeCount);
    // How far the input's black-toner axis strays from a* = b* = 0.
    double axisReach = 0;
    for (const Neutral& n : neutrals)
        axisReach = std::max(axisReach, std::hypot((double)n.a, (double)n.b));
    const double reach = kColourChroma + axisReach + kCellMargin;
    for (unsigned cell = 0; cell < kCells; ++cell) {
        double aLow = 1e9, aHigh = -1e9, bLow = 1e9, bHigh = -1e9;
        for (unsigned corner = 0; corner < (1u << inputBytes); ++corner) {
            unsigned node = 0;
            for (unsigned c = 0; c < inputBytes; ++c) {
                const unsigned index = (cell >> ((inputBytes - 1 - c) * (8 - cellShift))) & (perAxis - 1);
                node = node * nodesPerAxis + index + ((corner >> c) & 1);
            }
            double L, a, b;
            decodeLab(&nodeLab[(size_t)node * 3], &L, &a, &b);
            aLow = std::min(aLow, a), aHigh = std::max(aHigh, a);
            bLow = std::min(bLow, b), bHigh = std::max(bHigh, b);
        }
        const double a = std::clamp(0.0, aLow, aHigh), b = std::clamp(0.0, bLow, bHigh);
        nearNeutralCell[cell] = std::hypot(a, b) < reach;
    }
}

void NeutralBlack::close()
{
    if (toLab)
        cmsDeleteTransform(toLab);
    toLab = nullptr;
}

void NeutralBlack::apply(const unsigned char* in, unsigned char* separations, unsigned count)
{
    if (!toLab || count == 0)
        return;
    // Grown once per line width, not per line.
    if (candidateAt.size() < count) {
        candidates.resize((size_t)count * inputBytes);
        candidateAt.resize(count);
        lab.resize((size_t)count * 3);
    }
    unsigned found = 0;
    for (unsigned n = 0; n < count; ++n) {
        const unsigned char* pixel = in + (size_t)n * inputBytes;
        if (!mayBeNearNeutral(pixel))
            continue;
        std::copy(pixel, pixel + inputBytes, &candidates[(size_t)found * inputBytes]);
        candidateAt[found++] = n;
    }
    if (!found)
        return;
    cmsDoTransform(toLab, candidates.data(), lab.data(), found);
    constexpr double kNeutral2 = kNeutralChroma * kNeutralChroma, kColour2 = kColourChroma * kColourChroma;
    for (unsigned f = 0; f < found; ++f) {
        const unsigned n = candidateAt[f];
        double L, a, b;
        decodeLab(&lab[(size_t)f * 3], &L, &a, &b);
        const double at = std::clamp(L, 0.0, 100.0) * (kSteps / 100.0);
        const unsigned step = std::min((unsigned)at, kSteps - 1);
        const double t = at - step;
        const Neutral& n0 = neutrals[step];
        const Neutral& n1 = neutrals[step + 1];
        const double axisA = n0.a + t * (n1.a - n0.a), axisB = n0.b + t * (n1.b - n0.b);
        // The nearer of the two neutral axes: the connection space's own and the input's
        // black-toner ramp, which the printer's tables print with black alone.
        const double chroma2 = std::min(a * a + b * b, (a - axisA) * (a - axisA) + (b - axisB) * (b - axisB));
        if (chroma2 >= kColour2)
            continue;
        // The share of the colour's own separation: its chroma scaled by w rises linearly.
        double w = 0;
        if (chroma2 > kNeutral2) {
            const double chroma = std::sqrt(chroma2);
            w = kColourChroma * (chroma - kNeutralChroma) / ((kColourChroma - kNeutralChroma) * chroma);
        }
        const double black = n0.black + t * (n1.black - n0.black);
        unsigned char* s = separations + (size_t)n * 4;
        for (int c = 0; c < 3; ++c)
            s[c] = (unsigned char)std::lround(w * s[c]);
        s[3] = (unsigned char)std::lround(w * s[3] + (1 - w) * black);
    }
}
