#include "filter/RasterFilter.h"

#include "util/CUPSDebug.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern "C" const unsigned char _binary_Generic_Source_Profile_icc_start[];
extern "C" const unsigned long _binary_Generic_Source_Profile_icc_size;
extern "C" const unsigned char _binary_Printer_Profile_icc_start[];
extern "C" const unsigned long _binary_Printer_Profile_icc_size;

namespace {

const char* yesNo(unsigned v)
{
    return v ? "yes" : "no";
}

const char* fromTable(unsigned v, const char* const* table, unsigned size)
{
    return v < size ? table[v] : "unknown";
}

const char* const kAdvance[] = {"none", "file", "job", "set", "page"};
const char* const kJog[] = {"none", "file", "job", "set"};
const char* const kEdge[] = {"top", "right", "bottom", "left"};
const char* const kOrientation[] = {"0", "90", "180", "270"};
const char* const kOrder[] = {"chunked", "banded", "planar"};

template <unsigned N>
const char* named(unsigned v, const char* const (&table)[N])
{
    return fromTable(v, table, N);
}

// The printer stream carries line widths in bits and line counts in 16-bit fields; the
// deepest halftone has 4 bits per pixel and pads each plane line to 128 bits.
constexpr uint64_t kMaxPlaneLineBits = 65535;
constexpr uint64_t kMaxPageLines = 65535;

// How long one wait for input lasts before the cancel flag is looked at again.
constexpr int kInputPollMilliseconds = 100;

// The raster input as libcups reads it, through readInput. It remembers what the reads met,
// so that a page header that libcups refuses can be told apart from the clean end of input:
// libcups answers both with 0.
struct RasterInput {
    int fd = -1;
    bool regularFile = false;     // reads never block: no need to wait for input first
    uint64_t delivered = 0;       // bytes handed to libcups
    unsigned char sync[4] = {};   // the stream's first four bytes
    bool atEnd = false;           // read() answered 0
    bool cancelled = false;       // given up because of SIGTERM
    int readError = 0;            // errno of a failed read
    // One header read, watched: the calls it made and what they delivered.
    bool watching = false;
    unsigned watchedCalls = 0;
    size_t firstRequest = 0;
    uint64_t deliveredBeforeWatch = 0;

    void watch()
    {
        watching = true;
        watchedCalls = 0;
        firstRequest = 0;
        deliveredBeforeWatch = delivered;
    }

    // libcups reads a page header straight into the caller's record, in one request of the
    // whole header, whenever it holds no bytes of its own. A clean end is therefore exactly
    // a header read whose first request was the whole header and that met the end of input
    // without a byte. Bytes that libcups held from an earlier read (the rest of a compressed
    // stream) or bytes that arrived now mean the header was there and was refused.
    bool cleanEnd(size_t headerLength) const
    {
        return atEnd && !readError && !cancelled && watchedCalls > 0 && firstRequest == headerLength &&
               delivered == deliveredBeforeWatch;
    }

    // Bytes of the page header record: the first raster version has the short record.
    size_t headerLength() const
    {
        const bool version1 = (sync[0] == 'R' && sync[1] == 'a' && sync[2] == 'S' && sync[3] == 't') ||
                              (sync[0] == 't' && sync[1] == 'S' && sync[2] == 'a' && sync[3] == 'R');
        return version1 ? sizeof(cups_page_header_t) : sizeof(cups_page_header2_t);
    }
};

// The read callback of the raster stream. It waits for input in short slices rather than
// in a blocking read, which SA_RESTART would resume after SIGTERM: a cancelled job must not
// hang until the next byte arrives.
ssize_t readInput(void* context, unsigned char* buffer, size_t length)
{
    RasterInput* in = static_cast<RasterInput*>(context);
    if (in->watching && in->watchedCalls++ == 0)
        in->firstRequest = length;
    for (;;) {
        if (gSigTerm) {
            in->cancelled = true;
            return -1;
        }
        if (!in->regularFile) {
            struct pollfd p = {in->fd, POLLIN, 0};
            int ready = poll(&p, 1, kInputPollMilliseconds);
            if (ready < 0 && errno != EINTR) {
                in->readError = errno;
                return -1;
            }
            if (ready <= 0)
                continue;
        }
        ssize_t n = read(in->fd, buffer, length);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            in->readError = errno;
            return -1;
        }
        if (n == 0) {
            in->atEnd = true;
            return 0;
        }
        for (ssize_t i = 0; i < n && in->delivered + (uint64_t)i < sizeof in->sync; ++i)
            in->sync[in->delivered + (uint64_t)i] = buffer[i];
        in->delivered += (uint64_t)n;
        return n;
    }
}

} // namespace

