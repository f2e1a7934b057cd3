/*
 * Turns screened raster pages into the printer's stream of job, page and band headers with
 * compressed planes. Lines arriving through sendRaster release finished bands to queueBand, worker
 * threads compress their planes, and completeBands sends them strictly in page order. kBandIndex
 * counts the bands completed and pendingSlots holds those in flight, so their sum is the next band
 * to queue. On duplex jobs a front side is held in wholePageBuffer until its back side has gone
 * out. Calls run startJob, then startPage, sendRaster for the lines and endPage for each page,
 * then endJob.
 */
#include "filter/GDIFilter.h"

#include "jbig/jbigcompress.h"
#include "util/CUPSDebug.h"
#include "util/Date.h"
#include "util/RasterBandBuffer.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

constexpr size_t kFlushPiece = 2048;
// A compressed band that does not fit its buffer gets a larger one, up to this many times
// the uncompressed band (plus slack for the headers and padding); beyond that it fails.
constexpr uint64_t kMaxExpansion = 4;
constexpr uint64_t kExpansionSlack = 64 * 1024;

const char kWholePageAllocFailure[] = "DEBUG: wholePageBuffer is  calloc fail!\n";

} // namespace

GDIFilter::GDIFilter()
{
    wakener.setCancelFlag(&gSigTerm);
}

GDIFilter::~GDIFilter()
{
    // The workers write into the compressed-band buffers, so they are settled and stopped before
    // those buffers are freed.
    dropPendingBands();
    workers.stop();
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
        // errno is saved at once, because the logging calls that follow may change it.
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
    // Standard output is unbuffered so that stdio holds nothing back while the stream is written
    // by other means.
    setvbuf(stdout, nullptr, _IONBF, 0);
    wakener.start();
    CPSDebugLog("GDIFilter startJob: exiting - result: %d", result);
    return result;
}

bool GDIFilter::startPage(unsigned page)
{
    CPSDebugLog("GDIFilter startPage: page %d", (int)page);
    collate = headerWord(cupsPageHeader.Collate) != 0;
    // Pages count from 0, so odd ones are back sides. With long-edge duplex they are both mirrored
    // and flipped, which turns them by 180 degrees.
    doMirror = flipped = duplex && duplexNoTumble && (page & 1);
    resetBands();
    bandsStopped = false;
    CPSDebugLog("cupsPageHeader.cupsHeight =%d", (int)cupsPageHeader.cupsHeight);
    CPSDebugLog("ditherBandHeight =%d", ditherBandHeight);

    // In the three named modes depth times height is 256 (1 x 256, 2 x 128, 4 x 64), so a full
    // band holds about the same number of bytes in each of them. No choice counts as Fast.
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
    // Rounded up, so that a short last band is counted: 7016 lines in bands of 128 make 55 bands,
    // the last of 104 lines.
    ditherBandCount = (int32_t)((height + (uint32_t)ditherBandHeight - 1) / (uint32_t)ditherBandHeight);
    CPSDebugLog("ditherBandCount----- %d", ditherBandCount);
    // The page header was checked against the stream's 16-bit fields, so these fit.
    planeLineBits = (int32_t)(((uint64_t)planeDepth * cupsPageHeader.cupsWidth + 127) / 128 * 128);
    planeBytesPerLine = planeLineBits / 8;
    bandBufferSize = (int32_t)((uint64_t)planeBytesPerLine * height);

    bool result = true;
    // Bands left from an earlier page still refer to the old buffers, so they are settled before
    // those are freed.
    dropPendingBands();
    releaseCompressedBands();
    // One set of buffers per band in flight; untouched pages of these cost no memory.
    const uint32_t capacity = (uint32_t)(bandBufferSize > 0 ? bandBufferSize : 1);
    // The other slots start at one band and grow like compressedBand would have to (see
    // compressJob), so they accept exactly the same bands without reserving whole pages.
    const uint64_t bandCapacity = (uint64_t)planeBytesPerLine * (uint64_t)ditherBandHeight + kExpansionSlack;
    // Starting at a band plus slack, but not above the page-sized capacity: 1248 bytes by 128
    // lines plus 65536 gives 225280 bytes.
    const uint32_t slotStart = bandCapacity < capacity ? (uint32_t)bandCapacity : capacity;
    // Failure here is not fatal: queueBand checks for null and then compresses the band's own
    // memory instead.
    zeroBand = static_cast<unsigned char*>(calloc((size_t)planeBytesPerLine * (size_t)ditherBandHeight, 1));
    for (int i = 0; i < 4 && result; ++i) {
        compressedCapacity[i] = capacity;
        compressedBand[i] = static_cast<unsigned char*>(calloc(capacity, 1));
        result = compressedBand[i] != nullptr;
        for (int slot = 0; slot < kBandSlots - 1 && result; ++slot) {
            slotCapacity[slot][i] = slotStart;
            slotBand[slot][i] = static_cast<unsigned char*>(calloc(slotStart, 1));
            result = slotBand[slot][i] != nullptr;
        }
    }
    // A buffer that already exists is kept, because when a back side starts it still holds the
    // front side waiting to be sent.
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

    // The job header takes its copies, collation and colour from the first page's raster header
    // and is not rebuilt for later pages.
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
        // The page header is only prepared here. completeBand sends or stores it together with the
        // page's first band.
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

    // Sent even if the page failed to start, so that a cancel command from endJob still follows a
    // job header. It is marked as sent whatever the write returned, so it is not repeated.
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
    // Bands whose planes the workers have finished go out now, in page order.
    if (!completeBands(false, true))
        return false;
    const uint32_t n = currentLine;
    if (n + 1 == cupsPageHeader.cupsHeight) {
        // Every line is screened by now: every band not yet sent.
        while (kBandIndex + (int32_t)pendingSlots.size() < ditherBandCount)
            if (!queueBand())
                return false;
        return completeBands(true, true);
    }
    // Flipped bands complete from the last to the first: they all go out at the page's end.
    return flipped || queueBandsWithin(screenedLines);
}

