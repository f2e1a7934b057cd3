#include "raster/RasterReader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// How long one wait for input lasts before the reader asks whether to go on waiting.
constexpr int kInputPollMilliseconds = 25;

bool syncIs(const unsigned char* sync, const char* word)
{
    return memcmp(sync, word, 4) == 0;
}

} // namespace

RasterReader::RasterReader(int inputFD, Waiting& wait)
    : fd(inputFD), waiting(wait), buffer(new unsigned char[kBufferBytes])
{
    struct stat st;
    const bool known = fstat(fd, &st) == 0;
    regularFile = known && S_ISREG(st.st_mode);
    // A pipe that holds a whole buffer lets the program writing the raster run that far
    // ahead while lines are worked on, and wakes both ends a sixteenth as often as the
    // default 64 KiB. Where the system refuses the size, the pipe stays as it is.
    if (known && S_ISFIFO(st.st_mode))
        (void)fcntl(fd, F_SETPIPE_SZ, (int)kBufferBytes);
}

RasterReader::~RasterReader()
{
    if (raster)
        cupsRasterClose(raster);
}

bool RasterReader::open()
{
    raster = cupsRasterOpenIO(libcupsRead, this, CUPS_RASTER_READ);
    return raster != nullptr;
}

bool RasterReader::readHeader(cups_page_header2_t* header)
{
    if (!raster)
        return false;
    watching = true;
    watchedCalls = 0;
    firstRequest = 0;
    deliveredBeforeWatch = delivered;
    const bool ok = cupsRasterReadHeader2(raster, header) != 0;
    watching = false;
    lineBytes = ok ? header->cupsBytesPerLine : 0;
    bitsPerColor = ok ? header->cupsBitsPerColor : 0;
    bitsPerPixel = ok ? header->cupsBitsPerPixel : 0;
    return ok;
}

bool RasterReader::endedCleanly() const
{
    // libcups reads a page header straight into the caller's record, in one request of the
    // whole header, whenever it holds no bytes of its own. A clean end is therefore exactly
    // a header read whose first request was the whole header and that met the end of input
    // without a byte. Bytes that libcups held from an earlier read (the rest of a compressed
    // stream) or bytes that arrived now mean the header was there and was refused.
    const bool version1 = syncIs(sync, "RaSt") || syncIs(sync, "tSaR");
    const size_t headerLength = version1 ? sizeof(cups_page_header_t) : sizeof(cups_page_header2_t);
    return atEnd && !error && !gaveUp && watchedCalls > 0 && firstRequest == headerLength &&
           delivered == deliveredBeforeWatch;
}

bool RasterReader::linesInPlace() const
{
    // Versions 1 and 3 carry lines as they are; libcups turns the bytes of 16-bit samples of
    // a stream written in the other byte order, which lines taken in place would miss.
    const bool uncompressed =
        syncIs(sync, "RaSt") || syncIs(sync, "tSaR") || syncIs(sync, "RaS3") || syncIs(sync, "3SaR");
    return uncompressed && bitsPerColor == 8 && bitsPerPixel % 8 == 0 && bitsPerPixel != 16 && lineBytes > 0 &&
           lineBytes <= kBufferBytes / 2;
}

const unsigned char* RasterReader::readLine(unsigned char* spare)
{
    if (!linesInPlace())
        return raster && cupsRasterReadPixels(raster, spare, lineBytes) == lineBytes ? spare : nullptr;
    while (end - begin < lineBytes)
        if (!fill(lineBytes))
            return nullptr;
    const unsigned char* line = buffer.get() + begin;
    begin += lineBytes;
    delivered += lineBytes;
    return line;
}

ssize_t RasterReader::libcupsRead(void* context, unsigned char* to, size_t length)
{
    return static_cast<RasterReader*>(context)->deliver(to, length);
}

ssize_t RasterReader::deliver(unsigned char* to, size_t length)
{
    if (watching && watchedCalls++ == 0)
        firstRequest = length;
    if (begin == end && !fill(1))
        return atEnd && !error && !gaveUp ? 0 : -1;
    const size_t n = end - begin < length ? end - begin : length;
    for (size_t i = 0; i < n && delivered + i < sizeof sync; ++i)
        sync[delivered + i] = buffer[begin + i];
    memcpy(to, buffer.get() + begin, n);
    begin += n;
    delivered += n;
    return (ssize_t)n;
}

bool RasterReader::fill(size_t want)
{
    if (begin == end)
        begin = end = 0;
    else if (begin + want > kBufferBytes) {
        // The rest of a line: moved to the front, so that the whole line lies in one piece.
        memmove(buffer.get(), buffer.get() + begin, end - begin);
        end -= begin;
        begin = 0;
    }
    for (;;) {
        if (waiting.stopped()) {
            gaveUp = true;
            return false;
        }
        // A blocking read would not end at SIGTERM (the handler restarts it): wait in slices.
        if (!regularFile) {
            struct pollfd p = {fd, POLLIN, 0};
            const int ready = poll(&p, 1, kInputPollMilliseconds);
            if (ready < 0 && errno != EINTR) {
                error = errno;
                return false;
            }
            if (ready == 0 && !waiting.idle()) {
                gaveUp = true;
                return false;
            }
            if (ready <= 0)
                continue;
        }
        const ssize_t n = read(fd, buffer.get() + end, kBufferBytes - end);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            error = errno;
            return false;
        }
        if (n == 0) {
            atEnd = true;
            return false;
        }
        end += (size_t)n;
        return true;
    }
}
