#include "filter/GDIFilter.h"

#include "jbig/jbigcompress.h"
#include "util/CUPSDebug.h"
#include "util/Date.h"
#include "util/RasterBandBuffer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kFlushPiece = 2048;
// A compressed band that does not fit its buffer gets a larger one, up to this many times
// the uncompressed band (plus slack for the headers and padding); beyond that it fails.
constexpr uint64_t kMaxExpansion = 4;
constexpr uint64_t kExpansionSlack = 64 * 1024;

const char kWholePageAllocFailure[] = "DEBUG: wholePageBuffer is  calloc fail!\n";

} // namespace

GDIFilter::GDIFilter() = default;

GDIFilter::~GDIFilter()
{
    releaseCompressedBands();
    releaseWholePage();
}

void GDIFilter::resetBands()
{
    jobCompleteStatus = false;
    cBandIndex = mBandIndex = yBandIndex = kBandIndex = 0;
}

void GDIFilter::setPageOption(PAGECMDBUF* buf)
{
    setPageOptionCodes(buf, cupsPageHeader.MediaClass, cupsPageHeader.MediaType, stringForOption("InputSlot"));
}

bool GDIFilter::sendData(const void* data, unsigned length)
{
    bool ok = wakener.write(data, length);
    if (!ok) {
        int err = errno;
        CPSDebugAssert_("GDIFilter sendData: failed to write data: %s", strerror(err));
        reportJobError("Cannot send data to the printer: %s", strerror(err));
    }
    wakener.setCheckpoint();
    return ok;
}

bool GDIFilter::startJob()
{
    bool result = PlanarFilter::startJob();
    jobHeaderSent = false;
    setvbuf(stdout, nullptr, _IONBF, 0);
    wakener.start();
    CPSDebugLog("GDIFilter startJob: exiting - result: %d", result);
    return result;
}

bool GDIFilter::startPage(unsigned page)
{
    CPSDebugLog("GDIFilter startPage: page %d", (int)page);
    collate = cupsPageHeader.Collate != 0;
    doMirror = flipped = duplex && duplexNoTumble && (page & 1);
    resetBands();
    CPSDebugLog("cupsPageHeader.cupsHeight =%d", (int)cupsPageHeader.cupsHeight);
    CPSDebugLog("ditherBandHeight =%d", ditherBandHeight);

    const char* gradiation = stringForOption("Gradiation");
    if (!gradiation || !*gradiation || strCmp(gradiation, "Fast") == 0) {
        planeDepth = 1;
        ditherBandHeight = 256;
    } else if (strCmp(gradiation, "Standard") == 0) {
        planeDepth = 2;
        ditherBandHeight = 128;
    } else if (strCmp(gradiation, "Fine") == 0) {
        planeDepth = 4;
        ditherBandHeight = 64;
    } else {
        planeDepth = 1;
    }

    const uint32_t height = cupsPageHeader.cupsHeight;
    ditherBandCount = (int32_t)((height + (uint32_t)ditherBandHeight - 1) / (uint32_t)ditherBandHeight);
    CPSDebugLog("ditherBandCount----- %d", ditherBandCount);
    // The page header was checked against the stream's 16-bit fields, so these fit.
    planeLineBits = (int32_t)(((uint64_t)planeDepth * cupsPageHeader.cupsWidth + 127) / 128 * 128);
    planeBytesPerLine = planeLineBits / 8;
    bandBufferSize = (int32_t)((uint64_t)planeBytesPerLine * height);

    bool result = true;
    releaseCompressedBands();
    for (int i = 0; i < 4 && result; ++i) {
        compressedCapacity[i] = (uint32_t)(bandBufferSize > 0 ? bandBufferSize : 1);
        compressedBand[i] = static_cast<unsigned char*>(calloc(compressedCapacity[i], 1));
        result = compressedBand[i] != nullptr;
    }
    if (result && duplex && !wholePageBuffer) {
        size_t size = ((size_t)cupsPageHeader.cupsBytesPerLine / 8 * 1024 + 96) * (size_t)ditherBandCount;
        wholePageBuffer = static_cast<unsigned char*>(calloc(size ? size : 1, 1));
        wholePageCapacity = size;
        wholePageLength = 0;
        if (!wholePageBuffer) {
            wholePageCapacity = 0;
            fputs(kWholePageAllocFailure, stderr);
            result = false;
        }
    }
    if (!result) {
        reportJobError("Out of memory for page %u", page + 1);
        CPSDebugLog("ditherBandCount %d", ditherBandCount);
        CPSDebugLog("GDIFilter startPage: exiting - result: %d", 0);
        return false;
    }

    if (!jobHeaderSent) {
        JobHeaderValues job;
        job.numCopies = cupsPageHeader.NumCopies;
        job.tonerSave = doTonerSave;
        job.duplex = duplex;
        job.collate = collate;
        job.timeStamp = date();
        job.colour = cupsPageHeader.cupsBitsPerPixel / cupsPageHeader.cupsBitsPerColor > 1;
        job.planeDepth = (unsigned)planeDepth;
        job.title = jobName;
        buildJobHeader(&jobCmdBuf, job);
    }

    result = PlanarFilter::startPage(page);
    if (result) {
        memset(&pageCmdBuf, 0, sizeof pageCmdBuf);
        setPageOption(&pageCmdBuf);
        PageHeaderValues values;
        values.duplex = duplex;
        values.pageIndex = page;
        values.insertBlankPage = insertBlankPageFlag;
        values.planeLineBits = (unsigned)planeLineBits;
        values.pageLines = height;
        values.planeCount = bytesPerPixel;
        values.bandCount = (unsigned)ditherBandCount;
        values.pageWidthPoints = cupsPageHeader.PageSize[0];
        values.pageHeightPoints = cupsPageHeader.PageSize[1];
        fillPageHeader(&pageCmdBuf, values);
        fprintf(stderr, "INFO: Printing page %u\n", page + 1);
    }

    if (!jobHeaderSent) {
        bool written = sendData(&jobCmdBuf, sizeof jobCmdBuf);
        jobHeaderSent = true;
        result = result && written;
    }
    CPSDebugLog("ditherBandCount %d", ditherBandCount);
    CPSDebugLog("GDIFilter startPage: exiting - result: %d", result);
    return result;
}

