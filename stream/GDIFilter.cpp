#include "stream/GDIFilter.h"

#include "jbig/BandCompress.h"
#include "util/Date.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// A compressed band that does not fit its buffer gets a larger one, up to this many times
// the uncompressed band (plus slack for the headers and padding); beyond that it fails.
constexpr uint64_t kMaxExpansion = 4;
constexpr uint64_t kExpansionSlack = 64 * 1024;

} // namespace

GDIFilter::GDIFilter(BandSource& bands, WorkerPool& workers, OutputSink& output, const CancelToken& cancel, JobLog& log)
    : bands(bands), workers(workers), cancel(cancel), log(log), wakener(output, cancel)
{
}

GDIFilter::~GDIFilter()
{
    dropPendingBands();
    releaseCompressedBands();
    releaseFrontSide();
}

bool GDIFilter::send(const void* data, size_t length)
{
    bool ok = wakener.write(data, length);
    if (!ok) {
        int err = errno;
        log.error(FaultText("GDIFilter sendData: failed to write data: %s", strerror(err)),
                  "Cannot send data to the printer: %s", strerror(err));
    }
    wakener.setCheckpoint();
    return ok;
}

void GDIFilter::startJob(const JobSettings& jobSettings)
{
    settings = jobSettings;
    jobHeaderSent = false;
    wakener.start();
}

bool GDIFilter::startPage(const PageSetup& page, unsigned index, bool blankBackSide, bool screening)
{
    log.log("GDIFilter startPage: page %d", (int)index);
    pageIndex = index;
    planeCount = page.channels();
    jobCompleteStatus = false;
    bandsTaken = 0;
    bandsStopped = false;
    pageBlank = false;
    const bool duplex = settings.duplex != Duplex::None;
    bandCount = bands.bandCount();
    constexpr double kPointMm = 25.4 / 72.0, kDotMm = 25.4 / kPrinterDpi;
    pageToner.startPage(bands.depth(), kDotMm * kDotMm, page.widthPoints * kPointMm * page.heightPoints * kPointMm);
    if (firstPageView && index == 0)
        firstPageView->startPage(bands.depth(), bands.planeLineBytes(), planeCount, page.width, page.height);
    log.log("ditherBandCount----- %d", bandCount);

    bool result = true;
    dropPendingBands();
    releaseCompressedBands();
    // Every slot starts at one band and grows when a band compresses badly (compressJob).
    const uint64_t bandBytes = (uint64_t)bands.planeLineBytes() * (uint64_t)bands.bandLines();
    const uint32_t slotStart = (uint32_t)(bandBytes + kExpansionSlack);
    zeroBand = static_cast<unsigned char*>(calloc(bandBytes ? bandBytes : 1, 1));
    for (int slot = 0; slot < kBandSlots && result; ++slot)
        for (int i = 0; i < 4 && result; ++i) {
            slotCapacity[slot][i] = slotStart;
            slotBand[slot][i] = static_cast<unsigned char*>(malloc(slotStart));
            result = slotBand[slot][i] != nullptr;
        }
    if (!result) {
        log.error("Out of memory for page %u", index + 1);
        return false;
    }

    if (!jobHeaderSent) {
        JobHeaderValues job;
        job.numCopies = settings.copies;
        job.tonerSave = settings.savesToner();
        job.duplex = duplex;
        job.collate = settings.collate;
        job.timeStamp = date();
        job.colour = page.channels() > 1;
        job.planeDepth = (unsigned)bands.depth();
        job.title = settings.title.c_str();
        buildJobHeader(&jobCmdBuf, job);
    }

    result = screening;
    if (result) {
        memset(&pageCmdBuf, 0, sizeof pageCmdBuf);
        pageCmdBuf.paperSize = page.paperSize;
        pageCmdBuf.inputSlot = settings.inputSlot;
        pageCmdBuf.mediaType = page.mediaType;
        PageHeaderValues values;
        values.duplex = duplex;
        values.pageIndex = index;
        values.insertBlankPage = blankBackSide;
        values.planeLineBits = (unsigned)bands.planeLineBytes() * 8;
        values.pageLines = page.height;
        values.planeCount = page.channels();
        values.bandCount = (unsigned)bandCount;
        values.pageWidthPoints = page.widthPoints;
        values.pageHeightPoints = page.heightPoints;
        fillPageHeader(&pageCmdBuf, values);
        log.info("Printing page %u", index + 1);
    }

    if (!jobHeaderSent) {
        bool written = send(&jobCmdBuf, sizeof jobCmdBuf);
        jobHeaderSent = true;
        result = result && written;
    }
    log.log("GDIFilter startPage: exiting - result: %d", result);
    return result;
}

bool GDIFilter::sendBands(bool blank)
{
    pageBlank = blank;
    // Bands whose planes the workers have finished go out now, in page order.
    if (!completeBands(false, true))
        return false;
    const int32_t complete = bands.completeBands();
    if (!queueBandsBefore(complete))
        return false;
    // Once every line is screened, every band is sent before the page goes on.
    return complete < bandCount || completeBands(true, true);
}