bool GDIFilter::queueBandsWithin(int64_t lines)
{
    for (;;) {
        const int64_t next = kBandIndex + (int64_t)pendingSlots.size();
        if (next >= ditherBandCount || (next + 1) * ditherBandHeight > lines)
            return true;
        if (!queueBand())
            return false;
    }
}

// Sends one more band synchronously, together with those queued before it.
bool GDIFilter::sendBand()
{
    return queueBand() && completeBands(true, true);
}

// Compresses one plane, doubling the output buffer after each attempt that returns no length. Each
// plane of each slot has its own buffer and capacity, so jobs running at the same time do not
// resize each other's memory.
void GDIFilter::compressJob(PlaneJob& job)
{
    for (;;) {
        job.length = bnd_Compress(job.band, job.bandBytes, *job.out, *job.capacity, job.bandBytes / (uint32_t)job.lines);
        if (job.length)
            return;
        // The entity did not fit: give it a larger buffer, within a bound.
        // Every slot accepts what compressedBand, a whole plane of the page, accepts.
        uint64_t limit = (uint64_t)job.bandBytes * kMaxExpansion + kExpansionSlack;
        // The higher bound wins: a band of 159744 bytes allows 704512 by the factor and slack, but
        // a page plane of 8755968 bytes raises the limit to that.
        if (limit < job.pageCapacity)
            limit = job.pageCapacity;
        if ((uint64_t)*job.capacity >= limit)
            break;
        uint64_t grown = (uint64_t)*job.capacity * 2;
        if (grown > limit)
            grown = limit;
        unsigned char* bigger = static_cast<unsigned char*>(realloc(*job.out, (size_t)grown));
        // When realloc fails the old buffer stays valid and is still owned through job.out, so it
        // is freed with the others.
        if (!bigger)
            break;
        *job.out = bigger;
        *job.capacity = (uint32_t)grown;
    }
    // The failure is only recorded here; completeBand reports it when the band's turn comes.
    job.compressed = false;
}

void GDIFilter::logCompressionFailure(const PlaneJob& job)
{
    CPSDebugAssert_("GDIFilter sendBand: band %d could not be compressed", (int)job.index);
    reportJobError("A band of page %u could not be compressed", pageCount + 1);
}

