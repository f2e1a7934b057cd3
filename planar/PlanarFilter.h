// Planar page assembly: every line of a page is halftoned straight into one band buffer per
// plane, so finished bands can be sent while the page is still coming in. The bands of a page
// that is not turned come from a pool the job keeps from page to page; a turned page's planes
// are unnamed temporary files.
// Screening runs on the worker threads, a batch of lines at a time (a plane per task), while
// the caller converts the next batch; lines are approved in page order once their batch is
// screened. The stream writer reads the finished bands through the band source.
#pragma once

#include "planar/BandPool.h"
#include "planar/PlaneGeometry.h"
#include "stream/BandSource.h"
#include "util/WorkerPool.h"

#include <cstdint>
#include <memory>
#include <vector>

class Halftoner;
class RasterBandBuffer;
class JobLog;

class PlanarFilter : public BandSource {
public:
    PlanarFilter(WorkerPool& workers, JobLog& log);
    ~PlanarFilter();
    PlanarFilter(const PlanarFilter&) = delete;
    PlanarFilter& operator=(const PlanarFilter&) = delete;

    // Makes the page's band buffers and loads its screens.
    bool startPage(const PlaneGeometry& geometry, unsigned page);
    // Takes the next line of the page (linePixels x channels bytes, already converted) with
    // the channels that carry toner on it (bit c for channel c; bit 0 on gray pages). The
    // line is copied unless it was made at nextLine(); screening happens later, on the workers.
    bool addLine(const unsigned char* line, unsigned ink);
    // Where the next line of the page goes: a converter that writes it there saves addLine a
    // copy. Valid from startPage until the page's last line is added.
    unsigned char* nextLine() { return batches[fillingBatch].lines + (size_t)batches[fillingBatch].count * lineBytes; }
    // Screens the lines taken and not yet screened, waits for all screening of the page and
    // approves its lines; false when a line could not be screened.
    bool finishScreening();
    // Releases the page's band buffers (their bands go back to the pool, their files away)
    // and screens. Screening still under way ends first.
    void endPage();

    // Lines screened and approved so far, in page order.
    uint32_t screenedLines() const { return approvedLines; }

    int32_t depth() const override { return page.depth; }
    int32_t planeLineBytes() const override { return page.bytesPerLine; }
    int32_t bandLines() const override { return page.bandHeight; }
    int32_t bandCount() const override { return page.bandCount(); }
    int32_t completeBands() const override;
    PlaneBand band(int32_t index) const override;
    // The bands are given back a run at a time (the rest goes with the page).
    void release(int32_t index) override;

private:
    // How many bands of a plane are taken and given back at a time: one from the pool; a few
    // megabytes of a turned page's files, whose disk space costs a system call per run.
    int32_t bandsPerChunk() const;
    // Screens rows [firstRow, firstRow + rows) of a batch into one plane.
    struct ScreenTask : WorkerTask {
        const Halftoner* halftoner = nullptr;
        RasterBandBuffer* plane = nullptr;
        const unsigned char* batchLines = nullptr;
        uint32_t lineBytes = 0;
        int32_t width = 0;
        int32_t channels = 0;
        int32_t planeIndex = 0;
        uint32_t firstLine = 0; // page line of the batch's first row
        uint32_t firstRow = 0;
        uint32_t rows = 0;
        const uint8_t* ink = nullptr; // the batch's ink bits per row
        // Rows without toner in this plane are left as the band buffer holds them: zero,
        // which is what the plane's screen makes of white.
        bool skipWhite = false;
        bool screened = false;
        uint64_t written = 0; // bit r: row r was screened into the plane (it was not white)
        void run() override;
    };
    enum { kBatchLines = 64, kBatches = 2 };
    static_assert(kBatchLines <= 64, "a batch's rows are the bits of one word (ScreenTask::written)");
    // Converted lines waiting for, or in, screening.
    struct ScreenBatch {
        unsigned char* lines = nullptr;
        uint32_t firstLine = 0;
        uint32_t count = 0;
        uint8_t ink[kBatchLines] = {};
        bool inFlight = false;
        ScreenTask tasks[4];
        int taskCount = 0;
    };

    // Approves, oldest first, the batches the workers have finished, without waiting.
    bool approveScreened();
    void submitBatch(ScreenBatch& batch);
    // Submits the filling batch and moves on to the next, whose lines are approved first.
    bool submitFilling();
    bool batchScreened(const ScreenBatch& batch) const;
    // Waits for the batch's screening and approves its lines; false when a line failed.
    bool settleBatch(ScreenBatch& batch);

    WorkerPool& workers;
    JobLog& log;
    PlaneGeometry page;
    uint32_t lineBytes = 0;
    RasterBandBuffer* planes[4] = {nullptr, nullptr, nullptr, nullptr};
    BandPool bandPool; // the bands of pages that are not turned, kept from page to page
    std::unique_ptr<Halftoner> halftoner;
    bool whiteStaysBlank[4] = {false, false, false, false};
    std::vector<uint8_t> writtenBands[4]; // per plane and band: 1 once a line of it is written
    ScreenBatch batches[kBatches];
    size_t batchCapacity = 0; // bytes of each batch's lines
    int fillingBatch = 0;
    uint32_t takenLines = 0;
    unsigned pageNumber = 0;                    // 0-based, for messages
    int32_t reservedFrom[4] = {-1, -1, -1, -1}; // per plane: the run of bands last given disk blocks
    int32_t reservedTo[4] = {-1, -1, -1, -1};
    int32_t evictedFrom = 0;  // a turned page's bands from here on have left memory
    int32_t releasedFrom = 0; // bands before this one have been given back
    uint32_t approvedLines = 0;
};
