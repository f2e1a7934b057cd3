#include "planar/PlanarFilter.h"

#include "halftone/Halftoner.h"
#include "planar/RasterBandBuffer.h"
#include "util/JobContext.h"
#include "util/MappedFile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

PlanarFilter::PlanarFilter(WorkerPool& workers, JobLog& log) : workers(workers), log(log) {}

PlanarFilter::~PlanarFilter()
{
    endPage();
    for (ScreenBatch& batch : batches)
        free(batch.lines);
}

bool PlanarFilter::startPage(const PlaneGeometry& geometry, unsigned pageIndex)
{
    log.log("PlanarFilter startPage: page %d", (int)pageIndex);
    endPage();
    if (geometry.channels != 1 && geometry.channels != 4) {
        log.fault("PlanarFilter startPage: %u channels", geometry.channels);
        return false;
    }
    page = geometry;
    lineBytes = page.linePixels * page.channels;
    // A page that is not turned sends its bands as they complete, so it needs only the few
    // bands in use at a time: they come from the pool, which the pages before left ready. A
    // turned page sends its bands only once it is whole: its planes are files. A temporary
    // folder without room for the whole page leaves it in memory, as if there were none; a
    // folder that fills up while the page is written fails the job.
    const uint64_t bandBytes = (uint64_t)page.bandHeight * (uint64_t)page.bytesPerLine;
    const bool pooled = !page.flipped;
    const bool room =
        !pooled && MappedFile::roomFor((uint64_t)page.lines * (uint64_t)page.bytesPerLine * page.channels);
    bool onDisk = room;
    bool stores = !pooled || bandPool.fit((size_t)bandBytes);
    for (uint32_t i = 0; i < page.channels; ++i) {
        if (pooled)
            planes[i] = new RasterBandBuffer((int32_t)page.lines, page.bytesPerLine, page.bandHeight, bandPool);
        else
            planes[i] = new RasterBandBuffer((int32_t)page.lines, page.bytesPerLine, page.bandHeight, nullptr, !room);
        planes[i]->setFlipped(page.flipped);
        stores = stores && (page.lines == 0 || planes[i]->usable());
        onDisk = onDisk && planes[i]->onDisk();
    }
    if (stores && !pooled && !onDisk && page.lines > 0)
        log.debug("The planes of page %u are kept in memory: no room for them in the temporary folder", pageIndex + 1);
    for (int p = 0; p < 4; ++p)
        reservedFrom[p] = reservedTo[p] = -1;
    evictedFrom = planes[0] ? planes[0]->bandCount() : 0;
    releasedFrom = 0;
    pageNumber = pageIndex;
    takenLines = approvedLines = 0;
    fillingBatch = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        const int32_t bands = planes[i] ? planes[i]->bandCount() : 0;
        writtenBands[i].assign(bands > 0 ? (size_t)bands : 0, 0);
    }
    // The batches stay from page to page; they grow with the lines.
    const size_t batchBytes = (size_t)kBatchLines * (lineBytes ? lineBytes : 1);
    bool batchesReady = true;
    for (ScreenBatch& batch : batches) {
        batch.count = 0;
        if (batchBytes > batchCapacity) {
            free(batch.lines);
            batch.lines = static_cast<unsigned char*>(malloc(batchBytes));
        }
        batchesReady = batchesReady && batch.lines;
    }
    batchCapacity = batchesReady ? std::max(batchCapacity, batchBytes) : 0;
    if (!batchesReady || !stores) {
        log.error("Out of memory for page %u", pageIndex + 1);
        return false;
    }
    halftoner.reset(new Halftoner(page.depth, page.channels == 4));
    halftoner->logScreens(log);
    if (!halftoner->hasScreens((int32_t)page.channels)) {
        log.debug("%s", halftoner->problem().c_str());
        log.error("No halftone screens for page %u", pageIndex + 1);
        return false;
    }
    for (int32_t p = 0; p < 4; ++p)
        whiteStaysBlank[p] = halftoner->whiteStaysBlank((int32_t)page.channels, p);
    return true;
}

bool PlanarFilter::approveScreened()
{
    // Batches the workers have finished are approved at once, oldest first, so that their
    // bands can go out while this batch fills (and while the input keeps us waiting).
    for (int k = 1; k < kBatches; ++k) {
        ScreenBatch& older = batches[(fillingBatch + k) % kBatches];
        if (older.inFlight && !batchScreened(older))
            break;
        if (!settleBatch(older))
            return false;
    }
    return true;
}

