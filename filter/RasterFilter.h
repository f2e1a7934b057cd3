// The job's main loop over the CUPS raster stream: page headers, one line buffer per page,
// the per-line colour conversion and adjustments, and the virtual page and job protocol
// that the planar and printer-stream stages override.
#pragma once

#include "filter/CUPSFilter.h"

#include <cups/raster.h>
#include <lcms2.h>

#include <cstdint>
#include <cstring>

// The page header's enumerated fields hold whatever the stream carried; they are read as
// plain 32-bit words, since loading an enum with a value outside its list is undefined.
template <typename Field>
unsigned headerWord(const Field& field)
{
    static_assert(sizeof(Field) == sizeof(unsigned), "a 32-bit header field");
    unsigned v;
    memcpy(&v, &field, sizeof v);
    return v;
}

class RasterFilter : public CUPSFilter {
public:
    RasterFilter() = default;
    ~RasterFilter() override;

    bool run() override;
    virtual bool sendRaster();
    virtual bool startJob();
    virtual bool startPage(unsigned page);
    virtual bool endPage(unsigned page);
    virtual bool insertBlankPage(unsigned pages);
    virtual bool endJob();
    virtual bool cancelJob();

    void dumpPageHeaders();
    bool allocRasterBuffer();
    void deallocRasterBuffer();

    // Colour conversion and line adjustments (RasterColour.cpp).
    void initLCMS(const unsigned char* sourceProfile, unsigned long sourceLength,
                  const unsigned char* printerProfile, unsigned long printerLength);
    void transformImage(unsigned char* line, unsigned pixelCount);
    void tonerSaving();
    void doGrayReproduction();
    void mirrorRaster8();
    void mirrorRaster32();
    void closeCMS();

    // Why the page was refused, for the CUPS "ERROR:" line; null when the header is usable.
    static const char* unsupportedPageReason(const cups_page_header2_t& header);

protected:
    cups_raster_t* rasterStream = nullptr;
    uint32_t bytesPerPixel = 4;
    cups_page_header2_t cupsPageHeader{};
    uint32_t rasterPixelCount = 0;
    uint32_t rasterByteCount = 0;
    unsigned char* rasterBuffer = nullptr;
    uint32_t currentLine = 0;
    bool doMirror = false;
    unsigned char blankAccumulator = 0;
    // The channels with toner on the line last sent: bit c for channel c (bit 0 on gray pages).
    unsigned lineInk = 0;
    uint32_t pageCount = 0;
    cmsHPROFILE inputProfile = nullptr;
    cmsHPROFILE outputProfile = nullptr;
    cmsHPROFILE proofingProfile = nullptr;
    cmsHTRANSFORM colorTransform = nullptr;
};