bool GDIFilter::sendRaster()
{
    if (!PlanarFilter::sendRaster())
        return false;
    const uint32_t n = currentLine;
    if (n + 1 == cupsPageHeader.cupsHeight) {
        const int32_t& lastIndex = bytesPerPixel == 4 ? yBandIndex : kBandIndex;
        bool result = true;
        while (lastIndex < ditherBandCount) {
            result = sendBand();
            if (!result)
                break;
        }
        return result;
    }
    if (n > 0 && n % (uint32_t)ditherBandHeight == 0 && !flipped)
        return sendBand();
    return true;
}

bool GDIFilter::compressPlane(int32_t buffer, int32_t& index, int slot, uint32_t& length, int32_t& lines, bool* last)
{
    CRasterBandBuffer* planeBands = rasterBands[buffer];
    const int32_t k = index++;
    length = 0;
    if (!planeBands)
        return true;
    if (last)
        *last = k == planeBands->bandCount - 1;
    const uint8_t* band = planeBands->band(k);
    if (!band)
        return true;
    lines = planeBands->bandHeightForIndex(k);
    const uint32_t bandBytes = (uint32_t)planeBytesPerLine * (uint32_t)lines;
    for (;;) {
        length = bnd_Compress(band, bandBytes, compressedBand[slot], compressedCapacity[slot],
                              (uint32_t)planeBytesPerLine);
        if (length)
            return true;
        // The entity did not fit: give it a larger buffer, within a bound.
        const uint64_t limit = (uint64_t)bandBytes * kMaxExpansion + kExpansionSlack;
        if ((uint64_t)compressedCapacity[slot] >= limit)
            break;
        uint64_t grown = (uint64_t)compressedCapacity[slot] * 2;
        if (grown > limit)
            grown = limit;
        unsigned char* bigger = static_cast<unsigned char*>(realloc(compressedBand[slot], (size_t)grown));
        if (!bigger)
            break;
        compressedBand[slot] = bigger;
        compressedCapacity[slot] = (uint32_t)grown;
    }
    CPSDebugAssert_("GDIFilter sendBand: band %d could not be compressed", (int)k);
    reportJobError("A band of page %u could not be compressed", pageCount + 1);
    return false;
}