bool GDIFilter::sendScreenedBands(bool blank)
{
    pageBlank = blank;
    if (bandsStopped)
        return false;
    return queueBandsBefore(bands.completeBands()) && completeBands(true, true);
}

bool GDIFilter::queueBandsBefore(int32_t end)
{
    while (bandsTaken + (int32_t)pendingSlots.size() < std::min(end, bandCount))
        if (!queueBand())
            return false;
    return true;
}

void GDIFilter::compressJob(PlaneJob& job)
{
    if (job.toner)
        job.toner->addBand(job.tonerOf, job.band, job.bandBytes);
    for (;;) {
        job.length =
            bnd_Compress(job.band, job.bandBytes, *job.out, *job.capacity, job.bandBytes / (uint32_t)job.lines);
        if (job.length)
            return;
        // The entity did not fit: give it a larger buffer, within a bound.
        const uint64_t limit = (uint64_t)job.bandBytes * kMaxExpansion + kExpansionSlack;
        if ((uint64_t)*job.capacity >= limit)
            break;
        uint64_t grown = (uint64_t)*job.capacity * 2;
        if (grown > limit)
            grown = limit;
        unsigned char* bigger = static_cast<unsigned char*>(realloc(*job.out, (size_t)grown));
        if (!bigger)
            break;
        *job.out = bigger;
        *job.capacity = (uint32_t)grown;
    }
    job.compressed = false;
}

bool GDIFilter::queueBand()
{
    if (pendingSlots.size() >= (size_t)kBandSlots && !completeBands(true, false))
        return false;
    const int slot = pendingSlots.empty() ? 0 : (pendingSlots.back() + 1) % kBandSlots;
    PendingBand& pending = slots[slot];
    const bool colour = planeCount == 4;
    // Compression order K, C, M, Y: planes 3, 0, 1, 2 on colour pages, 0 on gray ones.
    static const int kColourPlanes[4] = {3, 0, 1, 2};
    static const int kColourPayloads[4] = {kPayloadK, kPayloadC, kPayloadM, kPayloadY};
    static const Toner kColourToners[4] = {kBlackToner, kCyanToner, kMagentaToner, kYellowToner};
    pending.jobCount = colour ? 4 : 1;
    const int32_t index = bandsTaken + (int32_t)pendingSlots.size();
    const PlaneBand band = bands.band(index);
    WorkerTask* tasks[4];
    int taskCount = 0;
    for (int j = 0; j < pending.jobCount; ++j) {
        PlaneJob& job = pending.jobs[j];
        const int payload = colour ? kColourPayloads[j] : kPayloadK;
        const int plane = colour ? kColourPlanes[j] : 0;
        job.index = index;
        job.band = band.bytes[plane];
        job.bandBytes = 0;
        job.lines = 0;
        job.last = index == bandCount - 1;
        job.length = 0;
        job.compressed = true;
        job.out = &slotBand[slot][payload];
        job.capacity = &slotCapacity[slot][payload];
        job.toner = nullptr;
        job.tonerOf = colour ? kColourToners[j] : kBlackToner;
        if (job.band) {
            job.lines = band.lines;
            job.bandBytes = (uint32_t)bands.planeLineBytes() * (uint32_t)job.lines;
            // A band that no line was written to holds zeros only: compressing it from the
            // zero block leaves its pages of the band buffer untouched.
            if (zeroBand && band.blank[plane])
                job.band = zeroBand;
            else
                job.toner = &pageToner;
        }
        if (job.band)
            tasks[taskCount++] = &job;
    }
    workers.submit(tasks, taskCount);
    pendingSlots.push_back(slot);
    return true;
}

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

