// The printer-stream stage: builds the job, page and band records, compresses every band of
// every plane as soon as the band source has it and writes it; holds duplex front sides until
// their back side is sent and ends the job.
#pragma once

#include "records/PrinterRecords.h"
#include "settings/JobSettings.h"
#include "stream/BandSource.h"
#include "stream/FirstPageView.h"
#include "stream/GDIPrinterWakener.h"
#include "stream/HeldSide.h"
#include "supplies/TonerCount.h"
#include "util/WorkerPool.h"

#include <cstddef>
#include <cstdint>
#include <deque>

class GDIFilter {
public:
    GDIFilter(BandSource& bands, WorkerPool& workers, OutputSink& output, const CancelToken& cancel, JobLog& log);
    ~GDIFilter();
    GDIFilter(const GDIFilter&) = delete;
    GDIFilter& operator=(const GDIFilter&) = delete;

    // Keeps the job's settings and starts the keep-alive, which writes the job's leading null
    // commands.
    void startJob(const JobSettings& jobSettings);
    // Makes the page's compression buffers and builds the page header; writes the job header
    // before the first page. The band source has started the page (`screening`), or could
    // not: the page then fails here. `blankBackSide`: the page is the blank back side added
    // after a job's last front side.
    bool startPage(const PageSetup& page, unsigned index, bool blankBackSide, bool screening);
    // Sends every complete band not sent yet, in page order; once the page is complete, waits
    // until every band has gone out. `blank`: no line so far carried toner.
    bool sendBands(bool blank);
    // Sends, and waits for, every complete band: the input pauses.
    bool sendScreenedBands(bool blank);
    // Sends the page's first `bandsOwed` bands that have not gone out, waits for every band in
    // flight and releases the compression buffers. A page is reported printed
    // (MessageSink::pagePrinted) once it has gone to the printer whole: a duplex front side
    // when it follows its back side.
    void endPage(int32_t bandsOwed);
    // Whether the job's last page asks for a blank back side: a duplex job with an odd page
    // count on media that must not show a printed back.
    bool wantsBlankBackSide(unsigned pages) const;
    // Sends a held front side, the cancel command when the job did not go through (`jobGood`
    // false, or a failure or cancel seen here) or printed no page, and the trailer; stops the
    // keep-alive. True when the job went through: a job with pages then ends without the
    // cancel command.
    bool endJob(bool jobGood);
    // The toner of every page reported printed so far, copies included.
    const TonerUse& tonerUsed() const { return jobToner; }
    // Shows the job's first page to `view` as it goes; before startJob.
    void viewFirstPage(FirstPageView* view) { firstPageView = view; }

private:
    // Compressed band buffers, in the order the payloads are sent.
    enum { kPayloadK = 0, kPayloadY = 1, kPayloadM = 2, kPayloadC = 3 };

    // Band compression runs on the worker threads: the planes of a band in parallel, and a
    // band while the caller works on the next lines. The calling thread alone reads the band
    // buffers' state, checks for cancellation and writes, one band after the other in page
    // order, so the stream is the same as if every band were compressed in place.
    struct PlaneJob : WorkerTask {
        const uint8_t* band = nullptr; // null: the band is not there, nothing is compressed
        uint32_t bandBytes = 0;
        int32_t index = 0;
        int32_t lines = 0;
        bool last = false;
        unsigned char** out = nullptr; // the buffer and capacity of this band slot and plane
        uint32_t* capacity = nullptr;
        uint32_t length = 0;
        bool compressed = true;
        TonerCount* toner = nullptr; // counts the band's toner first; null for a band of zeros
        Toner tonerOf = kBlackToner;
        void run() override { compressJob(*this); }
    };
    // One band in flight; jobs in compression order: K, C, M, Y (gray pages: K only).
    struct PendingBand {
        PlaneJob jobs[4];
        int jobCount = 0;
    };
    enum { kBandSlots = 3 };

    bool send(const void* data, size_t length);
    // Hands the next band to the workers; when every slot is taken, first completes the oldest
    // band. False when that band failed.
    bool queueBand();
    // Queues, in page order, every band before band `end` not yet queued.
    bool queueBandsBefore(int32_t end);
    // Writes the oldest band in flight once its planes are compressed (waiting for them when
    // `wait`); answers false when a band failed, after which every band still in flight is
    // dropped. With `all`, goes on until no band is left.
    bool completeBands(bool wait, bool all);
    bool completeBand(PendingBand& band);
    void dropPendingBands();
    static void compressJob(PlaneJob& job);

    void reportPrinted(unsigned index, const TonerUse& toner);
    bool holdFrontSide(const void* data, size_t length);
    bool sendFrontSide();
    void releaseFrontSide();
    void releaseCompressedBands();

    JobSettings settings;
    BandSource& bands;
    WorkerPool& workers;
    const CancelToken& cancel;
    JobLog& log;
    GDIPrinterWakener wakener;

    JOBCMDBUF jobCmdBuf{};
    PAGECMDBUF pageCmdBuf{};
    bool jobHeaderSent = false;
    // The last page sent went out whole; the job ends with the trailer alone.
    bool jobCompleteStatus = false;

    // The page being sent.
    unsigned pageIndex = 0;
    uint32_t planeCount = 0;
    int32_t bandCount = 0;
    int32_t bandsTaken = 0;    // bands written (or held) so far
    bool pageBlank = false;    // no line so far carried toner
    bool bandsStopped = false; // a band of this page failed: nothing more goes out
    TonerCount pageToner;      // the toner of the page's bands, counted as they are compressed
    TonerUse jobToner;
    FirstPageView* firstPageView = nullptr;

    // The compressed planes of the bands in flight, by slot and payload.
    unsigned char* slotBand[kBandSlots][4] = {};
    uint32_t slotCapacity[kBandSlots][4] = {};
    unsigned char* zeroBand = nullptr; // one band of zero bytes, for bands without toner
    PendingBand slots[kBandSlots];
    std::deque<int> pendingSlots; // slot numbers of the bands in flight, oldest first

    HeldSide frontSide;
    bool frontSideComplete = false; // every band of the held page is in it
    unsigned frontSidePage = 0;
    TonerUse frontSideToner;
};