bool GDIFilter::sendBand()
{
    const bool colour = bytesPerPixel == 4;
    uint32_t lengths[4] = {0, 0, 0, 0};
    int32_t lines = 0;
    // The last band is recognised on the plane compressed last: K on gray pages, Y on colour.
    bool last = false;
    bool compressed = compressPlane(colour ? 3 : 0, kBandIndex, kPlaneK, lengths[kPlaneK], lines,
                                    colour ? nullptr : &last);
    bool ok = !cancelled();
    if (colour && ok) {
        compressed = compressPlane(0, cBandIndex, kPlaneC, lengths[kPlaneC], lines, nullptr) && compressed;
        ok = !cancelled();
        if (ok) {
            compressed = compressPlane(1, mBandIndex, kPlaneM, lengths[kPlaneM], lines, nullptr) && compressed;
            ok = !cancelled();
        }
        if (ok)
            compressed = compressPlane(2, yBandIndex, kPlaneY, lengths[kPlaneY], lines, &last) && compressed;
    }

    BandHeaderValues values;
    values.first = kBandIndex == 1;
    values.last = last;
    values.kLength = lengths[kPlaneK];
    values.yLength = lengths[kPlaneY];
    values.mLength = lengths[kPlaneM];
    values.cLength = lengths[kPlaneC];
    values.planeLineBits = (unsigned)planeLineBits;
    values.bandLines = lines > 0 ? (unsigned)lines : 0;
    values.blankPage = last && blankAccumulator == 0;
    BANDCMDBUF bandCmdBuf;
    buildBandHeader(&bandCmdBuf, values);

    bool result = ok && compressed;
    const bool holdFrontSide = duplex && (pageCount % 2 == 0);
    if (holdFrontSide) {
        bool appended = true;
        if (values.first)
            appended = appendToWholePage(&pageCmdBuf, sizeof pageCmdBuf);
        appended = appended && appendToWholePage(&bandCmdBuf, sizeof bandCmdBuf);
        for (int slot = 0; slot < 4 && appended; ++slot)
            if (lengths[slot])
                appended = appendToWholePage(compressedBand[slot], lengths[slot]);
        result = result && appended;
    } else {
        bool written = true;
        if (values.first)
            written = sendData(&pageCmdBuf, sizeof pageCmdBuf);
        written = sendData(&bandCmdBuf, sizeof bandCmdBuf) && written;
        for (int slot = 0; slot < 4; ++slot)
            if (lengths[slot])
                written = sendData(compressedBand[slot], lengths[slot]) && written;
        result = result && written;
        if (result && duplex && (pageCount % 2 == 1) && wholePageBuffer && kBandIndex == ditherBandCount)
            result = flushWholePage();
    }

    jobCompleteStatus = kBandIndex == ditherBandCount ? result : false;
    CPSDebugLog("kBandIndex = %d, jobCompleteStatus = %d", kBandIndex, jobCompleteStatus);
    return result;
}

bool GDIFilter::endPage(unsigned page)
{
    bool result = PlanarFilter::endPage(page);
    if (jobCompleteStatus)
        fprintf(stderr, "PAGE: %u %u\n", page + 1, cupsPageHeader.NumCopies ? cupsPageHeader.NumCopies : 1);
    releaseCompressedBands();
    bandBufferSize = 0;
    return result;
}

void GDIFilter::releaseCompressedBands()
{
    for (int i = 0; i < 4; ++i) {
        free(compressedBand[i]);
        compressedBand[i] = nullptr;
        compressedCapacity[i] = 0;
    }
}

