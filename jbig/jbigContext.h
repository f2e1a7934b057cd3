// Line conversion to the internal 64-bit form, and context words of the two-line template.
#pragma once

#include "jbig/imxJBIG.h"

// Generator registers; thread-local so that encoders on different threads do not meet.
// __thread rather than thread_local: plain per-thread data with no initialiser, so other
// files reach it without a TLS wrapper call (which GCC 12 miscompiles under UBSan).
extern __thread uint64_t* _debug_upperP;
extern __thread uint64_t* _debug_lowerP;
extern __thread uint64_t _debug_upperQuad;
extern __thread uint64_t _debug_lowerQuad;
extern __thread int32_t _debug_upperByteCount;
extern __thread int32_t _debug_lowerByteCount;
extern __thread uint32_t _debug_upper;
extern __thread uint32_t _debug_lower;
extern __thread int32_t _debug_currentPixel;

uint32_t jbigScanConvert(ImxJBIGEncoder* encoder);
// Writes the context words of the current line and the group flags. The line loop codes
// through jbigCompressLine, which forms the same words on the way without storing them; this
// pass and jbigCompressOneScan_c_code stay as the explicit form it is checked against.
void jbigGen_2LineTemplate_c_code(ImxJBIGEncoder* encoder);
uint16_t jbig_2LineTemplate_getContext();
// Sets the generator registers for the start of a line (previous and current line buffers).
void jbig_2LineTemplate_begin(const uint64_t* previousLine, const uint64_t* currentLine);

// Pixels coded one by one at the start of every line; groups of 32 follow.
constexpr uint32_t kJbigLeadPixels = 5;
constexpr uint32_t kJbigGroupPixels = 32;

// 64 pixels of a line in internal form starting at column `first` (as low as -64: the word
// in front of every line buffer is 0), pixel `first` in bit 63. For pixel x the context word
// takes the six pixels x-3..x+2 of the line above and x-4..x of this line, so one window of
// each line at x0-3 and x0-4 serves the 32 pixels from x0: word i is
// ((up << i) >> 58) << 5 | ((low << i) >> 59).
inline uint64_t jbigLineWindow(const uint64_t* line, int32_t first) {
  const int32_t index = first >> 6;  // arithmetic shift: floor division
  const unsigned shift = static_cast<unsigned>(first) & 63;
  return (line[index] << shift) | ((line[index + 1] >> 1) >> (63 - shift));
}

// A group of 32 pixels whose context words are all 0 (the 37 pixels above and the 36 pixels
// here are 0) is left out of the context buffer; shorter groups never are.
inline bool jbigGroupLeftOut(uint64_t up, uint64_t low, uint32_t pixels) {
  return pixels == kJbigGroupPixels && (up >> 27) == 0 && (low >> 28) == 0;
}
