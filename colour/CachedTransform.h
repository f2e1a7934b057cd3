// One Little CMS transform into the printer's CMYK with what makes it cheap on real pages:
// converted pixels remembered by value and the last line remembered whole.
#pragma once

#include "colour/NeutralBlack.h"

#include <lcms2.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

class CachedTransform {
public:
    CachedTransform() = default;
    ~CachedTransform() { close(); }
    CachedTransform(const CachedTransform&) = delete;
    CachedTransform& operator=(const CachedTransform&) = delete;

    // inputBytes is 4 (CMYK, paper = 0) or 3 (RGB, paper = 255); the transform's input format
    // must be TYPE_CMYK_8 or TYPE_RGB_8 to match.
    void open(cmsHTRANSFORM transform, unsigned inputBytes);
    void close();
    bool ready() const { return transform != nullptr; }
    // Near-neutral colours print with black alone from here on (NeutralBlack::open: toLab takes
    // the input pixels to TYPE_Lab_16 and is deleted here; ramp is the input's neutral ramp, 256
    // pixels from paper to black). False, and colours as the transform gives them, when it
    // cannot be done. Call after open.
    bool keepNeutralsBlack(cmsHTRANSFORM toLab, const unsigned char* ramp);

    // pixelCount pixels from in to out (4 bytes each); in and out may be the same line when
    // the input is CMYK.
    void convert(const unsigned char* in, unsigned char* out, unsigned pixelCount);

private:
    struct FreeDeleter {
        void operator()(void* p) const { free(p); }
    };
    struct CacheEntry {
        uint32_t key;
        uint32_t value;
    };
    // Through the transform and the neutral rule; in and out must not overlap.
    void convertNew(const unsigned char* in, unsigned char* out, unsigned pixelCount);
    template <unsigned InputBytes>
    void convertThroughCache(const unsigned char* in, unsigned char* out, unsigned pixelCount);

    cmsHTRANSFORM transform = nullptr;
    unsigned inputBytes = 4;
    NeutralBlack neutralBlack;
    // Keys are the input pixel with paper as 0 (RGB pixels are inverted), so that the table's
    // zero-filled entries all hold paper, which is checked to convert to paper.
    std::unique_ptr<CacheEntry[], FreeDeleter> cache;
    bool cacheChecked = false;
    bool paperIsPaper = false;
    // The pixels of one line that missed, and where they go; grown with the line width.
    std::vector<unsigned char> missIn;
    std::vector<uint32_t> missOut, missAt;
    // The last line converted, input and output: scaled-up images repeat whole lines.
    std::vector<unsigned char> lastIn, lastOut;
    size_t lastInBytes = 0;
};
