// Screens made inside tests, and what processScanline must produce, computed the slow way
// straight from the unpacked table.
#pragma once

#include "halftone/HalftoneScreen.h"

#include <string>
#include <vector>

// Each pixel picks a table entry by its line and column, both wrapped to the screen's size, and by
// its sample. `step` is the distance in bytes between samples of one plane.
inline std::vector<unsigned char> referenceScanline(const HalftoneScreen& s, const unsigned char* in, int width,
                                                    int step, int line, int bits)
{
    // Starts as zeros because pixels are ORed in; unused low bits of the last byte stay 0.
    std::vector<unsigned char> out((width * bits + 7) / 8, 0);
    const int levels = 1 << s.screenInputDepth;
    const unsigned char* table = s.table();
    for (int i = 0; i < width; ++i) {
        // Keeps the sample's top bits: with inputDepth 1, 200 >> 7 is level 1.
        int level = in[i * step] >> (8 - s.screenInputDepth);
        int entry = table[((line % s.screenHeight) * s.screenWidth + i % s.screenWidth) * levels + level];
        // A narrower output keeps the entry's top bits.
        if (bits < s.screenOutputDepth)
            entry >>= s.screenOutputDepth - bits;
        int bit = i * bits;
        // With 2 bits, pixel 5 starts at bit 10: byte 1, shifted left by 8 - 2 - 2 = 4. `bits`
        // must divide 8, or a pixel would straddle two bytes.
        out[bit / 8] |= static_cast<unsigned char>(entry << (8 - bits - bit % 8));
    }
    return out;
}

// A screen of the given size whose entry (row, column, level) is value(row, column, level).
template <typename F> inline std::vector<unsigned char> makeScreen(int w, int h, int inDepth, int outDepth, F value)
{
    std::string header = "1 " + std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(inDepth) + " " +
                         std::to_string(outDepth);
    std::vector<unsigned char> file(header.begin(), header.end());
    file.push_back(0);
    unsigned acc = 0;
    int bits = 0;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            for (int l = 0; l < (1 << inDepth); ++l) {
                acc = (acc << outDepth) | (value(r, c, l) & ((1u << outDepth) - 1));
                bits += outDepth;
                // Depths 1, 2, 4 and 8 divide 8, so the count hits 8 exactly.
                if (bits == 8) {
                    file.push_back(static_cast<unsigned char>(acc));
                    acc = bits = 0;
                }
            }
    // Six leftover bits move up by 2, to the top of the last byte.
    if (bits)
        file.push_back(static_cast<unsigned char>(acc << (8 - bits)));
    return file;
}
