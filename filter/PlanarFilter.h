// Planar page assembly: every raster line of a page is halftoned straight into one
// file-backed band buffer per plane, so finished bands can be sent while the page is read.
// Screening runs on the worker threads, a batch of lines at a time (a plane per task), while
// the main thread reads and converts the next batch; lines are approved in page order once
// their batch is screened.
#pragma once

#include "filter/RasterFilter.h"
#include "util/WorkerPool.h"

#include <cstdint>
#include <vector>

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
    // Lines of this page screened and approved so far; every line once the last one is sent.
    uint32_t screenedLines = 0;
    CWorkerPool workers;

    // False while no line of band k of plane p has been written: the band is then all zero
    // bytes, as its store was made. Planes and bands outside the page answer true.
    bool bandWritten(int32_t plane, int32_t band) const;
    // Screens the lines received and not yet screened, waits for all screening of the page and
    // approves its lines; false when a line could not be screened.
    bool finishScreening();

private:
    // Screens rows [firstRow, firstRow + rows) of a batch into one plane.
    struct ScreenTask : CWorkerTask {
        const CHalftoner* halftoner = nullptr;
        CRasterBandBuffer* plane = nullptr;
        const unsigned char* batchLines = nullptr;
        uint32_t lineBytes = 0;
        int32_t width = 0;
        int32_t channels = 0;
        int32_t planeIndex = 0;
        uint32_t firstLine = 0; // page line of the batch's first row
        uint32_t firstRow = 0;
        uint32_t rows = 0;
        const uint8_t* ink = nullptr; // the batch's lineInk per row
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

    void submitBatch(ScreenBatch& batch);
    bool batchScreened(const ScreenBatch& batch) const;
    // Waits for the batch's screening and approves its lines; false when a line failed.
    bool settleBatch(ScreenBatch& batch);
    ScreenBatch batches[kBatches];
    int fillingBatch = 0;
    bool whiteStaysBlank[4] = {false, false, false, false};
    std::vector<uint8_t> writtenBands[4]; // per plane and band: 1 once a line of it is written

    // Removes the page's temporary files and releases its band buffers and halftoner; also
    // run by the destructor when a page ends without endPage (cancellation, failure).
    void releasePage();
};
