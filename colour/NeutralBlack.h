// Near-neutral colours with black toner alone. Renderers write greys that are almost, never
// exactly, neutral (Ghostscript's sRGB greys in its CMYK space lie up to 1.2 ΔE off both neutral
// axes), and the printer's tables, interpolating between a grey node (black alone) and chromatic
// nodes a dozen ΔE away, give such greys a visible share of colour toner. Applied to the pixels a
// cached transform converts (each distinct colour once), not to every pixel.
#pragma once

#include <lcms2.h>

#include <vector>

class NeutralBlack {
public:
    // Below this chroma (ΔE from the nearer neutral axis) a colour prints with black alone. The
    // neutrals Ghostscript renders lie within it: RGB greys in its CMYK raster up to 1.2 off,
    // its CMYK black-toner ramp in sRGB raster up to 1.9 and its black 2.15 off (8-bit sRGB
    // steps alone move a mid grey by up to 0.7). A tint this small does not read as colour on
    // paper.
    static constexpr double kNeutralChroma = 2.5;
    // From there the colour's own separation takes over, fully at this chroma: the printed
    // chroma rises from 0 to this at a constant 1.56 times the source's, so that a slow ramp from
    // grey to a pale colour shows no step.
    static constexpr double kColourChroma = 7.0;

    NeutralBlack() = default;
    ~NeutralBlack() { close(); }
    NeutralBlack(const NeutralBlack&) = delete;
    NeutralBlack& operator=(const NeutralBlack&) = delete;

    // toLab takes the input pixels (inputBytes each: 3 or 4) to TYPE_Lab_16 and is deleted here
    // (also when open fails); transform is the input's conversion to the printer, and ramp its
    // neutral ramp, 256 pixels from paper to black, whose separations give the black of each
    // lightness.
    bool open(cmsHTRANSFORM toLab, cmsHTRANSFORM transform, const unsigned char* ramp, unsigned inputBytes);
    void close();
    bool ready() const { return toLab != nullptr; }

    // count pixels of the input and their separations (C, M, Y, K bytes each; not the input's
    // memory): the separations of near-neutral pixels become black alone, fading back to their
    // own.
    void apply(const unsigned char* in, unsigned char* separations, unsigned count);
    // False where the pixel's whole cell of input values lies far from both neutral axes, so
    // that apply need not find its colour.
    bool mayBeNearNeutral(const unsigned char* pixel) const { return nearNeutralCell[cellOf(pixel)]; }

private:
    // Per step of lightness: the input's black-toner ramp's a*, b* (the second neutral axis)
    // and the black that prints that lightness.
    struct Neutral {
        float a, b, black;
    };
    static constexpr unsigned kSteps = 1024;
    // The input values in 4096 cells: 8 per CMYK channel, 16 per RGB channel.
    static constexpr unsigned kCells = 4096;

    unsigned cellOf(const unsigned char* pixel) const
    {
        unsigned cell = 0;
        for (unsigned c = 0; c < inputBytes; ++c)
            cell = (cell << (8 - cellShift)) | (pixel[c] >> cellShift);
        return cell;
    }
    void markCells();

    cmsHTRANSFORM toLab = nullptr;
    unsigned inputBytes = 4, cellShift = 5;
    Neutral neutrals[kSteps + 1] = {};
    bool nearNeutralCell[kCells] = {};
    // The pixels of one call that may be near neutral, where they are, and their Lab; grown
    // with the line width.
    std::vector<unsigned char> candidates;
    std::vector<unsigned> candidateAt;
    std::vector<cmsUInt16Number> lab;
};