bool PlanarFilter::addLine(const unsigned char* line, unsigned ink)
{
    if (!approveScreened())
        return false;
    // The disk blocks of a band are taken when the first line that is written into it comes
    // (lines left white are not written at all), for a few megabytes of bands at a time: one
    // call per band would cost more than the bands' screening. A pooled band takes its buffer
    // here too, on this thread, so the workers only ever write into buffers already taken.
    const int32_t band = planes[0]->bandOfLine((int32_t)takenLines);
    for (uint32_t p = 0; p < page.channels; ++p) {
        const unsigned inkBit = page.channels == 1 ? 1u : 1u << p;
        if ((band >= reservedFrom[p] && band <= reservedTo[p]) || (whiteStaysBlank[p] && !(ink & inkBit)))
            continue;
        // Bands are written in storage order: forwards, or backwards on a turned page.
        const int32_t ahead = bandsPerChunk() - 1;
        const int32_t first = page.flipped ? std::max(0, band - ahead) : band;
        const int32_t last = page.flipped ? band : std::min(planes[p]->bandCount() - 1, band + ahead);
        if (!planes[p]->reserveBands(first, last)) {
            if (planes[p]->onDisk())
                log.error("No space left in the temporary folder for page %u", pageNumber + 1);
            else
                log.error("Out of memory for page %u", pageNumber + 1);
            return false;
        }
        reservedFrom[p] = first;
        reservedTo[p] = last;
    }
    ScreenBatch& batch = batches[fillingBatch];
    if (batch.count == 0)
        batch.firstLine = takenLines;
    unsigned char* slot = batch.lines + (size_t)batch.count * lineBytes;
    if (line != slot)
        memcpy(slot, line, lineBytes);
    batch.ink[batch.count] = (uint8_t)ink;
    ++batch.count;
    ++takenLines;
    if (takenLines == page.lines)
        return finishScreening();
    if (batch.count < kBatchLines)
        return true;
    return submitFilling();
}

bool PlanarFilter::submitFilling()
{
    submitBatch(batches[fillingBatch]);
    fillingBatch = (fillingBatch + 1) % kBatches;
    // The batch to fill next is the oldest in flight: its lines are approved now.
    return settleBatch(batches[fillingBatch]);
}

void PlanarFilter::ScreenTask::run()
{
    screened = true;
    const uint8_t inkBit = (uint8_t)(channels == 1 ? 1u : 1u << planeIndex);
    for (uint32_t r = firstRow; r < firstRow + rows && screened; ++r) {
        if (skipWhite && !(ink[r] & inkBit))
            continue;
        written |= 1ull << r;
        const int32_t line = (int32_t)(firstLine + r);
        unsigned char* out = plane->rasterLine(line);
        screened =
            out && halftoner->halftonePlane(batchLines + (size_t)r * lineBytes, width, line, channels, planeIndex, out);
    }
}

void PlanarFilter::submitBatch(ScreenBatch& batch)
{
    // A plane per task; a gray page's one plane is split in two, so that both halves run at once.
    const int planeCount = page.channels == 4 ? 4 : 1;
    const int parts = planeCount == 1 ? 2 : 1;
    WorkerTask* tasks[4];
    batch.taskCount = 0;
    for (int p = 0; p < planeCount; ++p)
        for (int part = 0; part < parts; ++part) {
            ScreenTask& task = batch.tasks[batch.taskCount];
            task.halftoner = halftoner.get();
            task.plane = planes[p];
            task.batchLines = batch.lines;
            task.lineBytes = lineBytes;
            task.width = (int32_t)page.linePixels;
            task.channels = (int32_t)page.channels;
            task.planeIndex = p;
            task.firstLine = batch.firstLine;
            task.firstRow = batch.count * (uint32_t)part / (uint32_t)parts;
            task.rows = batch.count * (uint32_t)(part + 1) / (uint32_t)parts - task.firstRow;
            task.ink = batch.ink;
            task.skipWhite = whiteStaysBlank[p];
            task.screened = false;
            task.written = 0;
            tasks[batch.taskCount++] = &task;
        }
    batch.inFlight = true;
    workers.submit(tasks, batch.taskCount);
}

