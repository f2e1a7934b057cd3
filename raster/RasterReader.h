// The raster input of a job: CUPS raster from a file or a pipe, read in large pieces into a
// buffer the reader owns. libcups parses the stream (sync word, page headers, compressed
// pixels) from that buffer; the lines of an uncompressed page are handed out where they lie
// in it. A read of a pipe waits in short slices, so that a cancel is noticed while no input
// comes and the job can send what its lines complete in the meantime.
#pragma once

#include <cups/raster.h>

#include <cstddef>
#include <cstdint>
#include <memory>

class RasterReader {
public:
    // What the reader asks while the input keeps it waiting.
    class Waiting {
    public:
        virtual ~Waiting() = default;
        // True once reading is to stop: the job was cancelled or has failed.
        virtual bool stopped() = 0;
        // After each slice without input; false gives up.
        virtual bool idle() = 0;
    };

    // Large enough that a pipe is drained in few reads (Linux pipes hold up to 1 MiB), and
    // that the widest line the printer takes fits many times.
    static constexpr size_t kBufferBytes = 1u << 20;

    // fd: read until its end; not closed here.
    RasterReader(int fd, Waiting& waiting);
    ~RasterReader();
    RasterReader(const RasterReader&) = delete;
    RasterReader& operator=(const RasterReader&) = delete;

    // Reads the sync word; false when the input is no raster stream (or nothing came).
    bool open();
    // The next page header; false at the end of the input and when the header could not be
    // read or was refused (endedCleanly() tells which).
    bool readHeader(cups_page_header2_t* header);
    // The next line of the page whose header was read last: a pointer into the reader's
    // buffer, valid until the next call, or, for lines that cannot be used in place, `spare`
    // (header.cupsBytesPerLine bytes) filled. Null when the input ended, failed or stopped.
    const unsigned char* readLine(unsigned char* spare);

    // What ended reading.
    bool cancelled() const { return gaveUp; }
    int readError() const { return error; }
    // The last readHeader met the end of the input exactly where a header would begin.
    bool endedCleanly() const;

private:
    // The read callback of libcups.
    static ssize_t libcupsRead(void* reader, unsigned char* buffer, size_t length);
    // Bytes for libcups: from the buffer, refilled when empty.
    ssize_t deliver(unsigned char* to, size_t length);
    // Reads more input after the buffered bytes (moved to the front when the rest of the
    // buffer is too small for `want` bytes); false at the end of the input, on an error or
    // when waiting was given up.
    bool fill(size_t want);
    // Whether the lines of the current page can be taken from the buffer as they are.
    bool linesInPlace() const;

    int fd;
    Waiting& waiting;
    bool regularFile = false; // reads never block: no need to wait for input first
    std::unique_ptr<unsigned char[]> buffer;
    size_t begin = 0; // unread bytes are [begin, end)
    size_t end = 0;
    cups_raster_t* raster = nullptr;
    unsigned char sync[4] = {}; // the stream's first four bytes
    uint64_t delivered = 0;     // bytes taken from the input so far
    uint32_t lineBytes = 0;     // of the current page
    uint32_t bitsPerColor = 0;
    uint32_t bitsPerPixel = 0;
    bool atEnd = false;  // read() answered 0
    bool gaveUp = false; // waiting was given up: the job was cancelled or failed
    int error = 0;       // errno of a failed read
    // One header read, watched: the calls it made and what they delivered.
    bool watching = false;
    unsigned watchedCalls = 0;
    size_t firstRequest = 0;
    uint64_t deliveredBeforeWatch = 0;
};