RasterFilter::~RasterFilter()
{
    deallocRasterBuffer();
    closeCMS();
    if (rasterStream)
        cupsRasterClose(rasterStream);
}

const char* RasterFilter::unsupportedPageReason(const cups_page_header2_t& h)
{
    if (h.cupsBitsPerColor != 8)
        return "only 8 bits per colour are supported";
    if (h.cupsBitsPerPixel != 8 && h.cupsBitsPerPixel != 32)
        return "only black (8 bits per pixel) or CMYK (32 bits per pixel) pages are supported";
    if (headerWord(h.cupsColorOrder) != CUPS_ORDER_CHUNKED)
        return "only chunky colour order is supported";
    if (h.cupsWidth < 1)
        return "the page has no width";
    uint64_t planeBits = (uint64_t)h.cupsWidth * 4;
    planeBits = (planeBits + 127) / 128 * 128;
    if (planeBits > kMaxPlaneLineBits)
        return "the page is too wide for the printer";
    if (h.cupsHeight > kMaxPageLines)
        return "the page is too long for the printer";
    if ((uint64_t)h.cupsBytesPerLine != (uint64_t)h.cupsWidth * h.cupsBitsPerPixel / 8)
        return "the bytes per line do not match the page width";
    return nullptr;
}

bool RasterFilter::allocRasterBuffer()
{
    rasterPixelCount = (cupsPageHeader.cupsWidth + 1) & ~1u;
    rasterByteCount = rasterPixelCount * (cupsPageHeader.cupsBitsPerPixel / cupsPageHeader.cupsBitsPerColor);
    rasterBuffer = static_cast<unsigned char*>(malloc(rasterByteCount ? rasterByteCount : 1));
    currentLine = 0;
    return rasterBuffer != nullptr;
}

void RasterFilter::deallocRasterBuffer()
{
    free(rasterBuffer);
    rasterBuffer = nullptr;
}

bool RasterFilter::sendRaster()
{
    // Eight bytes at a time; the byte-wise OR of the lanes is the OR of every byte, and on a
    // CMYK line lane j holds channel j mod 4.
    uint64_t wide = 0;
    uint32_t i = 0;
    for (; i + 8 <= rasterByteCount; i += 8) {
        uint64_t word;
        memcpy(&word, rasterBuffer + i, sizeof word);
        wide |= word;
    }
    unsigned char tail = 0;
    for (; i < rasterByteCount; ++i)
        tail |= rasterBuffer[i];
    unsigned char acc = tail;
    for (int shift = 0; shift < 64; shift += 8)
        acc |= (unsigned char)(wide >> shift);
    blankAccumulator |= acc;
    if (bytesPerPixel == 4 && tail == 0) {
        const uint64_t lanes = wide | (wide >> 32);
        lineInk = 0;
        for (unsigned c = 0; c < 4; ++c)
            if ((lanes >> (8 * c)) & 0xFF)
                lineInk |= 1u << c;
    } else {
        lineInk = acc ? 0xF : 0;
    }
    return true;
}

bool RasterFilter::startJob()
{
    return true;
}

bool RasterFilter::startPage(unsigned)
{
    bytesPerPixel = cupsPageHeader.cupsBitsPerPixel / cupsPageHeader.cupsBitsPerColor;
    blankAccumulator = 0;
    return true;
}

bool RasterFilter::endPage(unsigned)
{
    pageCount += 1;
    CPSDebugLog("RasterFilter endPage: blankAccumulator = 0x%2.2x", blankAccumulator);
    return true;
}

bool RasterFilter::insertBlankPage(unsigned)
{
    return true;
}

bool RasterFilter::endJob()
{
    return true;
}

bool RasterFilter::cancelJob()
{
    return true;
}

