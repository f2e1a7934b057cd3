// One halftoned plane of a page: lineCount lines of bytesPerLine bytes in one contiguous,
// file-backed store, handed to the producer line by line and to the consumer band by band.
// A band is handed out only once all of its lines have been approved in page order. In the
// flipped mode lines are stored bottom-up, so bands complete from the last towards the first.
#pragma once

#include <cstdint>

class MappedFile;

class RasterBandBuffer {
public:
    // The geometry is stored as given. A store whose size does not fit totalBytes, or a
    // negative or zero-band-height geometry, gets no memory: rasterLine and band answer null.
    RasterBandBuffer(int32_t lineCount, int32_t bytesPerLine, int32_t bandHeight, const char* path);
    // Releases the store; the backing file stays on disk for the owner to remove by path().
    virtual ~RasterBandBuffer();
    RasterBandBuffer(const RasterBandBuffer&) = delete;
    RasterBandBuffer& operator=(const RasterBandBuffer&) = delete;

    // The storage of raster line i (not approved by asking); null when the store has no
    // memory. An index outside the page ends the process with status 1.
    uint8_t* rasterLine(int32_t i);
    // Counts line i as approved when it is the next one in page order; otherwise no effect.
    void approveRasterLine(int32_t i);
    // The first byte of band k once all of its lines are approved, else null.
    uint8_t* band(int32_t k);
    // Lines in band k; the last band may be shorter, indexes past it give 0 or less.
    int32_t bandHeightForIndex(int32_t k) const;
    // Stores lines bottom-up. Call before approving any line.
    void setFlipped(bool f);
    const char* path() const;

    // Geometry, read by the band consumer; treat as read-only.
    int32_t lineCount;
    int32_t bytesPerLine;
    int32_t bandHeight;
    int32_t bandCount;  // ceil(lineCount / bandHeight)
    int32_t totalBytes; // lineCount * bytesPerLine, 0 when the store was refused

private:
    MappedFile* file;
    uint8_t* memory;
    // Not flipped: rows [0, approvedMark) are approved; flipped: rows [approvedMark, lineCount).
    int32_t approvedMark;
    bool flipped;
};
