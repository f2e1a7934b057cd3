/*
 * Turns lines of CMYK, RGB, gray or black pixels into toner values, using ICC profiles for one job
 * at a time. Opening a job loads the profiles and builds the CMYK transform; prepare then builds
 * what another pixel format needs on first request, and convert uses the result line by line. CMYK
 * and RGB come out as four bytes a pixel through cached transforms, gray and black as one byte
 * through 256-entry curves. The optional black-toner profile decides both where those curves come
 * from and whether near-neutral colours are moved to black alone. Closing drops everything, so the
 * next job starts afresh.
 */
#include "colour/ColourStage.h"

#include "colour/DisplayLink.h"

#include <algorithm>
#include <cstring>

// Each size is read as a stored unsigned long, not taken from a symbol's address, so whatever
// defines these must provide it that way.
extern "C" const unsigned char _binary_Generic_Source_Profile_icc_start[];
extern "C" const unsigned long _binary_Generic_Source_Profile_icc_size;
extern "C" const unsigned char _binary_Printer_Profile_icc_start[];
extern "C" const unsigned long _binary_Printer_Profile_icc_size;
extern "C" const unsigned char _binary_Printer_Profile_Composite_icc_start[];
extern "C" const unsigned long _binary_Printer_Profile_Composite_icc_size;

namespace {

// The black toner of the 256 levels through transform (which is deleted here), the level that
// is paper kept as paper; false without a transform.
bool blackOfLevels(cmsHTRANSFORM transform, const void* levels, unsigned paper, unsigned char curve[256])
{
    // On failure the curve is left untouched, so callers must go by the result.
    if (!transform)
        return false;
    unsigned char toner[256][4];
    cmsDoTransform(transform, levels, toner, 256);
    cmsDeleteTransform(transform);
    // Byte 3 of a TYPE_CMYK_8 pixel is K; the C, M and Y the transform gives are dropped.
    for (unsigned i = 0; i < 256; ++i)
        curve[i] = toner[i][3];
    // Forced to zero so that blank areas take no toner even if the profile gives paper a trace of
    // black.
    curve[paper] = 0;
    return true;
}

// from's pixels (format) to Lab as the printer's tables meet it (version 2: no black-point
// compensation of Little CMS's own); null when Little CMS refuses.
cmsHTRANSFORM toLab(cmsHPROFILE from, cmsUInt32Number format, cmsUInt32Number intent)
{
    // The Lab profile is needed only while the transform is created, as Little CMS transforms
    // outlive their profiles. The caller owns the returned transform.
    cmsHPROFILE lab = cmsCreateLab2Profile(nullptr);
    cmsHTRANSFORM transform = from && lab ? cmsCreateTransform(from, format, lab, TYPE_Lab_16, intent, 0) : nullptr;
    if (lab)
        cmsCloseProfile(lab);
    return transform;
}

} // namespace

ColourStage::~ColourStage()
{
    close();
}

bool ColourStage::open(JobLog& log, bool compositeBlack)
{
    if (!compositeBlack)
        return open(log, _binary_Generic_Source_Profile_icc_start, _binary_Generic_Source_Profile_icc_size,
                    _binary_Printer_Profile_icc_start, _binary_Printer_Profile_icc_size);
    // CMYK and RGB go through the composite profile here, while the other printer profile is
    // passed along just for the gray and black curves.
    return open(log, _binary_Generic_Source_Profile_icc_start, _binary_Generic_Source_Profile_icc_size,
                _binary_Printer_Profile_Composite_icc_start, _binary_Printer_Profile_Composite_icc_size,
                _binary_Printer_Profile_icc_start, _binary_Printer_Profile_icc_size);
}

