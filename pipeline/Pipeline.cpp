#include "pipeline/Pipeline.h"

#include <cstring>
#include <new>

namespace {

// The printer stream carries line widths in bits and line counts in 16-bit fields; the
// deepest halftone has 4 bits per pixel and pads each plane line to 128 bits.
constexpr uint64_t kMaxPlaneLineBits = 65535;
constexpr uint64_t kMaxPageLines = 65535;
// Screening and compression split their work by plane: more threads than planes find no work.
constexpr int kMaxWorkers = 4;

} // namespace

Pipeline::Pipeline(OutputSink& output, MessageSink& messages, const CancelToken& cancelToken)
    : cancel(cancelToken), jobLog(messages), planes(workers, jobLog), writer(planes, workers, output, cancel, jobLog)
{
}

Pipeline::~Pipeline() = default;

bool Pipeline::cancelled() const
{
    return cancel.cancelled();
}

const char* Pipeline::pageProblem(const PageSetup& p)
{
    if (p.width < 1)
        return "the page has no width";
    const uint64_t planeBits = ((uint64_t)p.width * 4 + 127) / 128 * 128;
    if (planeBits > kMaxPlaneLineBits)
        return "the page is too wide for the printer";
    if (p.height > kMaxPageLines)
        return "the page is too long for the printer";
    return nullptr;
}

bool Pipeline::startJob(const JobSettings& jobSettings)
{
    settings = jobSettings;
    jobLog.log("doTonerSave=%d", settings.savesToner());
    jobLog.log("tonerSaveDegree=%f", (double)tonerShare(settings.toner));
    jobLog.log("isBlackWithK=%d", settings.gray == GrayReproduction::BlackOnly);
    colour.open(jobLog, settings.gray == GrayReproduction::FourToners);
    workers.start(kMaxWorkers);
    writer.startJob(settings);
    jobGood = !cancelled();
    return jobGood;
}

bool Pipeline::startPage(const PageSetup& setup)
{
    if (inPage)
        endPage();
    inPage = true;
    page = setup;
    pageGood = jobGood && startPageAs(setup, false);
    jobGood = jobGood && pageGood;
    return pageGood;
}

bool Pipeline::startPageAs(const PageSetup& setup, bool blankBackSide)
{
    writerStarted = false;
    if (const char* reason = pageProblem(setup)) {
        jobLog.error(FaultText("RasterFilter run: unsupported page: %s", reason), "Unsupported page %u: %s",
                     pageCount + 1, reason);
        return false;
    }
    if (!colour.prepare(setup.format)) {
        jobLog.error("Page %u: its colours cannot be converted for the printer", pageCount + 1);
        return false;
    }
    geometry = planeGeometry(setup, settings, pageCount);
    try {
        line.assign((size_t)geometry.linePixels * setup.channels(), 0);
        // RGB lines arrive narrower than they leave, so they come in beside the line.
        input.resize(setup.format == PixelFormat::Rgb ? (size_t)setup.width * 3 : 0);
    } catch (const std::bad_alloc&) {
        jobLog.error("Out of memory for page %u", pageCount + 1);
        return false;
    }
    jobLog.log("RasterFilter run: rasterByteCount: %d, rasterPixelCount: %d", (int)line.size(),
               (int)geometry.linePixels);
    blankAccumulator = 0;
    lineNumber = 0;
    bandsGoing = true;
    writerStarted = true;
    // The screener's page first: the writer reads its bands. The writer starts the page even
    // when the screener could not, so that the stream begins with the job header all the same.
    const bool screening = planes.startPage(geometry, pageCount);
    return writer.startPage(setup, pageCount, blankBackSide, screening) && screening && !cancelled();
}

bool Pipeline::writeLine(const unsigned char* pixels)
{
    if (!inPage || !pageGood)
        return false;
    if (cancelled() || lineNumber >= page.height) {
        jobLog.fault("RasterFilter run: cupsRasterReadPixels failed");
        pageGood = jobGood = false;
        return false;
    }
    // The conversion reads the line where it lies (in the reader's input buffer, say) and
    // writes it where the screener takes it: no copy on either side. CMYK without a transform
    // passes as it came.
    unsigned char* converted = planes.nextLine();
    const size_t pixelBytes = (size_t)page.width * page.channels();
    memset(converted + pixelBytes, 0, line.size() - pixelBytes); // past the page's width
    if (page.format == PixelFormat::Cmyk && !colour.ready()) {
        memcpy(converted, pixels, pixelBytes);
    } else {
        colour.convert(page.format, pixels, converted, page.width);
    }
    if (settings.savesToner())
        ColourStage::saveToner(converted, (uint32_t)line.size(), tonerShare(settings.toner));
    if (geometry.flipped)
        ColourStage::mirror(converted, geometry.linePixels, page.channels());
    if (!sendLine(converted))
        pageGood = jobGood = false;
    return pageGood;
}

