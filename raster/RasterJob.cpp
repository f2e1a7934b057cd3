/*
 * Drives one print job from the raster input into the pipeline: it reads a header, checks it,
 * hands the page's lines over one by one, and repeats until the input ends or something fails. The
 * first header is read before the job starts, because it supplies the copies and collation for the
 * whole job. A failure clears `result`, which ends the page loop, and run() still closes the job,
 * reporting success only when both the pages and the ending went well. While input is awaited, the
 * reader can ask about the job through JobWaiting.
 */
#include "raster/RasterJob.h"

#include "raster/RasterFormats.h"
#include "raster/RasterReader.h"

#include "pipeline/Pipeline.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* yesNo(unsigned v)
{
    return v ? "yes" : "no";
}

const char* fromTable(unsigned v, const char* const* table, unsigned size)
{
    return v < size ? table[v] : "unknown";
}

// The header's number is the index into these tables, so the order of the names matters. A value
// of 4 logs as "page" through kAdvance but as "unknown" through the shorter kJog.
const char* const kAdvance[] = {"none", "file", "job", "set", "page"};
const char* const kJog[] = {"none", "file", "job", "set"};
const char* const kEdge[] = {"top", "right", "bottom", "left"};
const char* const kOrientation[] = {"0", "90", "180", "270"};
const char* const kOrder[] = {"chunked", "banded", "planar"};

template <unsigned N> const char* named(unsigned v, const char* const (&table)[N])
{
    return fromTable(v, table, N);
}

// The job as the raster reader sees it while input keeps it waiting.
class JobWaiting : public RasterReader::Waiting {
public:
    explicit JobWaiting(Pipeline& job) : job(job) {}
    bool stopped() override { return job.cancelled(); }
    // Bands whose lines are in need not wait for more input.
    bool idle() override { return job.idle(); }

private:
    Pipeline& job;
};

// Called before the page is checked, so the log also shows the header of a page that is then
// refused.
void dumpPageHeader(JobLog& log, const cups_page_header2_t& h)
{
    log.log("Page header: MediaClass = %s", h.MediaClass);
    log.log("Page header: MediaColor = %s", h.MediaColor);
    log.log("Page header: MediaType = %s", h.MediaType);
    log.log("Page header: OutputType = %s", h.OutputType);
    log.log("Page header: AdvanceDistance = %s", named(headerWord(h.AdvanceDistance), kAdvance));
    log.log("Page header: Collate = %s", yesNo(headerWord(h.Collate)));
    log.log("Page header: CutMedia = %s", named(headerWord(h.CutMedia), kAdvance));
    log.log("Page header: Duplex = %s", yesNo(headerWord(h.Duplex)));
    log.log("Page header: HWResolution = %u x %u", h.HWResolution[0], h.HWResolution[1]);
    log.log("Page header: ImagingBoundingBox(l,b,w,h) = %u, %u, %u, %u", h.ImagingBoundingBox[0],
            h.ImagingBoundingBox[1], h.ImagingBoundingBox[2], h.ImagingBoundingBox[3]);
    log.log("Page header: InsertSheet = %s", yesNo(headerWord(h.InsertSheet)));
    log.log("Page header: Jog = %s", named(headerWord(h.Jog), kJog));
    log.log("Page header: LeadingEdge = %s", named(headerWord(h.LeadingEdge), kEdge));
    log.log("Page header: Margins = %u x %u", h.Margins[0], h.Margins[1]);
    log.log("Page header: ManualFeed = %s", yesNo(headerWord(h.ManualFeed)));
    log.log("Page header: MediaPosition = %u", h.MediaPosition);
    log.log("Page header: MediaWeight = %u", h.MediaWeight);
    log.log("Page header: MirrorPrint = %s", yesNo(headerWord(h.MirrorPrint)));
    log.log("Page header: NegativePrint = %s", yesNo(headerWord(h.NegativePrint)));
    log.log("Page header: NumCopies = %u", h.NumCopies);
    log.log("Page header: Orientation = %s", named(headerWord(h.Orientation), kOrientation));
    log.log("Page header: OutputFaceUp = %s", yesNo(headerWord(h.OutputFaceUp)));
    log.log("Page header: PageSize = %u x %u", h.PageSize[0], h.PageSize[1]);
    log.log("Page header: Separations = %s", yesNo(headerWord(h.Separations)));
    log.log("Page header: TraySwitch = %s", yesNo(headerWord(h.TraySwitch)));
    log.log("Page header: Tumble = %s", yesNo(headerWord(h.Tumble)));
    log.log("Page header: cupsWidth = %u", h.cupsWidth);
    log.log("Page header: cupsHeight = %u", h.cupsHeight);
    log.log("Page header: cupsMediaType = %u", h.cupsMediaType);
    log.log("Page header: cupsBitsPerColor = %u", h.cupsBitsPerColor);
    log.log("Page header: cupsBitsPerPixel = %u", h.cupsBitsPerPixel);
    log.log("Page header: cupsBytesPerLine = %u", h.cupsBytesPerLine);
    log.log("Page header: cupsColorOrder = %s", named(headerWord(h.cupsColorOrder), kOrder));
    log.log("Page header: cupsColorSpace = %u", headerWord(h.cupsColorSpace));
    log.log("Page header: cupsCompression = %u", h.cupsCompression);
    log.log("Page header: cupsRowCount = %u", h.cupsRowCount);
    log.log("Page header: cupsRowFeed = %u", h.cupsRowFeed);
    log.log("Page header: cupsRowStep = %u", h.cupsRowStep);
}

} // namespace

