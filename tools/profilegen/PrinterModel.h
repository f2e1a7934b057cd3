// Colorimetric model of the colour toner printer that the built-in printer profile describes.
//
// Forward direction (device CMYK -> media-relative CIE XYZ, paper = D50 white):
//   0. The screens' tone response (halftone/ToneCurve.h): device value v lays down nominal
//      coverage a = f(v).
//   1. Dot gain per toner: effective coverage a' = a + 4 g a (1 - a), g being the gain at 50 %.
//   2. Yule-Nielsen modified Neugebauer mixing (n = 2) of the 16 primaries (paper, the four toners
//      and all their overprints) with Demichel weights over the effective coverages:
//        sqrt(XYZ) = sum_i w_i sqrt(XYZ_i).
// Inverse direction (colour -> device CMYK): full grey-component replacement (the largest black
// that still reproduces the colour), a total ink limit, and gamut mapping toward the neutral axis
// at constant lightness.
#pragma once

#include "tools/profilegen/Colour.h"
#include "tools/profilegen/GamutRim.h"

#include <vector>

namespace profilegen {

class PrinterModel {
public:
    // Total ink limit as a fraction (2.98 = 298 %): with the rounding of the 8-bit tables and of
    // the transform's interpolation the printed sum stays below 300 %.
    static constexpr double kInkLimit = 2.98;

    PrinterModel();

    // Device coverages 0..1 (C, M, Y, K) -> media-relative XYZ.
    XYZ forward(const double cmyk[4]) const;
    // Effective coverages (after dot gain) -> media-relative XYZ.
    XYZ forwardEffective(const double eff[4]) const;

    // Device value 0..1 -> effective coverage (screen tone response, then dot gain), and back.
    double effective(int channel, double device) const;
    double coverage(int channel, double effective) const;
    // Nominal coverage as the screens lay it down (measured in the stream) -> effective coverage.
    double printed(int channel, double nominal) const;

    // Full-GCR separation. Answers false when the colour is out of gamut (ink limit included);
    // cmyk then holds nothing meaningful.
    bool separate(const Lab& target, double cmyk[4]) const;

    // The separation of a printable colour with less black than full GCR: cmyk[3] (coverage) is
    // given, C, M and Y are solved. False when they fall outside 0..1 or over the ink limit.
    bool separateWithBlack(const Lab& target, double cmyk[4]) const;

    // Maps a colour into the gamut: colours outside are moved in a straight line toward the neutral
    // axis at the lightness of the gamut's cusp in their hue (the most chromatic printable colour of
    // that hue), up to the gamut boundary. Answers the printed colour, cmyk its separation.
    Lab mapIntoGamut(const Lab& target, double cmyk[4]) const;

    // The rim of the printable gamut (without black), its cusps per hue.
    const GamutRim& rim() const { return gamutRim; }

    // Lightness of solid black toner alone.
    double blackL() const { return kBlackL; }

    // Lightness of the darkest printable neutral (black with composite under-colour at the ink limit).
    double darkestL() const { return darkest; }

private:
    // The separation with every toner clipped to [0, 1] and C, M, Y scaled down to the ink limit;
    // overshoot tells how far the unclipped separation was outside (0 in gamut). False when no
    // separation near the device range exists.
    bool separateRelaxed(const Lab& target, double cmyk[4], double& overshoot) const;
    // The boundary point on the line from the neutral at lightness anchor to target.
    Lab clipToward(const Lab& target, double anchor, double cmyk[4]) const;
    bool solveCMY(const double target[3], double k, double cmy[3]) const;

    double sqrtPrimary[16][3];
    double gain[4];
    // The screens' tone response at kToneSteps + 1 even steps, for its inverse.
    static constexpr int kToneSteps = 8192;
    std::vector<double> tone;
    double darkest;
    GamutRim gamutRim;
    static const double kBlackL;
};

} // namespace profilegen
