// Planar page assembly: every raster line of a page is halftoned straight into one
// file-backed band buffer per plane, so finished bands can be sent while the page is read.
#pragma once

#include "filter/RasterFilter.h"

#include <cstdint>

class CHalftoner;
class CRasterBandBuffer;

class PlanarFilter : public RasterFilter {
public:
    PlanarFilter() = default;
    ~PlanarFilter() override;

    bool sendRaster() override;
    bool startJob() override;
    bool startPage(unsigned page) override;
    bool endPage(unsigned page) override;
    bool insertBlankPage(unsigned pages) override;
    bool cancelJob() override;

protected:
    CRasterBandBuffer* rasterBands[4] = {nullptr, nullptr, nullptr, nullptr};
    int32_t planeDepth = 1;
    int32_t planeLineBits = 0;
    int32_t planeBytesPerLine = 0;
    int32_t ditherBandHeight = 256;
    int32_t ditherBandCount = 0;
    CHalftoner* halftoner = nullptr;
    bool flipped = false;

private:
    // Removes the page's temporary files and releases its band buffers and halftoner; also
    // run by the destructor when a page ends without endPage (cancellation, failure).
    void releasePage();
};
