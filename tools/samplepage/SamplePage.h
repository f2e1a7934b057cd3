// The built-in sample page: colour and grey ramps, primaries and overprints, fine lines,
// small text, a zone plate and a photo-like gradient, drawn line by line in toner amounts
// (0 none, 255 full) at any resolution, so a whole page never has to be held in memory.
#pragma once

#include <cstdint>

namespace samplepage {

struct Geometry {
    unsigned width = 0;    // pixels
    unsigned height = 0;   // lines
    double dpi = 600;
};

// Writes line y as chunky CMYK (4 bytes per pixel) or, with channels 1, as black only.
void drawLine(const Geometry& page, unsigned y, unsigned channels, unsigned char* line);

} // namespace samplepage
