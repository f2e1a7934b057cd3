#include "tools/profilegen/PerceptualMapping.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>

namespace profilegen {

namespace {
constexpr double kPi = 3.14159265358979323846;
// Lightness range above the printer's black over which chroma fades in.
constexpr double kBlackFade = 2.0;
// Chroma of the source's cusp lands this much beyond the printer's cusp: the printer model clips
// it to the solid, and the table's interpolation around the cusp then answers the solid too.
constexpr double kCuspOvershoot = 0.08;
constexpr double kNeutralZone = 1.0;
}

bool PerceptualMapping::init(const PrinterModel& printer, const unsigned char* sourceProfile, size_t length) {
    cmsHPROFILE source = cmsOpenProfileFromMem(sourceProfile, static_cast<cmsUInt32Number>(length));
    if (!source) return false;
    cmsHPROFILE lab = cmsCreateLab2Profile(nullptr);
    cmsHTRANSFORM toLab = nullptr;
    if (cmsGetColorSpace(source) == cmsSigCmykData && lab)
        toLab = cmsCreateTransform(source, TYPE_CMYK_DBL, lab, TYPE_Lab_DBL, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
    if (!toLab) {
        if (lab) cmsCloseProfile(lab);
        cmsCloseProfile(source);
        return false;
    }
    auto colour = [toLab](double c, double m, double y, double k) {
        const double cmyk[4] = {c * 100.0, m * 100.0, y * 100.0, k * 100.0};
        cmsCIELab out;
        cmsDoTransform(toLab, cmyk, &out, 1);
        return Lab{out.L, out.a, out.b};
    };
    sourceRim.build([&colour](double c, double m, double y) { return colour(c, m, y, 0.0); });
    for (int i = 0; i < kRamp; ++i) {
        Lab k = colour(0.0, 0.0, 0.0, double(kRamp - 1 - i) / (kRamp - 1));  // ascending lightness
        rampL[i] = k.L;
        rampA[i] = k.a;
        rampB[i] = k.b;
        rampXYZ[i] = labToXYZ(k);
    }
    srcBlackL = rampL[0];
    cmsDeleteTransform(toLab);
    cmsCloseProfile(lab);
    cmsCloseProfile(source);

    printerRim = &printer.rim();
    prnBlackL = printer.blackL();
    return true;
}

Lab PerceptualMapping::map(const Lab& pcs) const {
    // Align the source's neutral axis (its black-toner ramp, slightly reddish) with the neutral axis.
    double L = pcs.L, a = pcs.a, b = pcs.b;
    {
        int i = static_cast<int>(std::lower_bound(rampL, rampL + kRamp, L) - rampL);
        double na, nb;
        if (i == 0) {
            na = rampA[0];
            nb = rampB[0];
        } else if (i == kRamp) {
            na = rampA[kRamp - 1];
            nb = rampB[kRamp - 1];
        } else {
            double t = (L - rampL[i - 1]) / std::max(1e-9, rampL[i] - rampL[i - 1]);
            na = rampA[i - 1] + t * (rampA[i] - rampA[i - 1]);
            nb = rampB[i - 1] + t * (rampB[i] - rampB[i - 1]);
        }
        a -= na;
        b -= nb;
    }
    // Within kNeutralZone of the aligned axis colours count as neutral, which absorbs the rounding of
    // the tables' interpolation; beyond it chroma returns continuously to its full value at three
    // times the zone. The connection space's own neutrals (sRGB and sGray greys arrive there) count
    // as neutral too, though the source's axis lies a little beside them.
    const double offAxis = std::min(std::hypot(a, b), std::hypot(pcs.a, pcs.b));
    const double kept = offAxis <= kNeutralZone ? 0.0
                        : offAxis < 3.0 * kNeutralZone ? 1.5 * (offAxis - kNeutralZone) / offAxis
                                                       : 1.0;
    const double chroma = kept * std::hypot(a, b);
    const double hue = hueOf({L, a, b});
    double srcL, srcC, prnL, prnC;
    sourceRim.cusp(hue, srcL, srcC);
    const double prnHue = mapHue(hue, sourceRim.anchorHues(), printerRim->anchorHues());
    printerRim->cusp(prnHue, prnL, prnC);

    // Barycentric coordinates in the source triangle white (100, 0), black (srcBlackL, 0),
    // cusp (srcL, srcC); the same weights in the printer's triangle give the colour to print.
    // Nothing prints darker than the printer's solid black: the source's darker colours (its
    // four-colour blacks) clip there, so that its black toner prints as solid black toner alone.
    const double wCusp = chroma / srcC;
    const double wWhite = (L - wCusp * srcL - (1.0 - wCusp) * srcBlackL) / (100.0 - srcBlackL);
    const double wBlack = 1.0 - wCusp - wWhite;
    const double outL = std::max(prnBlackL, 100.0 * wWhite + prnBlackL * wBlack + prnL * wCusp);
    // Chroma fades out just above the solid black: the grid's nodes next to the black would otherwise
    // carry colour toner that interpolation mixes into black text.
    const double fade = std::clamp((outL - prnBlackL) / kBlackFade, 0.0, 1.0);
    const double outC = prnC * wCusp * (1.0 + kCuspOvershoot * wCusp * wCusp) * fade;
    const double h = prnHue * kPi / 180.0;
    return {outL, outC * std::cos(h), outC * std::sin(h)};
}

}  // namespace profilegen