bool RasterJob::run(Pipeline& job, JobSettings settings)
{
    const bool pages = printPages(job, settings);
    // A statement of its own, since joining the two calls with && would skip endJob after failed
    // pages.
    const bool ended = job.endJob();
    job.log().log("RasterFilter run: exiting - result: %d", pages && ended);
    return pages && ended;
}

bool RasterJob::printPages(Pipeline& job, JobSettings settings)
{
    JobLog& log = job.log();
    log.log("RasterFilter::run");
    // Declared before the reader it is passed to, so it is destroyed after it.
    JobWaiting waiting(job);
    RasterReader input(inputFD, waiting);
    const bool opened = input.open();
    if (!opened)
        log.log("Fail to open raster stream");

    // One header read; false at the end of the input, and (with an error reported) when the
    // header is damaged or the input fails.
    unsigned pages = 0;
    bool result = opened;
    cups_page_header2_t header;
    auto readHeader = [&]() {
        if (!opened)
            return false;
        if (input.readHeader(&header))
            return true;
        // Cancelling is tested first, so that a header cut short by it is not reported as damaged
        // data. A clean end of the input matches none of the branches and leaves `result` alone,
        // which is how a good job finishes.
        if (input.cancelled() || job.cancelled()) {
            result = false;
        } else if (input.readError()) {
            log.error(FaultText("RasterFilter run: reading the raster input failed"), "Cannot read the print data: %s",
                      strerror(input.readError()));
            result = false;
        } else if (!input.endedCleanly()) {
            log.error(FaultText("RasterFilter run: page header %u refused", pages + 1),
                      "The print data is damaged: page %u has no valid page header", pages + 1);
            result = false;
        }
        return false;
    };

    bool haveHeader = readHeader();
    if (haveHeader) {
        // `settings` is this call's own copy. The first header decides for the whole job; copies
        // and collation in later headers are not looked at.
        settings.copies = header.NumCopies;
        settings.collate = headerWord(header.Collate) != 0;
    }
    // Runs without a header too, on the settings as passed in, so that the endJob in run() follows
    // a startJob in every case.
    if (!job.startJob(settings))
        result = false;
    // Input that is not a raster stream at all (empty, or no sync word) is a failed job,
    // not an empty one: otherwise CUPS reports the job as printed and the pages are lost.
    if (!opened && !input.cancelled() && !job.cancelled()) {
        if (input.readError())
            log.error("Cannot read the print data: %s", strerror(input.readError()));
        else
            log.error("The print data is not a CUPS raster stream");
    }

    // `pages` goes up before the next header is read, so that messages name the right page: after
    // one finished page it is 1, and a damaged header is reported as page 2.
    for (; result && haveHeader; ++pages, haveHeader = readHeader()) {
        dumpPageHeader(log, header);
        // Checked before startPage, so lines are read only for pages whose line size matches their
        // width: 4960 CMYK pixels at 32 bits must come as 19840 bytes. A refused page was never
        // started and needs no endPage.
        const std::string reason = unsupportedPageReason(header);
        if (!reason.empty()) {
            log.error(FaultText("RasterFilter run: unsupported page: %s", reason.c_str()), "Unsupported page %u: %s",
                      pages + 1, reason.c_str());
            result = false;
            break;
        }
        bool good = job.startPage(rasterPageSetup(header));
        uint32_t line = 0;
        for (; good && line < header.cupsHeight; ++line) {
            // The line where it lies in the input buffer, or read into the pipeline's own line.
            const unsigned char* pixels = input.readLine(job.lineBuffer());
            if (!pixels) {
                const FaultText fault("RasterFilter run: cupsRasterReadPixels failed");
                // A cancel is not a fault of the data.
                if (input.cancelled() || job.cancelled())
                    log.fault("%s", fault.c_str());
                else if (input.readError())
                    log.error(fault, "Cannot read the print data: %s", strerror(input.readError()));
                else
                    log.error(fault, "The print data ends in the middle of page %u (line %u)", pages + 1, line + 1);
                good = false;
                break;
            }
            good = job.writeLine(pixels);
        }
        log.log("RasterFilter run: Processed %u lines", line);
        // endPage stands first so that it runs for a failed page as well; with the operands
        // swapped, a bad page would be left open.
        if (!job.endPage() || !good) {
            log.fault("endPage ");
            result = false;
        }
        // A cancelled job counts as failed even if its current page ended well, and no further
        // page is started.
        if (job.cancelled())
            result = false;
    }

    return result;
}