bool ColourStage::open(JobLog& log, const unsigned char* source, size_t sourceLength, const unsigned char* printer,
                       size_t printerLength, const unsigned char* blackToner, size_t blackTonerLength)
{
    // A second call must not leak the first job's handles.
    close();
    sourceProfile = cmsOpenProfileFromMem(source, static_cast<cmsUInt32Number>(sourceLength));
    if (!sourceProfile)
        log.log("Input profile faild!");
    printerProfile = cmsOpenProfileFromMem(printer, static_cast<cmsUInt32Number>(printerLength));
    if (!printerProfile)
        log.log("Output profile faild!");

    if ((sourceProfile && cmsGetColorSpace(sourceProfile) != cmsSigCmykData) ||
        (printerProfile && cmsGetColorSpace(printerProfile) != cmsSigCmykData))
        log.log("Input profile is not operating in proper color space");

    // A profile that did open stays held after this return, until close runs from the next open or
    // the destructor.
    if (!sourceProfile || !printerProfile) {
        log.log("Can't transform by using the profiles");
        return false;
    }
    cmsHTRANSFORM transform =
        cmsCreateTransform(sourceProfile, TYPE_CMYK_8, printerProfile, TYPE_CMYK_8, INTENT_PERCEPTUAL, 0);
    if (!transform) {
        log.log("Can't transform by using the profiles");
        return false;
    }
    // cmyk owns the transform from here and deletes it when closed.
    cmyk.open(transform, 4);
    if (blackToner) {
        blackTonerProfile = cmsOpenProfileFromMem(blackToner, static_cast<cmsUInt32Number>(blackTonerLength));
    } else {
        // The printer's own separation puts neutrals into black alone: near-neutrals go there too.
        unsigned char ramp[256][4] = {};
        // Runs from paper to full black as keepNeutralsBlack expects: entry 0 is 0,0,0,0 and entry
        // 255 is 0,0,0,255.
        for (unsigned k = 0; k < 256; ++k)
            ramp[k][3] = (unsigned char)k;
        // The result is not needed: if the rule cannot be set up, CMYK still converts as the
        // transform gives it.
        cmyk.keepNeutralsBlack(toLab(sourceProfile, TYPE_CMYK_8, INTENT_PERCEPTUAL), ramp[0]);
    }
    return true;
}

void ColourStage::close()
{
    cmyk.close();
    rgb.close();
    // Clearing these lets prepare build again from the next job's profiles.
    rgbTried = grayTried = grayMade = blackTried = blackMade = false;
    if (sourceProfile)
        cmsCloseProfile(sourceProfile);
    sourceProfile = nullptr;
    if (printerProfile)
        cmsCloseProfile(printerProfile);
    printerProfile = nullptr;
    if (blackTonerProfile)
        cmsCloseProfile(blackTonerProfile);
    blackTonerProfile = nullptr;
}

// Call after open and before converting lines of this format. Each format is attempted once per
// job, and a failure is remembered, so asking again for every page stays cheap.
bool ColourStage::prepare(PixelFormat format)
{
    switch (format) {
    case PixelFormat::Cmyk:
        return true;
    case PixelFormat::Black:
        if (!blackTried) {
            blackTried = true;
            blackMade = makeBlackCurve();
        }
        return blackMade;
    case PixelFormat::Rgb:
        if (!rgbTried && printerProfile) {
            rgbTried = true;
            cmsHTRANSFORM transform = sourceProfile ? makeDisplayLink(sourceProfile, printerProfile) : nullptr;
            if (transform)
                rgb.open(transform, 3);
            if (transform && !blackTonerProfile) {
                unsigned char ramp[256][3];
                // RGB paper is 255, so the ramp counts down: entry 0 is 255,255,255 and entry 255
                // is 0,0,0.
                for (unsigned i = 0; i < 256; ++i)
                    ramp[i][0] = ramp[i][1] = ramp[i][2] = (unsigned char)(255 - i);
                cmsHPROFILE srgb = cmsCreate_sRGBProfile();
                rgb.keepNeutralsBlack(toLab(srgb, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC), ramp[0]);
                if (srgb)
                    cmsCloseProfile(srgb);
            }
        }
        return rgb.ready();
    case PixelFormat::Gray:
        if (!grayTried) {
            grayTried = true;
            grayMade = makeGrayCurve();
        }
        return grayMade;
    }
    return false;
}