// Gives the next band a slot, describes its planes as jobs and hands them to the workers. The jobs
// live in the slot, which must not be reused until completeBands has waited for them.
bool GDIFilter::queueBand()
{
    // With the slots full, the oldest band alone is waited for and sent, which frees one slot and
    // keeps the others compressing.
    if (pendingSlots.size() >= (size_t)kBandSlots && !completeBands(true, false))
        return false;
    // Slots are taken in a ring and freed from the front, so the one after the newest is free
    // whenever fewer than kBandSlots are pending. An empty queue restarts at slot 0, which has the
    // page-sized buffers.
    const int slot = pendingSlots.empty() ? 0 : (pendingSlots.back() + 1) % kBandSlots;
    PendingBand& pending = slots[slot];
    const bool colour = bytesPerPixel == 4;
    // Compression order K, C, M, Y: band buffers 3, 0, 1, 2 on colour pages, 0 on gray ones.
    static const int32_t kColourBuffers[4] = {3, 0, 1, 2};
    static const int kColourPayloads[4] = {kPlaneK, kPlaneC, kPlaneM, kPlaneY};
    pending.jobCount = colour ? 4 : 1;
    const int32_t index = kBandIndex + (int32_t)pendingSlots.size();
    CWorkerTask* tasks[4];
    int taskCount = 0;
    for (int j = 0; j < pending.jobCount; ++j) {
        PlaneJob& job = pending.jobs[j];
        const int payload = colour ? kColourPayloads[j] : kPlaneK;
        const int32_t buffer = colour ? kColourBuffers[j] : 0;
        CRasterBandBuffer* planeBands = rasterBands[buffer];
        job.index = index;
        job.band = nullptr;
        job.bandBytes = 0;
        job.lines = 0;
        job.last = planeBands && index == planeBands->bandCount - 1;
        job.length = 0;
        job.compressed = true;
        job.out = slot == 0 ? &compressedBand[payload] : &slotBand[slot - 1][payload];
        job.capacity = slot == 0 ? &compressedCapacity[payload] : &slotCapacity[slot - 1][payload];
        job.pageCapacity = (uint32_t)(bandBufferSize > 0 ? bandBufferSize : 1);
        if (planeBands && (job.band = planeBands->band(index)) != nullptr) {
            job.lines = planeBands->bandHeightForIndex(index);
            job.bandBytes = (uint32_t)planeBytesPerLine * (uint32_t)job.lines;
            // A band that no line was written to holds zeros only: compressing it from the
            // zero block leaves its pages of the band buffer untouched.
            if (zeroBand && !bandWritten(buffer, index))
                job.band = zeroBand;
        }
        // A plane without band memory is not submitted; completeBand then leaves its length at 0.
        if (job.band)
            tasks[taskCount++] = &job;
    }
    workers.submit(tasks, taskCount);
    pendingSlots.push_back(slot);
    return true;
}

// Sends finished bands from the front of the queue. Without wait it stops at the first band that
// has an unfinished plane, even if later bands are ready, because the stream must stay in page
// order. Without all it stops after one band.
bool GDIFilter::completeBands(bool wait, bool all)
{
    while (!pendingSlots.empty()) {
        PendingBand& pending = slots[pendingSlots.front()];
        if (!wait)
            for (int j = 0; j < pending.jobCount; ++j)
                if (!pending.jobs[j].isDone())
                    return true;
        const bool result = completeBand(pending);
        // Planes left out by a cancellation may still be in the workers' hands.
        for (int j = 0; j < pending.jobCount; ++j)
            workers.wait(pending.jobs[j]);
        pendingSlots.pop_front();
        if (!result) {
            // Tells endPage to queue nothing more for this page. The failed band has already left
            // the queue, so the drop below concerns the later ones.
            bandsStopped = true;
            dropPendingBands();
            return false;
        }
        if (!all)
            break;
    }
    return true;
}

void GDIFilter::dropPendingBands()
{
    for (int slot : pendingSlots)
        for (int j = 0; j < slots[slot].jobCount; ++j)
            workers.settle(slots[slot].jobs[j]);
    pendingSlots.clear();
}