bool GDIFilter::appendToWholePage(const void* data, size_t length)
{
    size_t needed = (size_t)wholePageLength + length;
    if (!wholePageBuffer || needed > (size_t)INT32_MAX)
        return false;
    if (needed > wholePageCapacity) {
        size_t grown = wholePageCapacity * 2 > needed ? wholePageCapacity * 2 : needed;
        if (grown > (size_t)INT32_MAX)
            grown = (size_t)INT32_MAX;
        unsigned char* bigger = static_cast<unsigned char*>(realloc(wholePageBuffer, grown));
        if (!bigger) {
            reportJobError("Out of memory for the front side of a duplex sheet");
            return false;
        }
        wholePageBuffer = bigger;
        wholePageCapacity = grown;
    }
    memcpy(wholePageBuffer + wholePageLength, data, length);
    wholePageLength = (int32_t)needed;
    return true;
}

void GDIFilter::releaseWholePage()
{
    free(wholePageBuffer);
    wholePageBuffer = nullptr;
    wholePageCapacity = 0;
    wholePageLength = 0;
}

bool GDIFilter::flushWholePage()
{
    if (cancelled()) {
        releaseWholePage();
        return false;
    }
    for (size_t offset = 0; offset < (size_t)wholePageLength; offset += kFlushPiece) {
        size_t piece = (size_t)wholePageLength - offset;
        if (piece > kFlushPiece)
            piece = kFlushPiece;
        if (!sendData(wholePageBuffer + offset, (unsigned)piece)) {
            releaseWholePage();
            return false;
        }
    }
    releaseWholePage();
    return !cancelled();
}

bool GDIFilter::insertBlankPage(unsigned pages)
{
    PlanarFilter::insertBlankPage(pages);
    if (duplex && (pages & 1) && mediaNeedsBlankBackSide(pageCmdBuf.mediaType)) {
        insertBlankPageFlag = true;
        CPSDebugLog("GDIFilter insertBlankPage:insertBlankPageFlag=%d", 1);
        return blankPage();
    }
    insertBlankPageFlag = false;
    CPSDebugLog("GDIFilter insertBlankPage:insertBlankPageFlag=%d", 0);
    return false;
}

bool GDIFilter::blankPage()
{
    bool result = false;
    if (!allocRasterBuffer()) {
        CPSDebugAssert_("GDIFilter blankPage: allocRasterBuffer failed");
    } else {
        const unsigned index = pageCount;
        if (!startPage(index)) {
            CPSDebugLog("GDIFilter blankPage: startPage failed");
        } else {
            memset(rasterBuffer, 0, rasterByteCount);
            bool linesOk = true;
            for (currentLine = 0; currentLine < cupsPageHeader.cupsHeight; ++currentLine) {
                if (cancelled() || !sendRaster()) {
                    linesOk = false;
                    break;
                }
            }
            bool ended = endPage(index);
            result = linesOk && ended;
        }
    }
    deallocRasterBuffer();
    CPSDebugLog("GDIFilter blankPage: complete");
    return result;
}

bool GDIFilter::endJob()
{
    bool result;
    if (wholePageBuffer && duplex && wholePageLength != 0) {
        // The job ends on a front side: it goes out alone, as a single-sided sheet.
        CPSDebugLog("send duplex last odd page!");
        wholePageBuffer[kPageSideCodeOffset] = kSideCodeSingle;
        result = flushWholePage();
        CPSDebugLog("GDIFilter endJob:");
    } else {
        CPSDebugLog("GDIFilter endJob:");
        result = true;
    }
    if (result) {
        result = PlanarFilter::endJob();
        if (!result)
            CPSDebugAssert_("GDIFilter endJob: super failed");
    }
    if (!jobCompleteStatus)
        result = cancelJob();
    if (result) {
        CPSDebugLog("GDIFilter endJob: sending JIDG");
        result = sendData(kJobTrailer, kJobTrailerSize);
    }
    releaseWholePage();
    wakener.stop();
    return result;
}

bool GDIFilter::cancelJob()
{
    if (!PlanarFilter::cancelJob()) {
        CPSDebugAssert_("GDIFilter cancelJob: super failed");
        return false;
    }
    return sendData(kCancelCommand, kCancelCommandSize);
}
