// Builds the printer's ICC profile from the printer model: a version 2.0 output profile, CMYK data,
// XYZ connection space, every colour table as an 8-bit table (mft1).
#pragma once

#include <vector>

namespace profilegen {

// The complete profile. Deterministic: the same build gives the same bytes.
std::vector<unsigned char> buildPrinterProfile();

}  // namespace profilegen
