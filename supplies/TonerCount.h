// Counts the toner of a page as its halftoned planes go to the printer: each plane's bands
// are added once, in any order and from any thread, and the page's figure is read at its end.
#pragma once

#include "supplies/TonerUse.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

// The sum of the levels of every pixel in `count` bytes of a plane of `depth` (1, 2 or 4) bits
// per pixel. Padding bytes must be zero.
uint64_t tonerLevelSum(const uint8_t* bytes, size_t count, int depth);

class TonerCount {
public:
    // A page halftoned at `depth` bits per pixel, each full dot covering `dotArea` mm², on
    // paper of `paperArea` mm².
    void startPage(int depth, double dotArea, double paperArea);
    void addBand(Toner toner, const uint8_t* bytes, size_t count)
    {
        sums[toner].fetch_add(tonerLevelSum(bytes, count, depth), std::memory_order_relaxed);
    }
    // The page's toner, once every band has been added.
    TonerUse page() const;

private:
    std::atomic<uint64_t> sums[kTonerCount] = {};
    int depth = 1;
    double dotArea = 0;
    double paperArea = 0;
};