// Collects the planes of one band, builds its header and either stores the band with the held
// front side or writes it out. A cancel seen between planes leaves the remaining lengths at 0, and
// the result is then false.
bool GDIFilter::completeBand(PendingBand& pending)
{
    const bool colour = pending.jobCount == 4;
    uint32_t lengths[4] = {0, 0, 0, 0};
    const unsigned char* payloads[4] = {nullptr, nullptr, nullptr, nullptr};
    int32_t lines = 0;
    // Every plane of a band knows whether it is the page's last. The header says so even when
    // a cancel leaves the later planes out: the band still ends the page it is sent for.
    const bool last = pending.jobs[0].last;
    // The plane's counter advances even when the plane is missing or failed to compress, so the
    // counters keep step with the bands handled.
    auto take = [&](PlaneJob& job, int payload, int32_t& index) {
        workers.wait(job);
        ++index;
        if (!job.band)
            return true;
        lines = job.lines;
        if (!job.compressed) {
            logCompressionFailure(job);
            return false;
        }
        lengths[payload] = job.length;
        payloads[payload] = *job.out;
        return true;
    };
    bool compressed = take(pending.jobs[0], kPlaneK, kBandIndex);
    bool ok = !cancelled();
    if (colour && ok) {
        compressed = take(pending.jobs[1], kPlaneC, cBandIndex) && compressed;
        ok = !cancelled();
        if (ok) {
            compressed = take(pending.jobs[2], kPlaneM, mBandIndex) && compressed;
            ok = !cancelled();
        }
        if (ok)
            compressed = take(pending.jobs[3], kPlaneY, yBandIndex) && compressed;
    }

    BandHeaderValues values;
    // take has already advanced kBandIndex, so the page's first band is seen here as 1, not 0.
    values.first = kBandIndex == 1;
    values.last = last;
    values.kLength = lengths[kPlaneK];
    values.yLength = lengths[kPlaneY];
    values.mLength = lengths[kPlaneM];
    values.cLength = lengths[kPlaneC];
    values.planeLineBits = (unsigned)planeLineBits;
    values.bandLines = lines > 0 ? (unsigned)lines : 0;
    // Blankness can be told only at the last band, once the whole page has gone through the
    // accumulator.
    values.blankPage = last && blankAccumulator == 0;
    BANDCMDBUF bandCmdBuf;
    buildBandHeader(&bandCmdBuf, values);

    bool result = ok && compressed;
    // Even page counts are front sides. They are stored because the stream carries the back side
    // of a sheet first.
    const bool holdFrontSide = duplex && (pageCount % 2 == 0);
    if (holdFrontSide) {
        bool appended = true;
        if (values.first)
            appended = appendToWholePage(&pageCmdBuf, sizeof pageCmdBuf);
        appended = appended && appendToWholePage(&bandCmdBuf, sizeof bandCmdBuf);
        // Planes follow the header by payload number, whatever order they were compressed in. An
        // empty plane adds no bytes, and its length of 0 in the header says so.
        for (int slot = 0; slot < 4 && appended; ++slot)
            if (lengths[slot])
                appended = appendToWholePage(payloads[slot], lengths[slot]);
        result = result && appended;
    } else {
        bool written = true;
        if (values.first)
            written = sendData(&pageCmdBuf, sizeof pageCmdBuf);
        // sendData stands before the && so that the remaining pieces are still attempted after an
        // earlier write failed.
        written = sendData(&bandCmdBuf, sizeof bandCmdBuf) && written;
        for (int slot = 0; slot < 4; ++slot)
            if (lengths[slot])
                written = sendData(payloads[slot], lengths[slot]) && written;
        result = result && written;
        // The back side's last band is out, so the stored front side can follow it.
        if (result && duplex && (pageCount % 2 == 1) && wholePageBuffer && kBandIndex == ditherBandCount)
            result = flushWholePage();
    }

    // True only after a page's last band succeeded. endPage uses it to report the page and endJob
    // to decide whether the job has to be cancelled.
    jobCompleteStatus = kBandIndex == ditherBandCount ? result : false;
    CPSDebugLog("kBandIndex = %d, jobCompleteStatus = %d", kBandIndex, jobCompleteStatus);
    return result;
}

