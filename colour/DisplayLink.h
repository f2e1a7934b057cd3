// The transform from sRGB to the printer's CMYK, made as one device link.
#pragma once

#include <lcms2.h>

// sRGB pixels (TYPE_RGB_8) to printer CMYK (TYPE_CMYK_8). The printer's
// perceptual table is made for colours from the generic CMYK space, so sRGB colours are first
// brought where that space puts its own: the black point onto its black (which prints as solid
// black toner) and the neutral axis onto its black toner ramp (which prints with black toner
// alone). Null when Little CMS refuses a profile.
cmsHTRANSFORM makeDisplayLink(cmsHPROFILE genericCmyk, cmsHPROFILE printer);

// Lightness L of a display space whose black is 0 on a print whose black is blackL: the shadows
// fold softly onto the black, and the lightnesses above them stay nearly as they are (a linear
// black-point compensation would lighten every dark colour by half the black's lightness).
double blackPointL(double L, double blackL);
