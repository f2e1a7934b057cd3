// One halftoned plane of a page: lineCount lines of bytesPerLine bytes, handed to the
// producer line by line and to the consumer band by band. The store is either one contiguous
// block (a MappedFile) for the whole page, or one buffer per band from the job's BandPool,
// taken when the band is reserved and given back when it is released, so that only the bands
// in use take memory. A band is handed out only once all of its lines have been approved in
// page order. In the flipped mode lines are stored bottom-up, so bands complete from the last
// towards the first.
#pragma once

#include <cstdint>
#include <vector>

class BandPool;
class MappedFile;

class RasterBandBuffer {
public:
    // The geometry is stored as given. A store whose size does not fit totalBytes, or a
    // negative or zero-band-height geometry, gets no memory: rasterLine and band answer null.
    // The store is a file in `folder` (null: $TMPDIR, else /tmp) when one can be made, and
    // memory when `inMemory` is set.
    RasterBandBuffer(int32_t lineCount, int32_t bytesPerLine, int32_t bandHeight, const char* folder = nullptr,
                     bool inMemory = false);
    // The same geometry with its bands from `pool` (fitted to bandHeight x bytesPerLine),
    // which must outlive the store: a band takes a buffer when it is reserved, or when a line
    // of it is first asked for, and gives it back when it is released or the store goes.
    // Bands without a buffer read as zeros.
    RasterBandBuffer(int32_t lineCount, int32_t bytesPerLine, int32_t bandHeight, BandPool& pool);
    ~RasterBandBuffer();
    RasterBandBuffer(const RasterBandBuffer&) = delete;
    RasterBandBuffer& operator=(const RasterBandBuffer&) = delete;

    // The storage of raster line i (not approved by asking); null when the store has no
    // memory and for an index outside the page. A band from the pool
    // that was not reserved takes its buffer here: only one thread may ask for its lines.
    uint8_t* rasterLine(int32_t i);
    // Counts line i as approved when it is the next one in page order; otherwise no effect.
    void approveRasterLine(int32_t i);
    // The first byte of band k once all of its lines are approved, else null.
    const uint8_t* band(int32_t k) const;
    // ceil(lineCount / bandHeight); 0 for a negative line count or a band height below 1.
    int32_t bandCount() const { return bands; }
    // Lines in band k; the last band may be shorter, indexes past it give 0 or less.
    int32_t bandHeightForIndex(int32_t k) const;
    // The band that raster line i is stored in; -1 for a line outside the page.
    int32_t bandOfLine(int32_t i) const;
    // Reserves the disk space (or the pool's buffers) of bands first..last before their lines
    // are written; false when the disk is full (or memory has run out).
    bool reserveBands(int32_t first, int32_t last);
    // Bands first..last have been sent: their memory and disk space are given back (a memory
    // page shared with a neighbouring band once that band has been given back too; pooled
    // bands give their buffers back to the pool).
    void releaseBands(int32_t first, int32_t last);
    // Bands first..last are complete but will be read only later: their memory may go
    // (a file-backed store reads them back from the file).
    void evictBands(int32_t first, int32_t last);
    // Whether the store is a file (else memory, or nothing).
    bool onDisk() const;
    // Whether lines can be stored: the geometry fits, and a block was made for it or the
    // bands come from a pool.
    bool usable() const { return memory || (pool && totalBytes > 0); }
    // Stores lines bottom-up. Call before approving any line.
    void setFlipped(bool f);

private:
    // The bytes of bands first..last in the store; false for bands outside the page or a
    // store without memory.
    bool bandBytes(int32_t first, int32_t last, uint64_t* begin, uint64_t* end) const;
    // Sets the geometry; false when it cannot be stored.
    bool setGeometry(int32_t lines, int32_t lineBytes, int32_t linesPerBand);
    // The buffer of band k from the pool, taken now if it has none; null when memory ran out.
    uint8_t* pooledBand(int32_t k);

    int32_t lineCount;
    int32_t bytesPerLine;
    int32_t bandHeight;
    int32_t bands;
    int32_t totalBytes; // lineCount * bytesPerLine, 0 when the store was refused
    MappedFile* file;
    uint8_t* memory; // the whole page's block, when it is not pooled
    BandPool* pool;
    std::vector<uint8_t*> bandMemory; // per band from the pool: its buffer, or null
    // Not flipped: rows [0, approvedMark) are approved; flipped: rows [approvedMark, lineCount).
    int32_t approvedMark;
    bool flipped;
    std::vector<uint8_t> released; // per band: 1 once given back
};
