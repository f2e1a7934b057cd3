// The near-neutral rule for CMYK or sRGB pixels, opened as the colour stage opens it, with the
// plain transform it follows and the exact chroma of a pixel to judge it by.
#pragma once

#include "colour/DisplayLink.h"
#include "colour/NeutralBlack.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <vector>

// Builds a near-neutral rule from the linked-in profiles and measures how far a pixel lies from
// neutral independently of that rule. The constructor makes the plain transform to the printer and
// a separate one to Lab, runs a 256-step neutral ramp through the latter to get the axis, then
// opens the rule with the same ramp. Tests check opened first, then compare the rule's answers
// with chroma().
extern "C" const unsigned char _binary_Generic_Source_Profile_icc_start[];
extern "C" const unsigned long _binary_Generic_Source_Profile_icc_size;
extern "C" const unsigned char _binary_Printer_Profile_icc_start[];
extern "C" const unsigned long _binary_Printer_Profile_icc_size;

namespace colourtest {

class NeutralRule {
public:
    explicit NeutralRule(bool rgb) : bytes(rgb ? 3 : 4)
    {
        source = cmsOpenProfileFromMem(_binary_Generic_Source_Profile_icc_start,
                                       (cmsUInt32Number)_binary_Generic_Source_Profile_icc_size);
        printer =
            cmsOpenProfileFromMem(_binary_Printer_Profile_icc_start, (cmsUInt32Number)_binary_Printer_Profile_icc_size);
        srgb = cmsCreate_sRGBProfile();
        lab = cmsCreateLab2Profile(nullptr);
        const cmsUInt32Number format = rgb ? TYPE_RGB_8 : TYPE_CMYK_8;
        const cmsUInt32Number intent = rgb ? INTENT_RELATIVE_COLORIMETRIC : INTENT_PERCEPTUAL;
        cmsHPROFILE from = rgb ? srgb : source;
        transform = rgb ? makeDisplayLink(source, printer)
                        : cmsCreateTransform(source, format, printer, TYPE_CMYK_8, INTENT_PERCEPTUAL, 0);
        // Without optimisation Little CMS evaluates the profiles' own pipeline for each pixel, not
        // a resampled grid, so this can judge the rule's faster 16-bit transform below.
        exact = cmsCreateTransform(from, format, lab, TYPE_Lab_DBL, intent, cmsFLAGS_NOOPTIMIZE);
        // Both ramps run from light to dark: white down to black in sRGB, bare paper up to full
        // black toner in CMYK. chroma() relies on that order.
        std::vector<unsigned char> ramp;
        for (unsigned i = 0; i < 256; ++i) {
            if (rgb)
                ramp.insert(ramp.end(), 3, (unsigned char)(255 - i));
            else
                ramp.insert(ramp.end(), {0, 0, 0, (unsigned char)i});
        }
        cmsDoTransform(exact, ramp.data(), axis, 256);
        opened =
            rule.open(cmsCreateTransform(from, format, lab, TYPE_Lab_16, intent, 0), transform, ramp.data(), bytes);
    }
    // A copy would hold the same handles, and the destructor would release them twice.
    NeutralRule(const NeutralRule&) = delete;
    NeutralRule& operator=(const NeutralRule&) = delete;
    ~NeutralRule()
    {
        cmsDeleteTransform(exact);
        cmsDeleteTransform(transform);
        cmsCloseProfile(lab);
        cmsCloseProfile(srgb);
        cmsCloseProfile(printer);
        cmsCloseProfile(source);
    }

    // The pixel's distance from the nearer neutral axis, without Little CMS's resampling.
    double chroma(const unsigned char* pixel) const
    {
        cmsCIELab c;
        cmsDoTransform(exact, pixel, &c, 1);
        double a = axis[0].a, b = axis[0].b;
        for (int i = 1; i < 256; ++i)
            if (axis[i].L <= c.L) {
                // Places the axis at the pixel's own lightness: between steps of L 60 and 58, a
                // pixel of L 59.5 gives t = 0.25. The floor avoids dividing by zero where two
                // steps are equally light.
                const double t = (axis[i - 1].L - c.L) / std::max(1e-9, axis[i - 1].L - axis[i].L);
                a = axis[i - 1].a + t * (axis[i].a - axis[i - 1].a);
                b = axis[i - 1].b + t * (axis[i].b - axis[i - 1].b);
                break;
            }
        // One neutral is a = b = 0, the other the ramp's tint at this lightness; lightness itself
        // adds nothing to the distance.
        return std::min(std::hypot(c.a, c.b), std::hypot(c.a - a, c.b - b));
    }

    unsigned bytes;
    bool opened = false;
    NeutralBlack rule;
    // The plain transform from the pixels to the printer.
    cmsHTRANSFORM transform = nullptr;

private:
    cmsHPROFILE source, printer, srgb, lab;
    cmsHTRANSFORM exact = nullptr;
    cmsCIELab axis[256];
};

} // namespace colourtest
