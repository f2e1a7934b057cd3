// Vector kernels for 1-bit threshold screening: a line's samples against a row of switch-on
// levels, many pixels per compare. The widest kernel this processor runs is picked once.
#pragma once

#include <cstdint>

// Entries past the tile width in each byte row, repeating the row from its start, so that a
// vector of up to this many cells never wraps inside itself.
constexpr int32_t kThresholdRowPad = 64;

// Writes the byte row of one tile row of switch-on levels (1..256; 256 never turns on):
// screenWidth + kThresholdRowPad entries, screenWidth a multiple of 8. Answers false, for the
// caller to keep to the scalar path, when a level is 0 (on at every level): bytes cannot hold it.
bool fillThresholdRow(const uint16_t* levels, int32_t screenWidth, unsigned char* row);

// Screens the leading pixels of a line of `width` samples `step` (1 or 4) bytes apart, from tile
// column 0, writing one output byte per 8 pixels, MSB first. Answers the pixels done: a multiple
// of 8, at tile column done % screenWidth, where the scalar path goes on. Never reads past the
// line's last sample, input[(width - 1) * step].
int32_t thresholdLineVectors(const unsigned char* input, int32_t width, int32_t step, const unsigned char* row,
                             int32_t screenWidth, unsigned char* output);

enum class ThresholdKernel { Scalar, Ssse3, Avx2, Avx512 };

// Whether this processor runs `kernel`; Scalar always runs and does no pixel.
bool thresholdKernelRuns(ThresholdKernel kernel);
// For tests, to cover every kernel this processor runs: thresholdLineVectors uses `kernel` from
// now on, process-wide. Answers false, changing nothing, for a kernel the processor does not run.
bool forceThresholdKernel(ThresholdKernel kernel);
