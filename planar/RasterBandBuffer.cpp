/*
 * Keeps one halftoned plane either in a single mapped block or in per-band pool buffers; the
 * constructor decides which, and the other methods tell by testing `pool`. A producer reserves
 * bands, writes through rasterLine and approves each line, and approvedMark, moved by those
 * approvals, decides when band() hands data out. Callers number lines in page order, while storage
 * and bands go by row, which runs the other way in the flipped mode. A refused geometry leaves no
 * store, and usable() then turns away requests for lines and bands.
 */
#include "planar/RasterBandBuffer.h"

#include "planar/BandPool.h"
#include "util/MappedFile.h"

#include <algorithm>
#include <limits>

#include <unistd.h>

RasterBandBuffer::RasterBandBuffer(int32_t lines, int32_t lineBytes, int32_t linesPerBand, const char* folder,
                                   bool inMemory)
    : file(nullptr), memory(nullptr), pool(nullptr)
{
    if (!setGeometry(lines, lineBytes, linesPerBand))
        return;
    file = new MappedFile(static_cast<uint64_t>(totalBytes), folder, inMemory);
    memory = file->memory();
}

RasterBandBuffer::RasterBandBuffer(int32_t lines, int32_t lineBytes, int32_t linesPerBand, BandPool& bandPool)
    : file(nullptr), memory(nullptr), pool(nullptr)
{
    // A pool fitted to smaller bands would hand out buffers too small for these.
    if (!setGeometry(lines, lineBytes, linesPerBand) ||
        static_cast<uint64_t>(linesPerBand) * static_cast<uint64_t>(lineBytes) > bandPool.bandBytes()) {
        // With totalBytes at 0 and `pool` still unset, usable() stays false, though the band count
        // worked out above remains.
        totalBytes = 0;
        return;
    }
    pool = &bandPool;
    bandMemory.assign(static_cast<size_t>(bands), nullptr);
}

bool RasterBandBuffer::setGeometry(int32_t lines, int32_t lineBytes, int32_t linesPerBand)
{
    lineCount = lines;
    bytesPerLine = lineBytes;
    bandHeight = linesPerBand;
    bands = 0;
    totalBytes = 0;
    approvedMark = 0;
    flipped = false;
    // 64-bit throughout: a crafted page must not wrap any of these into a small store.
    const bool bandsDefined = lines >= 0 && linesPerBand > 0;
    const int64_t bytes = static_cast<int64_t>(lines) * lineBytes;
    if (bandsDefined)
        bands = static_cast<int32_t>((static_cast<int64_t>(lines) + linesPerBand - 1) / linesPerBand);
    if (!bandsDefined || lineBytes < 0 || bytes > std::numeric_limits<int32_t>::max())
        return false;
    totalBytes = static_cast<int32_t>(bytes);
    released.assign(static_cast<size_t>(bands), 0);
    return true;
}

RasterBandBuffer::~RasterBandBuffer()
{
    for (uint8_t* buffer : bandMemory)
        pool->give(buffer);
    delete file;
}

uint8_t* RasterBandBuffer::pooledBand(int32_t k)
{
    // A reference into bandMemory, so a taken buffer is remembered and the band's later lines land
    // in it; after a failed take the next call tries again.
    uint8_t*& buffer = bandMemory[static_cast<size_t>(k)];
    if (!buffer)
        buffer = pool->take();
    return buffer;
}

uint8_t* RasterBandBuffer::rasterLine(int32_t i)
{
    if (!usable())
        return nullptr;
    // Checked as an index, before any address is formed.
    if (i < 0 || i >= lineCount)
        return nullptr;
    const int32_t row = flipped ? lineCount - 1 - i : i;
    if (!pool)
        return memory + static_cast<int64_t>(row) * bytesPerLine;
    uint8_t* buffer = pooledBand(row / bandHeight);
    return buffer ? buffer + static_cast<int64_t>(row % bandHeight) * bytesPerLine : nullptr;
}

void RasterBandBuffer::approveRasterLine(int32_t i)
{
    if (i < 0 || i >= lineCount)
        return; // a line outside the page never moves the mark past the page
    if (!flipped) {
        if (i == approvedMark)
            ++approvedMark;
    } else if (i == lineCount - approvedMark) {
        --approvedMark;
    }
}

