// Builds the printer's ICC profile from the printer model: a version 2.0 output profile, CMYK data,
// XYZ connection space, every colour table as a 16-bit table (mft2).
#pragma once

#include <cstddef>
#include <vector>

namespace profilegen {

// Where the build takes the source profile from (Debian package libgs-common).
constexpr const char* kDefaultSourceProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

// How the separations share the grey component of a colour between black and C, M, Y.
enum class BlackGeneration {
    Replace,   // black takes all of it: neutrals print with black toner alone
    Composite, // black takes part of it: neutrals and blacks print with all four toners
};

// The complete profile; its perceptual tables map the given source CMYK profile's colours onto the
// printer's. Deterministic: the same source gives the same bytes. Empty when the source profile
// cannot be used.
std::vector<unsigned char> buildPrinterProfile(const unsigned char* sourceProfile, size_t sourceLength,
                                               BlackGeneration black = BlackGeneration::Replace);

} // namespace profilegen
