// The built-in sample page: colour and grey ramps, primaries and overprints, fine lines,
// small text, a zone plate and a photo-like gradient, drawn line by line in toner amounts
// (0 none, 255 full) at any resolution, so a whole page never has to be held in memory.
#pragma once

#include <vector>

namespace samplepage {

struct Geometry {
    unsigned width = 0;  // pixels
    unsigned height = 0; // lines
    double dpi = 600;
};

// The toner amounts of one pixel.
struct Ink {
    unsigned char c, m, y, k;
};

// One page being drawn: each page keeps the line it draws in, so pages drawn at once (two
// printers' test pages) share nothing.
class Drawing {
public:
    explicit Drawing(const Geometry& page) : page(page), line(page.width) {}

    // Writes line y as chunky CMYK (4 bytes per pixel) or, with channels 1, as black only.
    void drawLine(unsigned y, unsigned channels, unsigned char* line);

private:
    Geometry page;
    std::vector<Ink> line; // the line being drawn
};

} // namespace samplepage
