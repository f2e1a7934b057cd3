// The printing pipeline as a front end drives it: a job of pages of lines pushed in, the
// printer stream out through the job's output sink. The stages are composed here, in the
// order a line travels: colour stage, plane screener, stream writer.
//
//   Pipeline job(output, messages, cancel);
//   job.startJob(settings);
//   for each page: job.startPage(page); for each line: job.writeLine(pixels); job.endPage();
//   job.endJob();
//
// A Pipeline runs one job. Every call answers false once the job cannot go on (a failure
// was reported through the message sink, or the cancel token was set); the front end then
// skips to endJob, which always ends the stream properly (with the cancel command when the
// job did not go through).
#pragma once

#include "colour/ColourStage.h"
#include "planar/PlanarFilter.h"
#include "settings/JobSettings.h"
#include "stream/GDIFilter.h"
#include "util/JobContext.h"
#include "util/WorkerPool.h"

#include <cstdint>
#include <vector>

// The channels with toner on a converted line: bit c for channel c of a CMYK line, 0xF for any
// toner on a gray line; *any gets the OR of every byte.
unsigned lineInk(const unsigned char* line, size_t bytes, unsigned channels, unsigned char* any);

class Pipeline {
public:
    Pipeline(OutputSink& output, MessageSink& messages, const CancelToken& cancel);
    ~Pipeline();
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    bool startJob(const JobSettings& settings);
    bool startPage(const PageSetup& page);
    // One line of the page: width x bytesPerPixel bytes. The line may be the one lineBuffer()
    // gives, filled in place: it is then not copied.
    bool writeLine(const unsigned char* pixels);
    unsigned char* lineBuffer() { return page.format == PixelFormat::Rgb ? input.data() : line.data(); }
    // While the front end waits for input: sends the bands whose lines are all in.
    bool idle();
    // Ends the page; a page cut short ends here too (its complete bands are sent).
    bool endPage();
    // Adds the blank back side a duplex job may need, sends what is held and ends the
    // stream; false when the job did not go through.
    bool endJob();

    // Why the printer cannot take such a page, or null.
    static const char* pageProblem(const PageSetup& page);
    // Pages started so far.
    unsigned pages() const { return pageCount; }
    // The toner of the pages that went to the printer whole, copies included; each page's own
    // figure goes to the message sink as it leaves.
    const TonerUse& tonerUsed() const { return writer.tonerUsed(); }
    JobLog& log() { return jobLog; }
    bool cancelled() const;
    // Shows the job's first page, as its halftoned planes go to the printer, to `view`; before
    // startJob.
    void viewFirstPage(FirstPageView& view) { writer.viewFirstPage(&view); }

private:
    bool startPageAs(const PageSetup& page, bool blankBackSide);
    bool sendLine(unsigned char* line);
    bool sendBlankBackSide();

    JobSettings settings;
    const CancelToken& cancel;
    JobLog jobLog;
    WorkerPool workers;
    ColourStage colour;
    PlanarFilter planes;
    GDIFilter writer;

    // The page being received.
    PageSetup page;
    bool inPage = false;
    bool pageGood = false;
    bool writerStarted = false; // endPage owes the screener and the writer their endPage
    bool bandsGoing = true;     // every band the page asked the writer for went out
    uint32_t lineNumber = 0;
    unsigned char blankAccumulator = 0;
    // How the page is halftoned; a turned back side (flipped) is also mirrored here.
    PlaneGeometry geometry;
    // The converted line: geometry.linePixels, the page width rounded up to an even number of
    // pixels. The padding pixel starts as paper; mirroring moves it into the line, as the
    // printer's back sides have always been made.
    std::vector<unsigned char> line;
    // An RGB page's line as it arrives (width x 3 bytes); empty for other pages.
    std::vector<unsigned char> input;
    unsigned pageCount = 0;
    bool jobGood = true;
};
