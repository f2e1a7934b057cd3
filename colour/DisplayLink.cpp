/*
 * Bakes the path from sRGB through Lab to printer CMYK into a 33-point colour table and returns
 * one 8-bit Little CMS transform that runs it. Link holds both halves of that path and the black
 * toner ramp; sample hands each grid node to Link::convert. The ramp has to be filled before the
 * table is sampled, because convert takes both the black's lightness and the neutral axis from it.
 * The working transforms and profiles are released before the result is returned.
 */
#include "colour/DisplayLink.h"

#include <algorithm>
#include <cmath>

namespace {

// Grid points per sRGB axis: neutrals lie on the grid's diagonal, whose nodes alone they use.
constexpr int kGrid = 33;
constexpr int kRamp = 256;

struct Link {
    cmsHTRANSFORM toLab = nullptr;     // sRGB -> Lab (D50)
    cmsHTRANSFORM toPrinter = nullptr; // Lab -> printer CMYK, perceptual
    // The generic CMYK space's black toner ramp, from paper to solid: lightness falling.
    cmsCIELab ramp[kRamp];

    // The ramp's a*, b* at lightness L.
    void axisAt(double L, double* a, double* b) const
    {
        // Past the light end the end value is held. This also ensures that the search below starts
        // from an entry lighter than L, so entry i - 1 is the upper neighbour.
        if (L >= ramp[0].L) {
            *a = ramp[0].a;
            *b = ramp[0].b;
            return;
        }
        for (int i = 1; i < kRamp; ++i)
            if (ramp[i].L <= L) {
                // The share of the way from the lighter entry to the darker one: between 60 and
                // 58, L = 59.5 gives t = 0.25. The floor keeps entries of equal lightness from
                // dividing by zero.
                const double t = (ramp[i - 1].L - L) / std::max(1e-9, ramp[i - 1].L - ramp[i].L);
                *a = ramp[i - 1].a + t * (ramp[i].a - ramp[i - 1].a);
                *b = ramp[i - 1].b + t * (ramp[i].b - ramp[i - 1].b);
                return;
            }
        *a = ramp[kRamp - 1].a;
        *b = ramp[kRamp - 1].b;
    }

    void convert(const cmsUInt16Number rgb[3], cmsUInt16Number cmyk[4]) const
    {
        cmsCIELab lab;
        cmsDoTransform(toLab, rgb, &lab, 1);
        // The black point comes first, so that the axis is read at the lightness that will print.
        lab.L = blackPointL(lab.L, ramp[kRamp - 1].L);
        double a, b;
        axisAt(lab.L, &a, &b);
        lab.a += a;
        lab.b += b;
        cmsDoTransform(toPrinter, &lab, cmyk, 1);
    }
};

cmsInt32Number sample(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo)
{
    static_cast<const Link*>(cargo)->convert(in, out);
    return TRUE;
}

} // namespace

// Works as a fourth-power sum: L = 0 gives blackL and L = 100 stays 100. With blackL = 10, L = 50
// becomes about 50.02, where a linear scaling would give 55. Negative L counts as 0.
double blackPointL(double L, double blackL)
{
    const double p = 4.0, l = std::max(0.0, L) / 100.0, k = blackL / 100.0;
    return 100.0 * std::pow(std::pow(l, p) + std::pow(k, p) * (1.0 - std::pow(l, p)), 1.0 / p);
}

cmsHTRANSFORM makeDisplayLink(cmsHPROFILE genericCmyk, cmsHPROFILE printer)
{
    Link link;
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // Version 2 Lab: the generic CMYK space and the printer's tables meet in it without a
    // black-point compensation of Little CMS's own.
    cmsHPROFILE lab = cmsCreateLab2Profile(nullptr);
    cmsHTRANSFORM ramp = nullptr;
    if (srgb && lab) {
        link.toLab = cmsCreateTransform(srgb, TYPE_RGB_16, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
        link.toPrinter = cmsCreateTransform(lab, TYPE_Lab_DBL, printer, TYPE_CMYK_16, INTENT_PERCEPTUAL, 0);
        ramp = cmsCreateTransform(genericCmyk, TYPE_CMYK_8, lab, TYPE_Lab_DBL, INTENT_PERCEPTUAL, 0);
    }
    cmsHTRANSFORM result = nullptr;
    if (link.toLab && link.toPrinter && ramp) {
        unsigned char black[kRamp][4] = {};
        for (int k = 0; k < kRamp; ++k)
            black[k][3] = (unsigned char)k;
        cmsDoTransform(ramp, black, link.ramp, kRamp);

        cmsPipeline* pipe = cmsPipelineAlloc(nullptr, 3, 4);
        cmsStage* clut = cmsStageAllocCLut16bit(nullptr, kGrid, 3, 4, nullptr);
        cmsHPROFILE device = nullptr;
        // Sampling calls convert for 33 x 33 x 33 = 35937 nodes; after that the table no longer
        // depends on link.
        if (pipe && clut && cmsStageSampleCLut16bit(clut, sample, &link, 0) &&
            cmsPipelineInsertStage(pipe, cmsAT_END, clut)) {
            clut = nullptr; // the pipeline owns it
            device = cmsCreateProfilePlaceholder(nullptr);
        }
        if (device) {
            cmsSetDeviceClass(device, cmsSigLinkClass);
            cmsSetColorSpace(device, cmsSigRgbData);
            cmsSetPCS(device, cmsSigCmykData);
            // The tag keeps its own copy of the pipeline, so pipe is still freed below. A device
            // link contains both ends of the conversion, hence the null output profile.
            if (cmsWriteTag(device, cmsSigAToB0Tag, pipe))
                result = cmsCreateTransform(device, TYPE_RGB_8, nullptr, TYPE_CMYK_8, INTENT_PERCEPTUAL, 0);
            cmsCloseProfile(device);
        }
        if (clut)
            cmsStageFree(clut);
        if (pipe)
            cmsPipelineFree(pipe);
    }
    if (ramp)
        cmsDeleteTransform(ramp);
    if (link.toLab)
        cmsDeleteTransform(link.toLab);
    if (link.toPrinter)
        cmsDeleteTransform(link.toPrinter);
    if (lab)
        cmsCloseProfile(lab);
    if (srgb)
        cmsCloseProfile(srgb);
    return result;
}
