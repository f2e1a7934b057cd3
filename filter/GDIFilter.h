// The printer-stream stage: chooses depth and band height per page, builds the job, page
// and band records, compresses every band of every plane as soon as it is complete and
// writes it; orders duplex sides, adds blank back sides and ends the job.
#pragma once

#include "filter/GDIPrinterWakener.h"
#include "filter/PlanarFilter.h"
#include "filter/PrinterRecords.h"

#include <cstddef>
#include <cstdint>
#include <deque>

class GDIFilter : public PlanarFilter {
public:
    GDIFilter();
    ~GDIFilter() override;

    bool sendRaster() override;
    bool startJob() override;
    bool startPage(unsigned page) override;
    bool endPage(unsigned page) override;
    bool insertBlankPage(unsigned pages) override;
    bool endJob() override;
    bool cancelJob() override;

    bool sendData(const void* data, unsigned length);
    bool sendBand();
    void resetBands();
    void setPageOption(PAGECMDBUF* buf);
    bool blankPage();

protected:
    // Compressed band buffers, in the order the payloads are sent.
    enum { kPlaneK = 0, kPlaneY = 1, kPlaneM = 2, kPlaneC = 3 };

    bool jobHeaderSent = false;
    bool jobCompleteStatus = false;
    int32_t wholePageLength = 0;
    int32_t cBandIndex = 0;
    int32_t mBandIndex = 0;
    int32_t yBandIndex = 0;
    int32_t kBandIndex = 0;
    bool insertBlankPageFlag = false;
    unsigned char* compressedBand[4] = {nullptr, nullptr, nullptr, nullptr};
    unsigned char* wholePageBuffer = nullptr;
    unsigned char* zeroBand = nullptr; // one band of zero bytes, for bands without toner
    int32_t bandBufferSize = 0;
    JOBCMDBUF jobCmdBuf{};
    PAGECMDBUF pageCmdBuf{};
    GDIPrinterWakener wakener;

private:
    // Band compression runs on the worker threads: the planes of a band in parallel, and a
    // band while the main thread works on the next lines. The main thread alone reads the
    // band buffers' state, checks for cancellation and writes, one band after the other in
    // page order, so the stream is the same as if every band were compressed in place.
    struct PlaneJob : CWorkerTask {
        const uint8_t* band = nullptr; // null: the band is not there, nothing is compressed
        uint32_t bandBytes = 0;
        int32_t index = 0;
        int32_t lines = 0;
        bool last = false;
        unsigned char** out = nullptr; // the buffer and capacity of this band slot and plane
        uint32_t* capacity = nullptr;
        uint32_t pageCapacity = 0; // bandBufferSize: what the first slot starts with
        uint32_t length = 0;
        bool compressed = true;
        void run() override { compressJob(*this); }
    };
    // One band in flight; jobs in compression order: K, C, M, Y (gray pages: K only).
    struct PendingBand {
        PlaneJob jobs[4];
        int jobCount = 0;
    };
    enum { kBandSlots = 3 };

    // Hands the next band to the workers; when every slot is taken, first completes the oldest
    // band. False when that band failed.
    bool queueBand();
    // Queues, in page order, every band not yet queued that lies within the page's first
    // `lines` lines (all of them screened and approved).
    bool queueBandsWithin(int64_t lines);
    // Writes the oldest band in flight once its planes are compressed (waiting for them when
    // `wait`); answers false when a band failed, after which every band still in flight is
    // dropped. With `all`, goes on until no band is left.
    bool completeBands(bool wait, bool all);
    bool completeBand(PendingBand& band);
    void dropPendingBands();
    static void compressJob(PlaneJob& job);
    void logCompressionFailure(const PlaneJob& job);

    bool appendToWholePage(const void* data, size_t length);
    bool flushWholePage();
    void releaseWholePage();
    void releaseCompressedBands();

    uint32_t compressedCapacity[4] = {0, 0, 0, 0};
    size_t wholePageCapacity = 0;

    // Band slots 1 and up; slot 0 compresses into compressedBand.
    unsigned char* slotBand[kBandSlots - 1][4] = {};
    uint32_t slotCapacity[kBandSlots - 1][4] = {};
    PendingBand slots[kBandSlots];
    std::deque<int> pendingSlots; // slot numbers of the bands in flight, oldest first
    bool bandsStopped = false;    // a band of this page failed: nothing more goes out
};