// The colour stage: the conversions of every input format into the printer's planes, built
// from the built-in profiles, and the in-place line adjustments that follow them (toner
// saving, mirroring of back sides).
#pragma once

#include "colour/CachedTransform.h"
#include "settings/PixelFormat.h"
#include "util/JobContext.h"

#include <lcms2.h>

#include <cstdint>
#include <cstdlib>

class ColourStage {
public:
    ColourStage() = default;
    ~ColourStage();
    ColourStage(const ColourStage&) = delete;
    ColourStage& operator=(const ColourStage&) = delete;

    // Opens the job's profiles: the built-in ones, the printer's chosen by how neutrals print
    // (black toner alone, or composite black from all four toners). False when Little CMS
    // refuses them (why, in the job's diagnostic log); CMYK lines then pass unconverted.
    bool open(JobLog& log, bool compositeBlack = false);
    // The same from profiles in memory: the generic CMYK source, the printer's, and the one
    // whose black gray pages print with (the printer's when null).
    bool open(JobLog& log, const unsigned char* sourceProfile, size_t sourceLength, const unsigned char* printerProfile,
              size_t printerLength, const unsigned char* blackTonerProfile = nullptr, size_t blackTonerLength = 0);
    void close();
    bool ready() const { return cmyk.ready(); }

    // Makes the conversion pages of this format need (once per job); false when it cannot be
    // made.
    bool prepare(PixelFormat format);
    // One line of pixelCount pixels into the printer's planes: 4 bytes a pixel from CMYK and
    // RGB, 1 from black and gray. out may be in, except for RGB.
    void convert(PixelFormat format, const unsigned char* in, unsigned char* out, unsigned pixelCount);

    // Every byte times factor, truncated.
    static void saveToner(unsigned char* line, uint32_t bytes, float factor);
    // Reverses the order of the pixels (1 or 4 bytes each).
    static void mirror(unsigned char* line, uint32_t pixelCount, uint32_t bytesPerPixel);

private:
    bool makeBlackCurve();
    bool makeGrayCurve();

    cmsHPROFILE sourceProfile = nullptr;
    cmsHPROFILE printerProfile = nullptr;
    cmsHPROFILE blackTonerProfile = nullptr; // with composite black: the black-toner separation
    CachedTransform cmyk, rgb;
    bool rgbTried = false;
    // sGray level, and the generic CMYK space's black, -> black toner; made on the first page
    // that needs them.
    unsigned char grayCurve[256] = {}, blackCurve[256] = {};
    bool grayTried = false, grayMade = false, blackTried = false, blackMade = false;
};