int32_t PlanarFilter::bandsPerChunk() const
{
    // Pooled bands cost no system call to take or give back.
    if (!page.flipped)
        return 1;
    constexpr uint64_t kChunkBytes = 8u << 20;
    const uint64_t bandBytes = (uint64_t)page.bandHeight * (uint64_t)page.bytesPerLine;
    return bandBytes ? (int32_t)std::max<uint64_t>(1, kChunkBytes / bandBytes) : 1;
}

int32_t PlanarFilter::completeBands() const
{
    if (approvedLines == page.lines)
        return page.bandCount();
    return page.flipped ? 0 : (int32_t)(approvedLines / (uint32_t)page.bandHeight);
}

PlaneBand PlanarFilter::band(int32_t index) const
{
    PlaneBand band;
    for (uint32_t p = 0; p < page.channels; ++p) {
        if (!planes[p] || !(band.bytes[p] = planes[p]->band(index)))
            continue;
        band.lines = planes[p]->bandHeightForIndex(index);
        // A band's store starts as zero bytes.
        band.blank[p] = !writtenBands[p][(size_t)index];
    }
    return band;
}

void PlanarFilter::release(int32_t index)
{
    if (index + 1 - releasedFrom < bandsPerChunk())
        return;
    for (RasterBandBuffer* plane : planes)
        if (plane)
            plane->releaseBands(releasedFrom, index);
    releasedFrom = index + 1;
}

bool PlanarFilter::batchScreened(const ScreenBatch& batch) const
{
    for (int t = 0; t < batch.taskCount; ++t)
        if (!batch.tasks[t].isDone())
            return false;
    return true;
}

bool PlanarFilter::settleBatch(ScreenBatch& batch)
{
    if (!batch.inFlight)
        return true;
    bool screened = true;
    for (int t = 0; t < batch.taskCount; ++t) {
        workers.wait(batch.tasks[t]);
        screened = screened && batch.tasks[t].screened;
    }
    batch.inFlight = false;
    const uint32_t first = batch.firstLine;
    const uint32_t count = batch.count;
    batch.count = 0;
    if (!screened) {
        log.error(FaultText("PlanarFilter sendRaster: halftoneChunkyScanlineToPlanar failed"),
                  "Page %u could not be screened", pageNumber + 1);
        return false;
    }
    for (int t = 0; t < batch.taskCount; ++t) {
        const ScreenTask& task = batch.tasks[t];
        for (uint32_t r = task.firstRow; r < task.firstRow + task.rows; ++r) {
            if (!(task.written >> r & 1))
                continue;
            const int64_t line = (int64_t)task.firstLine + r;
            const int64_t row = page.flipped ? (int64_t)page.lines - 1 - line : line;
            writtenBands[task.planeIndex][(size_t)(row / page.bandHeight)] = 1;
        }
    }
    for (uint32_t line = first; line < first + count; ++line)
        for (uint32_t i = 0; i < page.channels; ++i)
            planes[i]->approveRasterLine((int32_t)line);
    approvedLines += count;
    // A turned page's bands are sent only when the page is complete: those screened in the
    // meantime leave memory (a file-backed store keeps them), a run of bands at a time.
    if (page.flipped && page.lines > 0) {
        const int32_t complete = approvedLines == page.lines ? 0 : planes[0]->bandOfLine((int32_t)approvedLines) + 1;
        if (evictedFrom - complete >= bandsPerChunk()) {
            for (uint32_t i = 0; i < page.channels; ++i)
                planes[i]->evictBands(complete, evictedFrom - 1);
            evictedFrom = complete;
        }
    }
    return true;
}

bool PlanarFilter::finishScreening()
{
    ScreenBatch& filling = batches[fillingBatch];
    if (filling.count > 0 && !filling.inFlight) {
        submitBatch(filling);
        fillingBatch = (fillingBatch + 1) % kBatches;
    }
    // Oldest first, so that lines are approved in page order.
    bool result = true;
    for (int k = 0; k < kBatches; ++k)
        result = settleBatch(batches[(fillingBatch + k) % kBatches]) && result;
    return result;
}

void PlanarFilter::endPage()
{
    // Screening still under way writes into the band buffers: it ends before they go.
    for (ScreenBatch& batch : batches) {
        for (int t = 0; batch.inFlight && t < batch.taskCount; ++t)
            workers.settle(batch.tasks[t]);
        batch.inFlight = false;
        batch.count = 0;
    }
    for (RasterBandBuffer*& band : planes) {
        delete band;
        band = nullptr;
    }
    halftoner.reset();
}