bool GDIFilter::completeBand(PendingBand& pending)
{
    const bool colour = pending.jobCount == 4;
    uint32_t lengths[4] = {0, 0, 0, 0};
    const unsigned char* payloads[4] = {nullptr, nullptr, nullptr, nullptr};
    int32_t lines = 0;
    // Every plane of a band knows whether it is the page's last. The header says so even when
    // a cancel leaves the later planes out: the band still ends the page it is sent for.
    const bool last = pending.jobs[0].last;
    auto take = [&](PlaneJob& job, int payload) {
        workers.wait(job);
        if (!job.band)
            return true;
        lines = job.lines;
        if (!job.compressed) {
            log.error(FaultText("GDIFilter sendBand: band %d could not be compressed", (int)job.index),
                      "A band of page %u could not be compressed", pageIndex + 1);
            return false;
        }
        lengths[payload] = job.length;
        payloads[payload] = *job.out;
        return true;
    };
    ++bandsTaken;
    bool compressed = take(pending.jobs[0], kPayloadK);
    // A cancel leaves the band's later planes out.
    static const int kLaterPayloads[3] = {kPayloadC, kPayloadM, kPayloadY};
    bool ok = !cancel.cancelled();
    for (int j = 1; colour && ok && j < 4; ++j) {
        compressed = take(pending.jobs[j], kLaterPayloads[j - 1]) && compressed;
        ok = j == 3 || !cancel.cancelled();
    }

    BandHeaderValues values;
    values.first = bandsTaken == 1;
    values.last = last;
    values.kLength = lengths[kPayloadK];
    values.yLength = lengths[kPayloadY];
    values.mLength = lengths[kPayloadM];
    values.cLength = lengths[kPayloadC];
    values.planeLineBits = (unsigned)bands.planeLineBytes() * 8;
    values.bandLines = lines > 0 ? (unsigned)lines : 0;
    values.blankPage = last && pageBlank;
    BANDCMDBUF bandCmdBuf;
    buildBandHeader(&bandCmdBuf, values);

    bool result = ok && compressed;
    const bool duplex = settings.duplex != Duplex::None;
    if (duplex && pageIndex % 2 == 0) {
        bool held = true;
        if (values.first)
            held = holdFrontSide(&pageCmdBuf, sizeof pageCmdBuf);
        held = held && holdFrontSide(&bandCmdBuf, sizeof bandCmdBuf);
        for (int slot = 0; slot < 4 && held; ++slot)
            if (lengths[slot])
                held = holdFrontSide(payloads[slot], lengths[slot]);
        result = result && held;
        if (result && bandsTaken == bandCount) {
            frontSideComplete = true;
            frontSidePage = pageIndex;
            frontSideToner = pageToner.page();
        }
    } else {
        bool written = true;
        if (values.first)
            written = send(&pageCmdBuf, sizeof pageCmdBuf);
        written = send(&bandCmdBuf, sizeof bandCmdBuf) && written;
        for (int slot = 0; slot < 4; ++slot)
            if (lengths[slot])
                written = send(payloads[slot], lengths[slot]) && written;
        result = result && written;
        if (result && bandsTaken == bandCount) {
            reportPrinted(pageIndex, pageToner.page());
            if (duplex && !frontSide.empty())
                result = sendFrontSide();
        }
    }
    // The band has gone to the printer (or into the held front side): its planes are done.
    if (result) {
        if (firstPageView && pageIndex == 0)
            firstPageView->band(bands.band(pending.jobs[0].index));
        bands.release(pending.jobs[0].index);
    }

    jobCompleteStatus = bandsTaken == bandCount ? result : false;
    log.log("kBandIndex = %d, jobCompleteStatus = %d", bandsTaken, jobCompleteStatus);
    return result;
}

void GDIFilter::endPage(int32_t bandsOwed)
{
    if (!bandsStopped)
        queueBandsBefore(bandsOwed);
    // The workers are done before the band source's page ends.
    completeBands(true, true);
    releaseCompressedBands();
}

void GDIFilter::releaseCompressedBands()
{
    free(zeroBand);
    zeroBand = nullptr;
    for (int slot = 0; slot < kBandSlots; ++slot)
        for (int i = 0; i < 4; ++i) {
            free(slotBand[slot][i]);
            slotBand[slot][i] = nullptr;
            slotCapacity[slot][i] = 0;
        }
}

bool GDIFilter::holdFrontSide(const void* data, size_t length)
{
    if (frontSide.append(data, length))
        return true;
    log.error("No room to hold the front side of a duplex sheet");
    return false;
}

void GDIFilter::releaseFrontSide()
{
    frontSideComplete = false;
    frontSide.clear();
}

bool GDIFilter::sendFrontSide()
{
    if (cancel.cancelled()) {
        releaseFrontSide();
        return false;
    }
    if (!frontSide.replay([this](const unsigned char* piece, size_t bytes) { return send(piece, bytes); })) {
        releaseFrontSide();
        return false;
    }
    if (frontSideComplete)
        reportPrinted(frontSidePage, frontSideToner);
    releaseFrontSide();
    return !cancel.cancelled();
}

void GDIFilter::reportPrinted(unsigned index, const TonerUse& toner)
{
    if (log.failed())
        return;
    const unsigned copies = settings.copies ? settings.copies : 1;
    jobToner.add(toner, copies);
    log.pagePrinted(index + 1, copies, toner);
}

bool GDIFilter::wantsBlankBackSide(unsigned pages) const
{
    return settings.duplex != Duplex::None && (pages & 1) && !log.failed() &&
           mediaNeedsBlankBackSide(pageCmdBuf.mediaType);
}

bool GDIFilter::endJob(bool jobGood)
{
    // Whether the job went through is decided once, before its end is written: a cancel that
    // comes later changes neither the stream nor the answer. A failed or cancelled job ends
    // with the cancel command, even when its last page went out whole (a later page was
    // refused, or the cancel came between pages); so does a job without pages.
    bool whole = jobGood && !log.failed() && !cancel.cancelled();
    if (settings.duplex != Duplex::None && !frontSide.empty()) {
        // The job ends on a front side: it goes out alone, as a single-sided sheet.
        log.log("send duplex last odd page!");
        frontSide.patch(kPageSideCodeOffset, kSideCodeSingle);
        whole = sendFrontSide() && whole;
    }
    bool written = (whole && jobCompleteStatus) || send(kCancelCommand, kCancelCommandSize);
    if (written) {
        log.log("GDIFilter endJob: sending JIDG");
        written = send(kJobTrailer, kJobTrailerSize);
    }
    releaseFrontSide();
    dropPendingBands();
    wakener.stop();
    return whole && written;
}