bool GDIFilter::endPage(unsigned page)
{
    // A page stopped early by its data still sends every band that a line after it was
    // received for, as if each had gone out when that line came: the lines received are
    // screened first. The workers must be done before the band buffers go.
    if (!bandsStopped && !flipped && !cancelled() && finishScreening())
        queueBandsWithin((int64_t)screenedLines - 1);
    completeBands(true, true);
    bool result = PlanarFilter::endPage(page);
    // CUPS counts pages from this message, so a page that did not go out whole is left out, and a
    // copy count of 0 is reported as 1.
    if (jobCompleteStatus && !jobFailed())
        fprintf(stderr, "PAGE: %u %u\n", page + 1, cupsPageHeader.NumCopies ? cupsPageHeader.NumCopies : 1);
    releaseCompressedBands();
    bandBufferSize = 0;
    return result;
}

// Pointers and capacities are reset as well, so that calling this again, as startPage does after
// endPage, frees nothing twice.
void GDIFilter::releaseCompressedBands()
{
    free(zeroBand);
    zeroBand = nullptr;
    for (int i = 0; i < 4; ++i) {
        free(compressedBand[i]);
        compressedBand[i] = nullptr;
        compressedCapacity[i] = 0;
        for (int slot = 0; slot < kBandSlots - 1; ++slot) {
            free(slotBand[slot][i]);
            slotBand[slot][i] = nullptr;
            slotCapacity[slot][i] = 0;
        }
    }
}

bool GDIFilter::appendToWholePage(const void* data, size_t length)
{
    size_t needed = (size_t)wholePageLength + length;
    // The stored length is a signed 32-bit value, so a front side that would exceed it is refused.
    if (!wholePageBuffer || needed > (size_t)INT32_MAX)
        return false;
    if (needed > wholePageCapacity) {
        // Doubling keeps the number of copies low; a piece larger than the doubled size gets
        // exactly what it needs.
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

// Sends the stored front side and frees it on every path, so the next front side starts with a new
// buffer. False if a write failed or the job was cancelled.
bool GDIFilter::flushWholePage()
{
    if (cancelled()) {
        releaseWholePage();
        return false;
    }
    // A side of 5000 bytes goes out as pieces of 2048, 2048 and 904.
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

// True only when a blank page was actually printed. An odd page count means that the last sheet
// has a front side without a back, and the media type of the last page header decides whether that
// matters.
bool GDIFilter::insertBlankPage(unsigned pages)
{
    PlanarFilter::insertBlankPage(pages);
    if (duplex && (pages & 1) && !jobFailed() && mediaNeedsBlankBackSide(pageCmdBuf.mediaType)) {
        // Set before blankPage runs, because startPage copies the flag into the page header.
        insertBlankPageFlag = true;
        CPSDebugLog("GDIFilter insertBlankPage:insertBlankPageFlag=%d", 1);
        return blankPage();
    }
    insertBlankPageFlag = false;
    CPSDebugLog("GDIFilter insertBlankPage:insertBlankPageFlag=%d", 0);
    return false;
}

// Prints an empty page along the same path as a real one, so the band, duplex and page accounting
// stay in step.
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
            // The member itself is the loop counter, since sendRaster reads currentLine to know
            // where it is on the page.
            for (currentLine = 0; currentLine < cupsPageHeader.cupsHeight; ++currentLine) {
                if (cancelled() || !sendRaster()) {
                    linesOk = false;
                    break;
                }
            }
            // endPage runs even after an early stop, to finish the workers' bands and free the
            // page's buffers.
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
        // The stored data begins with its page header, so the header offset is also the offset in
        // the buffer. The code has to be changed before the flush.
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
    // A failed or cancelled job ends with the cancel command, even when its last page went
    // out whole (a later page was refused, or the cancel came between pages).
    if (!jobCompleteStatus || jobFailed() || cancelled())
        result = cancelJob();
    // A cancelled job gets the trailer too, provided that its cancel command could be written.
    if (result) {
        CPSDebugLog("GDIFilter endJob: sending JIDG");
        result = sendData(kJobTrailer, kJobTrailerSize);
    }
    releaseWholePage();
    dropPendingBands();
    workers.stop();
    // The wakener stops last, because everything sent above goes through it.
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
