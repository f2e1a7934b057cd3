/*
 * Turns a packed input line into 64-bit words with the leftmost pixel in bit 63, and sums their
 * 32-bit halves on the way.
 */
#include "jbig/internal/Template.h"

#include <cstring>

namespace {

inline uint64_t loadBigEndian64(const uint8_t* bytes)
{
    uint64_t word;
    memcpy(&word, bytes, sizeof word);
    return __builtin_bswap64(word);
}

} // namespace

uint32_t jbigConvertLine(JbigEncoder* encoder)
{
    const uint32_t lineBytes = (encoder->imageWidth + 7) / 8;
    const uint32_t whole = lineBytes / 8;
    const uint32_t rest = lineBytes % 8;
    const uint8_t* in = encoder->inputLine;
    uint64_t* out = encoder->currentLine;
    uint32_t checksum = 0;
    for (uint32_t k = 0; k < whole; ++k) {
        const uint64_t word = loadBigEndian64(in + 8 * k);
        out[k] = word;
        checksum += static_cast<uint32_t>(word >> 32) + static_cast<uint32_t>(word);
    }
    // The tail is gathered byte by byte so that nothing past the input line is read: width 100
    // gives 13 bytes, one whole word and five bytes at shifts 56 down to 24.
    uint64_t last = 0;
    for (uint32_t i = 0; i < rest; ++i)
        last |= static_cast<uint64_t>(in[8 * whole + i]) << (56 - 8 * i);
    out[whole] = last;
    checksum += static_cast<uint32_t>(last >> 32) + static_cast<uint32_t>(last);
    out[whole + 1] = 0;
    return checksum;
}