bool RasterFilter::run()
{
    CPSDebugLog("RasterFilter::run");
    CUPSFilter::run();

    initLCMS(_binary_Generic_Source_Profile_icc_start, _binary_Generic_Source_Profile_icc_size,
             _binary_Printer_Profile_icc_start, _binary_Printer_Profile_icc_size);

    RasterInput input;
    input.fd = sourceFD;
    struct stat sourceStat;
    input.regularFile = fstat(sourceFD, &sourceStat) == 0 && S_ISREG(sourceStat.st_mode);
    rasterStream = cupsRasterOpenIO(readInput, &input, CUPS_RASTER_READ);
    if (!rasterStream)
        CPSDebugLog("Fail to open raster stream");

    CPSDebugLog("doTonerSave=%d", doTonerSave);
    CPSDebugLog("tonerSaveDegree=%f", (double)tonerSaveDegree);
    CPSDebugLog("isBlackWithK=%d", isBlackWithK);

    bool result = false;
    unsigned pages = 0;
    if (startJob() && !cancelled()) {
        // Input that is not a raster stream at all (empty, or no sync word) is a failed job,
        // not an empty one: otherwise CUPS reports the job as printed and the pages are lost.
        result = rasterStream != nullptr;
        if (!result) {
            if (input.readError)
                reportJobError("Cannot read the print data: %s", strerror(input.readError));
            else
                reportJobError("The print data is not a CUPS raster stream");
        }
        // The header is read aside: a failed read must not clobber the last page's header,
        // which a blank back side after the last page still needs.
        cups_page_header2_t header;
        for (;;) {
            if (!rasterStream)
                break;
            input.watch();
            const bool haveHeader = cupsRasterReadHeader2(rasterStream, &header) != 0;
            input.watching = false;
            if (!haveHeader) {
                if (input.cancelled || cancelled()) {
                    result = false;
                } else if (input.readError) {
                    CPSDebugAssert_("RasterFilter run: reading the raster input failed");
                    reportJobError("Cannot read the print data: %s", strerror(input.readError));
                    result = false;
                } else if (!input.cleanEnd(input.headerLength())) {
                    CPSDebugAssert_("RasterFilter run: page header %u refused", pages + 1);
                    reportJobError("The print data is damaged: page %u has no valid page header", pages + 1);
                    result = false;
                }
                break;
            }
            cupsPageHeader = header;
            dumpPageHeaders();

            bool good = false;
            if (const char* reason = unsupportedPageReason(cupsPageHeader)) {
                CPSDebugAssert_("RasterFilter run: unsupported page: %s", reason);
                reportJobError("Unsupported page %u: %s", pages + 1, reason);
            } else if (allocRasterBuffer()) {
                memset(rasterBuffer, 0, rasterByteCount);
                CPSDebugLog("RasterFilter run: rasterByteCount: %d, rasterPixelCount: %d", (int)rasterByteCount,
                            (int)rasterPixelCount);
                good = startPage(pages);
            } else {
                reportJobError("Out of memory for page %u", pages + 1);
            }
            if (good && cancelled())
                good = false;

            if (good) {
                for (currentLine = 0; currentLine < cupsPageHeader.cupsHeight; ++currentLine) {
                    bool stop = cancelled();
                    if (stop || cupsRasterReadPixels(rasterStream, rasterBuffer, cupsPageHeader.cupsBytesPerLine) !=
                                    cupsPageHeader.cupsBytesPerLine) {
                        CPSDebugAssert_("RasterFilter run: cupsRasterReadPixels failed");
                        // A cancel is not a fault of the data.
                        if (stop || input.cancelled || cancelled()) {
                        } else if (input.readError) {
                            reportJobError("Cannot read the print data: %s", strerror(input.readError));
                        } else {
                            reportJobError("The print data ends in the middle of page %u (line %u)", pages + 1,
                                           currentLine + 1);
                        }
                        good = false;
                        break;
                    }
                    if (bytesPerPixel == 4)
                        transformImage(rasterBuffer, cupsPageHeader.cupsWidth);
                    if (doTonerSave)
                        tonerSaving();
                    if (isBlackWithK && bytesPerPixel == 4)
                        doGrayReproduction();
                    if (doMirror) {
                        if (bytesPerPixel == 1)
                            mirrorRaster8();
                        else if (bytesPerPixel == 4)
                            mirrorRaster32();
                    }
                    if (!sendRaster()) {
                        good = false;
                        break;
                    }
                }
                CPSDebugLog("RasterFilter run: Processed %u lines", currentLine);
            }

            bool ended = endPage(pages);
            pages += 1;
            deallocRasterBuffer();
            if (!ended || !good) {
                CPSDebugAssert_("endPage ");
                result = false;
                break;
            }
            if (cancelled()) {
                result = false;
                break;
            }
        }
    }

    insertBlankPage(pages);
    if (!endJob())
        result = false;

    if (rasterStream) {
        cupsRasterClose(rasterStream);
        rasterStream = nullptr;
    }
    closeCMS();
    CPSDebugLog("RasterFilter run: exiting - result: %d", result);
    return result;
}

