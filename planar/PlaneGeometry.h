// How a page is halftoned into planes: worked out once per page from the job's settings and
// the page, before the screener starts on it.
#pragma once

#include "settings/JobSettings.h"

#include <cstdint>

struct PlaneGeometry {
    uint32_t lines = 0;       // page height
    uint32_t channels = 1;    // 1 (black) or 4 (CMYK): one plane per channel
    uint32_t linePixels = 0;  // pixels per converted line (the page width, rounded up to even)
    int32_t depth = 1;        // bits per halftoned pixel
    int32_t bytesPerLine = 0; // of a plane line: depth x width, padded to 128 bits
    int32_t bandHeight = 256;
    bool flipped = false; // a turned back side: lines are stored bottom-up

    int32_t bandCount() const { return (int32_t)((lines + (uint32_t)bandHeight - 1) / (uint32_t)bandHeight); }
};

// The geometry of page `index` (0-based, in the order pages are sent) of a job: the quality
// chooses depth and band height, and every second page of a long-edge duplex job is turned.
PlaneGeometry planeGeometry(const PageSetup& page, const JobSettings& settings, unsigned index);
