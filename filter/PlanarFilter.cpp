/*
 * Gathers converted raster lines into two alternating batches of up to 64 and has worker tasks
 * halftone them into one band buffer per plane. startPage builds the band buffers, batch memory
 * and halftoner that sendRaster needs; endPage or the destructor takes them down through
 * releasePage. A batch passes from filling to submitBatch to settleBatch, and its lines and ink
 * must stay untouched between the last two, because the tasks point into them. Band marks and line
 * approvals are made in settleBatch, not by the tasks.
 */
#include "filter/PlanarFilter.h"

#include "halftone/Halftoner.h"
#include "util/CUPSDebug.h"
#include "util/RasterBandBuffer.h"

#include <cups/cups.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <string>

PlanarFilter::~PlanarFilter()
{
    // Must run in the destructor body: the worker pool and the batches are members, so they still
    // exist here to let running tasks end.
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
    // The base call comes first because it sets bytesPerPixel, which the second test reads. Four
    // is the length of the per-plane arrays.
    if (RasterFilter::startPage(page) && bytesPerPixel <= 4) {
        for (uint32_t i = 0; i < bytesPerPixel; ++i) {
            // Only the name is kept: the file is created, closed at once and handed over by path.
            // If none can be made, the path is empty.
            char path[4096] = "";
            if (cups_file_t* f = cupsTempFile2(path, sizeof path))
                cupsFileClose(f);
            else
                path[0] = '\0';
            rasterBands[i] = new CRasterBandBuffer((int32_t)cupsPageHeader.cupsHeight, planeBytesPerLine,
                                                   ditherBandHeight, path);
            rasterBands[i]->setFlipped(flipped);
        }
        screenedLines = 0;
        fillingBatch = 0;
        // All four planes are reset, also those this page lacks, so a gray page after a colour one
        // keeps no old marks.
        for (uint32_t i = 0; i < 4; ++i) {
            const int32_t bands = i < bytesPerPixel ? rasterBands[i]->bandCount : 0;
            writtenBands[i].assign(bands > 0 ? (size_t)bands : 0, 0);
        }
        bool batchesReady = true;
        for (ScreenBatch& batch : batches) {
            batch.count = 0;
            // The cast makes the product size_t: 4960 CMYK pixels are 19840 bytes a line, or
            // 1269760 a batch. If one allocation fails, releasePage still frees the other.
            batch.lines = static_cast<unsigned char*>(malloc((size_t)kBatchLines * rasterByteCount));
            batchesReady = batchesReady && batch.lines;
        }
        workers.start(4);
        // Two or three bytes per pixel give no mode, and the page fails below.
        const char* mode = bytesPerPixel == 1 ? "Mono" : bytesPerPixel == 4 ? "Color" : nullptr;
        if (!batchesReady) {
            reportJobError("Out of memory for page %u", page + 1);
        } else if (!mode) {
            CPSDebugAssert_("PlanarFilter startJob: Color option missing");
        } else {
            const char* paper = stringForOption("MediaType");
            if (!paper || !*paper)
                paper = "PlainRecycled";
            const char* quality = stringForOption("Gradiation");
            if (!quality || !*quality)
                quality = "Fast";
            // With no options set, a CMYK page asks for "FastPlainRecycledColor".
            std::string name = std::string(quality) + paper + mode;
            CPSDebugLog("PlanarFilter loading screen set: %s", name.c_str());
            if (!halftoner)
                halftoner = new CHalftoner(name);
            reachedHalftoner = halftoner != nullptr;
            for (int32_t p = 0; p < 4; ++p)
                whiteStaysBlank[p] = reachedHalftoner && halftoner->whiteStaysBlank((int32_t)bytesPerPixel, p);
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
    // Has to come first: it works out lineInk for this line, which is stored with the row below.
    if (!RasterFilter::sendRaster())
        return false;
    bool allPlanes = true;
    // Checked here, before the line is queued, because ScreenTask::run passes rasterLine's result
    // on without testing it.
    for (uint32_t i = 0; i < bytesPerPixel && i < 4; ++i) {
        if (!rasterBands[i]) {
            CPSDebugAssert_("PlanarFilter sendRaster: No rasterBand for this channel");
            allPlanes = false;
        } else if (!rasterBands[i]->rasterLine((int32_t)currentLine)) {
            CPSDebugAssert_("PlanarFilter sendRaster: rasterBand:rasterLine return NULL");
            allPlanes = false;
        }
    }
    if (!allPlanes)
        return false;
    if (!halftoner || !halftoner->hasScreens((int32_t)bytesPerPixel)) {
        CPSDebugAssert_("PlanarFilter sendRaster: halftoneChunkyScanlineToPlanar failed");
        return false;
    }
    // Batches the workers have finished are approved at once, oldest first, so that their
    // bands can go out while this batch fills (and while the input keeps us waiting).
    for (int k = 1; k < kBatches; ++k) {
        ScreenBatch& older = batches[(fillingBatch + k) % kBatches];
        // Stops instead of waiting, and instead of skipping ahead, since a newer batch must not be
        // approved before an older one.
        if (older.inFlight && !batchScreened(older))
            break;
        if (!settleBatch(older))
            return false;
    }
    ScreenBatch& batch = batches[fillingBatch];
    if (batch.count == 0)
        batch.firstLine = currentLine;
    memcpy(batch.lines + (size_t)batch.count * rasterByteCount, rasterBuffer, rasterByteCount);
    // Kept per row because the next line overwrites lineInk before the tasks read it.
    batch.ink[batch.count] = (uint8_t)lineInk;
    ++batch.count;
    // Tested before the batch is checked for being full, so a last line that also fills the batch
    // is submitted once, by finishScreening.
    if (currentLine + 1 == cupsPageHeader.cupsHeight)
        return finishScreening();
    if (batch.count < kBatchLines)
        return true;
    submitBatch(batch);
    fillingBatch = (fillingBatch + 1) % kBatches;
    // The batch to fill next is the oldest in flight: its lines are approved now.
    return settleBatch(batches[fillingBatch]);
}

void PlanarFilter::ScreenTask::run()
{
    screened = true;
    // A gray line's lineInk is 0 or 0xF, so bit 0 answers for its one plane; on CMYK pages bit p
    // stands for plane p.
    const uint8_t inkBit = (uint8_t)(channels == 1 ? 1u : 1u << planeIndex);
    for (uint32_t r = firstRow; r < firstRow + rows && screened; ++r) {
        if (skipWhite && !(ink[r] & inkBit))
            continue;
        // r counts from the start of the batch, not of the task, so the two halves of a gray batch
        // set different bits.
        written |= 1ull << r;
        const int32_t line = (int32_t)(firstLine + r);
        screened = halftoner->halftonePlane(batchLines + (size_t)r * lineBytes, width, line, channels, planeIndex,
                                            plane->rasterLine(line));
    }
}

void PlanarFilter::submitBatch(ScreenBatch& batch)
{
    // A plane per task; a gray page's one plane is split in two, so that both halves run at once.
    const int planes = bytesPerPixel == 4 ? 4 : 1;
    const int parts = planes == 1 ? 2 : 1;
    CWorkerTask* tasks[4];
    batch.taskCount = 0;
    for (int p = 0; p < planes; ++p)
        for (int part = 0; part < parts; ++part) {
            ScreenTask& task = batch.tasks[batch.taskCount];
            task.halftoner = halftoner;
            task.plane = rasterBands[p];
            task.batchLines = batch.lines;
            task.lineBytes = rasterByteCount;
            task.width = (int32_t)rasterPixelCount;
            task.channels = (int32_t)bytesPerPixel;
            task.planeIndex = p;
            task.firstLine = batch.firstLine;
            // Multiplying before dividing leaves no gap or overlap: 5 rows split into 0-1 and 2-4,
            // and a single row goes wholly to the second part.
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

// Marks are set when a batch is settled, so a band whose lines are still being screened can answer
// false. The answer is final only after finishScreening.
bool PlanarFilter::bandWritten(int32_t plane, int32_t band) const
{
    if (plane < 0 || plane >= 4 || band < 0 || (size_t)band >= writtenBands[plane].size())
        return true;
    return writtenBands[plane][(size_t)band] != 0;
}

// Asks without blocking, which lets sendRaster go on filling while the workers are busy.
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
        // Every task is waited for even after one has failed, as the others may still be reading
        // the batch and writing to their planes.
        workers.wait(batch.tasks[t]);
        screened = screened && batch.tasks[t].screened;
    }
    batch.inFlight = false;
    const uint32_t first = batch.firstLine;
    const uint32_t count = batch.count;
    batch.count = 0;
    if (!screened) {
        CPSDebugAssert_("PlanarFilter sendRaster: halftoneChunkyScanlineToPlanar failed");
        return false;
    }
    for (int t = 0; t < batch.taskCount; ++t) {
        const ScreenTask& task = batch.tasks[t];
        const CRasterBandBuffer* plane = rasterBands[task.planeIndex];
        for (uint32_t r = task.firstRow; r < task.firstRow + task.rows; ++r) {
            // Skipped white rows leave no mark, so a band made only of them still counts as
            // unwritten.
            if (!(task.written >> r & 1))
                continue;
            const int64_t line = (int64_t)task.firstLine + r;
            const int64_t row = flipped ? plane->lineCount - 1 - line : line;
            writtenBands[task.planeIndex][(size_t)(row / plane->bandHeight)] = 1;
        }
    }
    for (uint32_t line = first; line < first + count; ++line)
        for (uint32_t i = 0; i < bytesPerPixel && i < 4; ++i)
            rasterBands[i]->approveRasterLine((int32_t)line);
    screenedLines += count;
    return true;
}

bool PlanarFilter::finishScreening()
{
    ScreenBatch& filling = batches[fillingBatch];
    if (filling.count > 0 && !filling.inFlight) {
        // Submits a partly filled batch too. Moving fillingBatch on makes the loop below start at
        // the older batch and end with this one.
        submitBatch(filling);
        fillingBatch = (fillingBatch + 1) % kBatches;
    }
    // Oldest first, so that lines are approved in page order.
    bool result = true;
    for (int k = 0; k < kBatches; ++k)
        result = settleBatch(batches[(fillingBatch + k) % kBatches]) && result;
    return result;
}

bool PlanarFilter::endPage(unsigned page)
{
    // run calls this for failed pages too, so whatever startPage managed to build is released
    // here.
    bool result = RasterFilter::endPage(page);
    releasePage();
    bytesPerPixel = 0;
    return result;
}

// Can be called repeatedly: pointers are cleared once freed, so the destructor finds nothing left
// after endPage. Results of tasks still running are dropped, with no marks or approvals.
void PlanarFilter::releasePage()
{
    // Screening still under way writes into the band buffers: it ends before they go.
    for (ScreenBatch& batch : batches) {
        for (int t = 0; batch.inFlight && t < batch.taskCount; ++t)
            workers.settle(batch.tasks[t]);
        batch.inFlight = false;
        batch.count = 0;
        free(batch.lines);
        batch.lines = nullptr;
    }
    for (CRasterBandBuffer*& band : rasterBands) {
        if (!band)
            continue;
        // The path is asked of the band, so the file is removed before the band is deleted.
        const char* path = band->path();
        if (path && *path)
            unlink(path);
        delete band;
        band = nullptr;
    }
    // Goes after the tasks have ended, since they hold this pointer. The next startPage then loads
    // the screen set for its own options.
    delete halftoner;
    halftoner = nullptr;
}
