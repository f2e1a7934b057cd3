// The perceptual rendering of the printer profile: maps the colours of the source CMYK space (the
// generic CMYK profile in which the raster arrives, perceptual intent) onto the printer's gamut, so
// that the source's solids print as the printer's solids and its saturated colours stay saturated.
//
// Per hue, the source gamut's leaf is taken as the triangle paper white, black, cusp, and the
// printer's likewise; one affine map of the lightness/chroma plane takes the one triangle onto the
// other (white onto white, the source's black-toner black onto the printer's solid black, cusp onto
// cusp), after the hue has been turned so that the source's six primaries and secondaries land on
// the printer's. Neutrals of the source (the hue of its black-toner ramp) become exact neutrals.
// What the map leaves outside the printer gamut is clipped by the printer model. Colours well inside
// the printer's gamut are printed as they are.
#pragma once

#include "tools/profilegen/Colour.h"
#include "tools/profilegen/GamutRim.h"
#include "tools/profilegen/PrinterModel.h"

#include <cstddef>
#include <vector>

namespace profilegen {

class PerceptualMapping {
public:
    // Reads the source profile's perceptual colours. False when the profile cannot be used
    // (not CMYK, no perceptual table).
    bool init(const PrinterModel& printer, const unsigned char* sourceProfile, size_t length);

    // A colour of the connection space (as the source profile writes it) -> the colour to print.
    Lab map(const Lab& pcs) const;

    double sourceBlackL() const { return srcBlackL; }

    // The source's black-toner ramp in the connection space, from its solid black up to paper
    // (ascending Y): the perceptual table's input curves put it on the table's grey diagonal.
    static constexpr int kRamp = 256;
    const XYZ* ramp() const { return rampXYZ; }

private:
    // How much of a colour (neutrals aligned) is printed as itself rather than mapped: 0..1.
    double ownShare(const Lab& own) const;
    // The most chroma the printer prints at a lightness and hue, from a table made once.
    void tabulateMostChroma(const PrinterModel& printer);
    double mostChroma(double L, double hue) const;

    // The source's black-toner ramp: a*, b* at lightness steps, to align its neutrals.
    XYZ rampXYZ[kRamp] = {};
    double rampL[kRamp] = {};
    double rampA[kRamp] = {};
    double rampB[kRamp] = {};

    GamutRim sourceRim;
    const GamutRim* printerRim = nullptr;
    std::vector<double> chromaLimit; // [lightness][hue]
    double srcBlackL = 0.0;
    double prnBlackL = 0.0;
};

} // namespace profilegen
