// Internal to jbig/: line conversion to the internal 64-bit form, and context words of the
// two-line template of T.82 with its adaptive pixel in the default place.
#pragma once

#include "jbig/internal/Encoder.h"

// Converts the encoder's input line into the current line buffer and answers its checksum
// (the sum of its 32-bit words, for typical prediction).
uint32_t jbigConvertLine(JbigEncoder* encoder);

// Pixels coded one by one at the start of every line; groups of 32 follow.
constexpr uint32_t kJbigLeadPixels = 5;
constexpr uint32_t kJbigGroupPixels = 32;

// 64 pixels of a line in internal form starting at column `first` (as low as -64: the word
// in front of every line buffer is 0), pixel `first` in bit 63. For pixel x the context word
// takes the six pixels x-3..x+2 of the line above and x-4..x of this line, so one window of
// each line at x0-3 and x0-4 serves the 32 pixels from x0: word i is
// ((up << i) >> 58) << 5 | ((low << i) >> 59).
inline uint64_t jbigLineWindow(const uint64_t* line, int32_t first)
{
    const int32_t index = first >> 6; // arithmetic shift: floor division
    const unsigned shift = static_cast<unsigned>(first) & 63;
    return (line[index] << shift) | ((line[index + 1] >> 1) >> (63 - shift));
}

// A group of 32 pixels whose context words are all 0 (the 37 pixels above and the 36 pixels
// here are 0) is left out: jbigCodeLine codes its words by a shortcut. Shorter groups never are.
inline bool jbigGroupLeftOut(uint64_t up, uint64_t low, uint32_t pixels)
{
    return pixels == kJbigGroupPixels && (up >> 27) == 0 && (low >> 28) == 0;
}
