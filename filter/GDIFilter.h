// The printer-stream stage: chooses depth and band height per page, builds the job, page
// and band records, compresses every band of every plane as soon as it is complete and
// writes it; orders duplex sides, adds blank back sides and ends the job.
#pragma once

#include "filter/GDIPrinterWakener.h"
#include "filter/PlanarFilter.h"
#include "filter/PrinterRecords.h"

#include <cstddef>
#include <cstdint>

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
    int32_t bandBufferSize = 0;
    JOBCMDBUF jobCmdBuf{};
    PAGECMDBUF pageCmdBuf{};
    GDIPrinterWakener wakener;

private:
    // Compresses band `index` of one plane into compressedBand[slot]; answers the payload
    // length (0 when the band is not complete yet) and the band's line count. False when
    // the band cannot be compressed.
    bool compressPlane(int32_t buffer, int32_t& index, int slot, uint32_t& length, int32_t& lines, bool* last);
    bool appendToWholePage(const void* data, size_t length);
    bool flushWholePage();
    void releaseWholePage();
    void releaseCompressedBands();

    uint32_t compressedCapacity[4] = {0, 0, 0, 0};
    size_t wholePageCapacity = 0;
};