// A gray page prints with black toner alone: each level's black is the black that the
// printer's black-toner separation gives that grey (sGray levels as sRGB greys). Black pages
// come in the generic CMYK space's black, whose tone is that space's, not the printer's.
bool ColourStage::makeBlackCurve()
{
    // With composite black the separate black-toner profile supplies the curve, since the
    // composite one may spread black over all four toners.
    cmsHPROFILE printer = blackTonerProfile ? blackTonerProfile : printerProfile;
    cmsHTRANSFORM transform = sourceProfile && printer ? cmsCreateTransform(sourceProfile, TYPE_CMYK_8, printer,
                                                                            TYPE_CMYK_8, INTENT_PERCEPTUAL, 0)
                                                       : nullptr;
    unsigned char levels[256][4] = {};
    for (unsigned i = 0; i < 256; ++i)
        levels[i][3] = (unsigned char)i;
    return blackOfLevels(transform, levels, 0, blackCurve);
}

bool ColourStage::makeGrayCurve()
{
    // Same choice of profile as for black pages, but the levels run the other way: 255 is paper
    // and 0 is black.
    cmsHPROFILE printer = blackTonerProfile ? blackTonerProfile : printerProfile;
    cmsHTRANSFORM transform = sourceProfile && printer ? makeDisplayLink(sourceProfile, printer) : nullptr;
    unsigned char levels[256][3];
    for (unsigned i = 0; i < 256; ++i)
        levels[i][0] = levels[i][1] = levels[i][2] = (unsigned char)i;
    return blackOfLevels(transform, levels, 255, grayCurve);
}

void ColourStage::convert(PixelFormat format, const unsigned char* in, unsigned char* out, unsigned pixelCount)
{
    switch (format) {
    case PixelFormat::Cmyk:
        cmyk.convert(in, out, pixelCount);
        return;
    case PixelFormat::Rgb:
        rgb.convert(in, out, pixelCount);
        return;
    case PixelFormat::Gray:
        // Each byte is read before its own place is written, so in and out may be the same line.
        for (unsigned i = 0; i < pixelCount; ++i)
            out[i] = grayCurve[in[i]];
        return;
    case PixelFormat::Black:
        for (unsigned i = 0; i < pixelCount; ++i)
            out[i] = blackCurve[in[i]];
        return;
    }
}

void ColourStage::saveToner(unsigned char* line, uint32_t bytes, float factor)
{
    // The cast drops the fraction: 255 at factor 0.5 gives 127.5 and is stored as 127. factor must
    // keep the product within 0 to 255, as converting a float beyond that range is undefined.
    for (uint32_t i = 0; i < bytes; ++i)
        line[i] = static_cast<unsigned char>(static_cast<float>(line[i]) * factor);
}

void ColourStage::mirror(unsigned char* line, uint32_t pixelCount, uint32_t bytesPerPixel)
{
    // Any other value is handled as four bytes a pixel.
    if (bytesPerPixel == 1) {
        std::reverse(line, line + pixelCount);
        return;
    }
    // Whole 4-byte pixels change places, each keeping its C, M, Y, K order.
    for (uint32_t i = 0, j = pixelCount - 1; i < pixelCount / 2; ++i, --j) {
        unsigned char* a = line + i * 4u;
        unsigned char* b = line + j * 4u;
        unsigned char t[4];
        std::copy(a, a + 4, t);
        std::copy(b, b + 4, a);
        // The two ends move inwards until they meet: with 5 pixels, 0 swaps with 4 and 1 with 3,
        // and pixel 2 stays.
        std::copy(t, t + 4, b);
    }
}
