// Builds the printer's ICC profile from the printer model: a version 2.0 output profile, CMYK data,
// XYZ connection space, every colour table as a 16-bit table (mft2).
#pragma once

#include <cstddef>
#include <vector>

namespace profilegen {

// Where the build takes the source profile from (Debian package libgs-common).
constexpr const char* kDefaultSourceProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

// The complete profile; its perceptual tables map the given source CMYK profile's colours onto the
// printer's. Deterministic: the same source gives the same bytes. Empty when the source profile
// cannot be used.
std::vector<unsigned char> buildPrinterProfile(const unsigned char* sourceProfile, size_t sourceLength);

}  // namespace profilegen