unsigned lineInk(const unsigned char* bytes, size_t count, unsigned channels, unsigned char* any)
{
    // Thirty-two bytes at a time, then eight; the byte-wise OR of the 8-byte lanes is the OR of
    // every byte, and on a CMYK line byte j of a lane holds channel j mod 4.
    typedef uint64_t Lanes __attribute__((vector_size(16)));
    Lanes first = {0, 0}, second = {0, 0};
    size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        Lanes a, b;
        memcpy(&a, bytes + i, sizeof a);
        memcpy(&b, bytes + i + 16, sizeof b);
        first |= a;
        second |= b;
    }
    first |= second;
    uint64_t wide = first[0] | first[1];
    for (; i + 8 <= count; i += 8) {
        uint64_t word;
        memcpy(&word, bytes + i, sizeof word);
        wide |= word;
    }
    unsigned char tail = 0;
    for (; i < count; ++i)
        tail |= bytes[i];
    unsigned char acc = tail;
    for (int shift = 0; shift < 64; shift += 8)
        acc |= (unsigned char)(wide >> shift);
    *any = acc;
    if (channels != 4 || tail != 0)
        return acc ? 0xF : 0;
    const uint64_t lanes = wide | (wide >> 32);
    unsigned ink = 0;
    for (unsigned c = 0; c < 4; ++c)
        if ((lanes >> (8 * c)) & 0xFF)
            ink |= 1u << c;
    return ink;
}

bool Pipeline::sendLine(unsigned char* bytes)
{
    unsigned char any;
    const unsigned ink = lineInk(bytes, line.size(), page.channels(), &any);
    blankAccumulator |= any;
    ++lineNumber;
    if (!planes.addLine(bytes, ink))
        return false;
    bandsGoing = writer.sendBands(blankAccumulator == 0);
    return bandsGoing;
}

bool Pipeline::idle()
{
    if (!inPage || !pageGood)
        return jobGood;
    if (!planes.finishScreening()) {
        pageGood = jobGood = false;
        return false;
    }
    bandsGoing = writer.sendScreenedBands(blankAccumulator == 0);
    pageGood = jobGood = bandsGoing;
    return pageGood;
}

bool Pipeline::endPage()
{
    if (!inPage)
        return false;
    inPage = false;
    if (writerStarted) {
        // A page stopped early by its data still sends every band that a line after it was
        // received for, as if each had gone out when that line came: the lines received are
        // screened first.
        int32_t owed = 0;
        if (bandsGoing && !geometry.flipped && !cancelled() && planes.finishScreening() && planes.screenedLines() > 0)
            owed = (int32_t)((planes.screenedLines() - 1) / (uint32_t)geometry.bandHeight);
        writer.endPage(owed);
        planes.endPage();
    }
    writerStarted = false;
    jobLog.log("RasterFilter endPage: blankAccumulator = 0x%2.2x", blankAccumulator);
    ++pageCount;
    std::vector<unsigned char>().swap(line);
    std::vector<unsigned char>().swap(input);
    const bool whole = pageGood && lineNumber == page.height && !cancelled();
    jobGood = jobGood && whole;
    return whole;
}

bool Pipeline::sendBlankBackSide()
{
    inPage = true;
    pageGood = startPageAs(page, true);
    // Paper white needs no conversion.
    for (uint32_t y = 0; pageGood && y < page.height; ++y)
        pageGood = !cancelled() && sendLine(line.data());
    const bool good = pageGood;
    const bool wasGood = jobGood;
    endPage();
    jobGood = wasGood;
    return good;
}

bool Pipeline::endJob()
{
    if (inPage)
        endPage();
    if (jobGood && writer.wantsBlankBackSide(pageCount) && !cancelled())
        sendBlankBackSide();
    // The writer decides once whether the job went through; the stream's end says the same.
    const bool whole = writer.endJob(jobGood);
    workers.stop();
    colour.close();
    return whole;
}
