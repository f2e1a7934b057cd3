#include "filter/PlanarFilter.h"

#include "halftone/Halftoner.h"
#include "util/CUPSDebug.h"
#include "util/RasterBandBuffer.h"

#include <cups/cups.h>
#include <unistd.h>

#include <string>

PlanarFilter::~PlanarFilter()
{
    releasePage();
}

bool PlanarFilter::startJob()
{
    return RasterFilter::startJob();
}

bool PlanarFilter::insertBlankPage(unsigned pages)
{
    return RasterFilter::insertBlankPage(pages);
}

bool PlanarFilter::cancelJob()
{
    return true;
}

bool PlanarFilter::startPage(unsigned page)
{
    CPSDebugLog("PlanarFilter startPage: page %d", (int)page);
    bool result = false;
    bool reachedHalftoner = false;
    if (RasterFilter::startPage(page) && bytesPerPixel <= 4) {
        for (uint32_t i = 0; i < bytesPerPixel; ++i) {
            char path[4096] = "";
            if (cups_file_t* f = cupsTempFile2(path, sizeof path))
                cupsFileClose(f);
            else
                path[0] = '\0';
            rasterBands[i] = new CRasterBandBuffer((int32_t)cupsPageHeader.cupsHeight, planeBytesPerLine,
                                                   ditherBandHeight, path);
            rasterBands[i]->setFlipped(flipped);
        }
        const char* mode = bytesPerPixel == 1 ? "Mono" : bytesPerPixel == 4 ? "Color" : nullptr;
        if (!mode) {
            CPSDebugAssert_("PlanarFilter startJob: Color option missing");
        } else {
            const char* paper = stringForOption("MediaType");
            if (!paper || !*paper)
                paper = "PlainRecycled";
            const char* quality = stringForOption("Gradiation");
            if (!quality || !*quality)
                quality = "Fast";
            std::string name = std::string(quality) + paper + mode;
            CPSDebugLog("PlanarFilter loading screen set: %s", name.c_str());
            if (!halftoner)
                halftoner = new CHalftoner(name);
            reachedHalftoner = halftoner != nullptr;
            result = reachedHalftoner;
            if (!result)
                CPSDebugAssert_("PlanarFilter failed to allocate halftoner");
        }
    }
    CPSDebugLog("PlanarFilter startPage: exiting - result: %d", reachedHalftoner ? 1 : 0);
    return result;
}

bool PlanarFilter::sendRaster()
{
    if (!RasterFilter::sendRaster())
        return false;
    unsigned char* planes[4] = {nullptr, nullptr, nullptr, nullptr};
    bool allPlanes = true;
    for (uint32_t i = 0; i < bytesPerPixel && i < 4; ++i) {
        if (!rasterBands[i]) {
            CPSDebugAssert_("PlanarFilter sendRaster: No rasterBand for this channel");
            allPlanes = false;
        } else if (!(planes[i] = rasterBands[i]->rasterLine((int32_t)currentLine))) {
            CPSDebugAssert_("PlanarFilter sendRaster: rasterBand:rasterLine return NULL");
            allPlanes = false;
        }
    }
    if (!allPlanes)
        return false;
    if (!halftoner || !halftoner->halftoneChunkyScanlineToPlanar(rasterBuffer, (int32_t)rasterPixelCount,
                                                                  (int32_t)currentLine, planes,
                                                                  (int32_t)bytesPerPixel)) {
        CPSDebugAssert_("PlanarFilter sendRaster: halftoneChunkyScanlineToPlanar failed");
        return false;
    }
    for (uint32_t i = 0; i < bytesPerPixel && i < 4; ++i)
        rasterBands[i]->approveRasterLine((int32_t)currentLine);
    return true;
}

bool PlanarFilter::endPage(unsigned page)
{
    bool result = RasterFilter::endPage(page);
    releasePage();
    bytesPerPixel = 0;
    return result;
}

void PlanarFilter::releasePage()
{
    for (CRasterBandBuffer*& band : rasterBands) {
        if (!band)
            continue;
        const char* path = band->path();
        if (path && *path)
            unlink(path);
        delete band;
        band = nullptr;
    }
    delete halftoner;
    halftoner = nullptr;
}
