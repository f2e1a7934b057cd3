// The rim of a CMYK device's gamut: the colours on the edges of the CMY cube that run through the
// primaries and the secondaries (one toner full, one other partial, no black). Per hue, the rim
// holds the gamut's cusp, its most chromatic colour.
#pragma once

#include "tools/profilegen/Colour.h"

#include <functional>

namespace profilegen {

double hueOf(const Lab& lab); // degrees, 0..360
double chromaOf(const Lab& lab);

class GamutRim {
public:
    // colour(c, m, y) answers the device's colour for coverages 0..1 without black.
    void build(const std::function<Lab(double, double, double)>& colour);

    // Lightness and chroma of the cusp in the hue (degrees), interpolated along the rim.
    void cusp(double hue, double& L, double& C) const;

    // Hues of cyan, blue, magenta, red, yellow and green (the full primaries and secondaries).
    const double* anchorHues() const { return anchors; }

private:
    static constexpr int kPerEdge = 64;
    static constexpr int kPoints = 6 * kPerEdge;
    double hue[kPoints] = {};
    double L[kPoints] = {};
    double C[kPoints] = {};
    double anchors[6] = {};
};

// Maps a hue piecewise linearly so that each anchor of one rim lands on the same anchor of another.
double mapHue(double hue, const double from[6], const double to[6]);

} // namespace profilegen