const uint8_t* RasterBandBuffer::band(int32_t k) const
{
    if (k < 0 || k >= bands || !usable())
        return nullptr;
    const int64_t first = static_cast<int64_t>(k) * bandHeight;
    // Flipped rows fill from the bottom up, so a band is complete once the mark has come down to
    // its first row: band 2 of 600 lines in bands of 256 needs 88 lines (mark 512). Otherwise the
    // band's end counts, cut to lineCount for a short last band.
    const bool complete =
        flipped ? first >= approvedMark : std::min<int64_t>(first + bandHeight, lineCount) <= approvedMark;
    if (!complete)
        return nullptr;
    if (pool)
        return bandMemory[static_cast<size_t>(k)] ? bandMemory[static_cast<size_t>(k)] : pool->zeros();
    return memory + first * bytesPerLine;
}

int32_t RasterBandBuffer::bandHeightForIndex(int32_t k) const
{
    const int64_t first = static_cast<int64_t>(k) * bandHeight;
    const int64_t height = std::min<int64_t>(first + bandHeight, lineCount) - first;
    // Far past the last band the difference can leave the 32-bit range; it only grows more negative.
    return static_cast<int32_t>(std::max<int64_t>(height, std::numeric_limits<int32_t>::min()));
}

void RasterBandBuffer::setFlipped(bool f)
{
    flipped = f;
    if (f)
        approvedMark = lineCount;
}

bool RasterBandBuffer::onDisk() const
{
    return file && file->fileBacked();
}

int32_t RasterBandBuffer::bandOfLine(int32_t i) const
{
    if (i < 0 || i >= lineCount || bandHeight <= 0)
        return -1;
    const int32_t row = flipped ? lineCount - 1 - i : i;
    return row / bandHeight;
}

bool RasterBandBuffer::bandBytes(int32_t first, int32_t last, uint64_t* begin, uint64_t* end) const
{
    if (!usable() || first < 0 || last >= bands || first > last)
        return false;
    *begin = static_cast<uint64_t>(first) * bandHeight * bytesPerLine;
    *end = (static_cast<uint64_t>(last) * bandHeight + bandHeightForIndex(last)) * bytesPerLine;
    return true;
}

bool RasterBandBuffer::reserveBands(int32_t first, int32_t last)
{
    uint64_t begin, end;
    if (!bandBytes(first, last, &begin, &end))
        return false;
    if (!pool)
        return file->reserve(begin, end - begin);
    // Buffers taken before a failure stay with their bands until those are released or the store
    // goes.
    for (int32_t k = first; k <= last; ++k)
        if (!pooledBand(k))
            return false;
    return true;
}

void RasterBandBuffer::evictBands(int32_t first, int32_t last)
{
    // Pooled bands are few and stay: the next band is written into them.
    uint64_t begin, end;
    if (!pool && bandBytes(first, last, &begin, &end))
        file->evict(begin, end - begin);
}

void RasterBandBuffer::releaseBands(int32_t first, int32_t last)
{
    uint64_t begin, end;
    if (!bandBytes(first, last, &begin, &end))
        return;
    for (int32_t k = first; k <= last; ++k)
        released[static_cast<size_t>(k)] = 1;
    if (pool) {
        for (int32_t k = first; k <= last; ++k) {
            pool->give(bandMemory[static_cast<size_t>(k)]);
            // Cleared so that the destructor does not give the same buffer back a second time.
            bandMemory[static_cast<size_t>(k)] = nullptr;
        }
        return;
    }
    // A memory page shared with a neighbouring band goes back once that band has gone too.
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    // With 4096-byte memory pages and 6000-byte bands, bands 0 and 1 share the page at 4096.
    // Releasing band 0 alone ends at 6000; releasing band 1 afterwards starts from 4096 and so
    // covers the shared page.
    if (first == 0 || released[static_cast<size_t>(first) - 1])
        begin = begin / page * page;
    if (last + 1 == bands || released[static_cast<size_t>(last) + 1])
        end = (end + page - 1) / page * page;
    file->release(begin, end - begin);
}
