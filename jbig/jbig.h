// Image start, the line and stripe loop with typical prediction, and the stripe end.
#pragma once

#include "jbig/imxJBIG.h"

void jbigInitialize(ImxJBIGEncoder* encoder, const ImxJBIGImageSize* size, uint32_t stripeHeight);
void jbigBlockCompress(ImxJBIGEncoder* encoder, const uint8_t* lines, uint32_t count, uint32_t stride);
void jbigStripEnd(ImxJBIGEncoder* encoder);
void jbigComplete(ImxJBIGEncoder* encoder);

// Bytes cleared whenever a line buffer is cleared for an image of this width.
inline uint32_t jbigLineClearBytes(uint32_t width) { return ((width + 63) / 64) * 8 + 24; }
