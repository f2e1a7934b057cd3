// The colour stage: the transform from the generic CMYK source space to the printer's CMYK,
// built once per job from the two built-in profiles, and the in-place line adjustments that
// follow it (toner saving, gray reproduction, mirroring of back sides).
#pragma once

#include <lcms2.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

class ColourStage {
public:
    ColourStage() = default;
    ~ColourStage();
    ColourStage(const ColourStage&) = delete;
    ColourStage& operator=(const ColourStage&) = delete;

    // Builds the job's transform from the built-in profiles; false when Little CMS refuses
    // them (lines then pass unconverted, as before a transform exists).
    bool open();
    // The same from two profiles in memory.
    bool open(const unsigned char* sourceProfile, size_t sourceLength, const unsigned char* printerProfile,
              size_t printerLength);
    void close();
    bool ready() const { return transform != nullptr; }

    // Converts pixelCount CMYK pixels in place.
    void convert(unsigned char* line, unsigned pixelCount);

    // Every byte times factor, truncated.
    static void saveToner(unsigned char* line, uint32_t bytes, float factor);
    // CMYK pixels whose cyan, magenta and yellow are equal and not zero: the grey moves to black.
    static void grayToBlack(unsigned char* line, uint32_t pixelCount);
    // Reverses the order of the pixels (1 or 4 bytes each).
    static void mirror(unsigned char* line, uint32_t pixelCount, uint32_t bytesPerPixel);

private:
    struct FreeDeleter {
        void operator()(void* p) const { free(p); }
    };
    struct CacheEntry {
        uint32_t key;
        uint32_t value;
    };
    void convertThroughCache(unsigned char* line, unsigned pixelCount);

    cmsHPROFILE sourceProfile = nullptr;
    cmsHPROFILE printerProfile = nullptr;
    cmsHTRANSFORM transform = nullptr;

    // Converted pixels, remembered by value (see convertThroughCache); made on first use.
    std::unique_ptr<CacheEntry[], FreeDeleter> cache;
    bool cacheChecked = false;
    bool whiteIsWhite = false;
    // The pixels of one line that missed, and where they go; grown with the line width.
    std::vector<uint32_t> missIn, missOut, missAt;
    // The last line converted, input and output: scaled-up images repeat whole lines.
    std::vector<unsigned char> lastIn, lastOut;
    size_t lastBytes = 0;
};
