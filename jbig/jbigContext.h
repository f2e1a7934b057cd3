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
void jbigGen_2LineTemplate_c_code(ImxJBIGEncoder* encoder);
uint16_t jbig_2LineTemplate_getContext();
// Sets the generator registers for the start of a line (previous and current line buffers).
void jbig_2LineTemplate_begin(const uint64_t* previousLine, const uint64_t* currentLine);

// Pixels coded one by one at the start of every line; groups of 32 follow.
constexpr uint32_t kJbigLeadPixels = 5;
constexpr uint32_t kJbigGroupPixels = 32;
