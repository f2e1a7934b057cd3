#include "util/RasterBandBuffer.h"

#include "util/MappedFile.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

RasterBandBuffer::RasterBandBuffer(int32_t lines, int32_t lineBytes, int32_t linesPerBand,
                                     const char* backingPath)
    : lineCount(lines),
      bytesPerLine(lineBytes),
      bandHeight(linesPerBand),
      bandCount(0),
      totalBytes(0),
      file(nullptr),
      memory(nullptr),
      approvedMark(0),
      flipped(false)
{
    // 64-bit throughout: a crafted page must not wrap any of these into a small store.
    const bool bandsDefined = lines >= 0 && linesPerBand > 0;
    const int64_t bytes = static_cast<int64_t>(lines) * lineBytes;
    if (bandsDefined)
        bandCount = static_cast<int32_t>((static_cast<int64_t>(lines) + linesPerBand - 1) / linesPerBand);
    if (!bandsDefined || lineBytes < 0 || bytes > std::numeric_limits<int32_t>::max()) {
        // Refused: the file object only keeps the path, so the owner can still remove the file.
        file = new MappedFile(backingPath);
        return;
    }
    totalBytes = static_cast<int32_t>(bytes);
    file = new MappedFile(backingPath, static_cast<uint32_t>(totalBytes));
    memory = file->getMemory();
}

RasterBandBuffer::~RasterBandBuffer()
{
    delete file;
}

uint8_t* RasterBandBuffer::rasterLine(int32_t i)
{
    if (!memory)
        return nullptr;
    // Checked as an index, before any address is formed.
    if (i < 0 || i >= lineCount)
        exit(1);
    const int32_t row = flipped ? lineCount - 1 - i : i;
    return memory + static_cast<int64_t>(row) * bytesPerLine;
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

uint8_t* RasterBandBuffer::band(int32_t k)
{
    if (k < 0 || k >= bandCount || !memory)
        return nullptr;
    const int64_t first = static_cast<int64_t>(k) * bandHeight;
    const bool complete = flipped ? first >= approvedMark
                                  : std::min<int64_t>(first + bandHeight, lineCount) <= approvedMark;
    if (!complete)
        return nullptr;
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

const char* RasterBandBuffer::path() const
{
    return file->getPath();
}
