// What processScanline must produce, computed the slow way straight from the unpacked table.
#pragma once

#include "halftone/HalftoneScreen.h"

#include <vector>

inline std::vector<unsigned char> referenceScanline(const CHalftoneScreen& s, const unsigned char* in, int width,
                                                    int step, int line, int bits)
{
    std::vector<unsigned char> out((width * bits + 7) / 8, 0);
    const int levels = 1 << s.screenInputDepth;
    const unsigned char* table = s.table();
    for (int i = 0; i < width; ++i) {
        int level = in[i * step] >> (8 - s.screenInputDepth);
        int entry = table[((line % s.screenHeight) * s.screenWidth + i % s.screenWidth) * levels + level];
        if (bits < s.screenOutputDepth)
            entry >>= s.screenOutputDepth - bits;
        int bit = i * bits;
        out[bit / 8] |= static_cast<unsigned char>(entry << (8 - bits - bit % 8));
    }
    return out;
}