void RasterFilter::dumpPageHeaders()
{
    const cups_page_header2_t& h = cupsPageHeader;
    CPSDebugLog("Page header: MediaClass = %s", h.MediaClass);
    CPSDebugLog("Page header: MediaColor = %s", h.MediaColor);
    CPSDebugLog("Page header: MediaType = %s", h.MediaType);
    CPSDebugLog("Page header: OutputType = %s", h.OutputType);
    CPSDebugLog("Page header: AdvanceDistance = %s", named(headerWord(h.AdvanceDistance), kAdvance));
    CPSDebugLog("Page header: Collate = %s", yesNo(headerWord(h.Collate)));
    CPSDebugLog("Page header: CutMedia = %s", named(headerWord(h.CutMedia), kAdvance));
    CPSDebugLog("Page header: Duplex = %s", yesNo(headerWord(h.Duplex)));
    CPSDebugLog("Page header: HWResolution = %u x %u", h.HWResolution[0], h.HWResolution[1]);
    CPSDebugLog("Page header: ImagingBoundingBox(l,b,w,h) = %u, %u, %u, %u", h.ImagingBoundingBox[0],
                h.ImagingBoundingBox[1], h.ImagingBoundingBox[2], h.ImagingBoundingBox[3]);
    CPSDebugLog("Page header: InsertSheet = %s", yesNo(headerWord(h.InsertSheet)));
    CPSDebugLog("Page header: Jog = %s", named(headerWord(h.Jog), kJog));
    CPSDebugLog("Page header: LeadingEdge = %s", named(headerWord(h.LeadingEdge), kEdge));
    CPSDebugLog("Page header: Margins = %u x %u", h.Margins[0], h.Margins[1]);
    CPSDebugLog("Page header: ManualFeed = %s", yesNo(headerWord(h.ManualFeed)));
    CPSDebugLog("Page header: MediaPosition = %u", h.MediaPosition);
    CPSDebugLog("Page header: MediaWeight = %u", h.MediaWeight);
    CPSDebugLog("Page header: MirrorPrint = %s", yesNo(headerWord(h.MirrorPrint)));
    CPSDebugLog("Page header: NegativePrint = %s", yesNo(headerWord(h.NegativePrint)));
    CPSDebugLog("Page header: NumCopies = %u", h.NumCopies);
    CPSDebugLog("Page header: Orientation = %s", named(headerWord(h.Orientation), kOrientation));
    CPSDebugLog("Page header: OutputFaceUp = %s", yesNo(headerWord(h.OutputFaceUp)));
    CPSDebugLog("Page header: PageSize = %u x %u", h.PageSize[0], h.PageSize[1]);
    CPSDebugLog("Page header: Separations = %s", yesNo(headerWord(h.Separations)));
    CPSDebugLog("Page header: TraySwitch = %s", yesNo(headerWord(h.TraySwitch)));
    CPSDebugLog("Page header: Tumble = %s", yesNo(headerWord(h.Tumble)));
    CPSDebugLog("Page header: cupsWidth = %u", h.cupsWidth);
    CPSDebugLog("Page header: cupsHeight = %u", h.cupsHeight);
    CPSDebugLog("Page header: cupsMediaType = %u", h.cupsMediaType);
    CPSDebugLog("Page header: cupsBitsPerColor = %u", h.cupsBitsPerColor);
    CPSDebugLog("Page header: cupsBitsPerPixel = %u", h.cupsBitsPerPixel);
    CPSDebugLog("Page header: cupsBytesPerLine = %u", h.cupsBytesPerLine);
    CPSDebugLog("Page header: cupsColorOrder = %s", named(headerWord(h.cupsColorOrder), kOrder));
    CPSDebugLog("Page header: cupsColorSpace = %u", headerWord(h.cupsColorSpace));
    CPSDebugLog("Page header: cupsCompression = %u", h.cupsCompression);
    CPSDebugLog("Page header: cupsRowCount = %u", h.cupsRowCount);
    CPSDebugLog("Page header: cupsRowFeed = %u", h.cupsRowFeed);
    CPSDebugLog("Page header: cupsRowStep = %u", h.cupsRowStep);
}
