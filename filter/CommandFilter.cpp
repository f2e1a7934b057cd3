// The mosaicCommand CUPS filter: a CUPS command file in (a file argument or standard input),
// the printer stream of what it asks for out on standard output. PrintSelfTestPage prints the
// built-in sample page with the queue's defaults and the job's options, as a document would
// print; ReportLevels reports the toners' estimated levels, which the filter keeps for the queue
// (a host-based printer tells none), and NewCyanCartridge to NewBlackCartridge note a new cartridge.
#include "filter/CUPSFilter.h"
#include "filter/TonerReport.h"
#include "pipeline/Pipeline.h"
#include "raster/CommandFile.h"
#include "records/MediaTable.h"
#include "samplepage/SamplePageJob.h"
#include "util/CUPSDebug.h"
#include "util/CupsMessageSink.h"

#include <cups/cups.h>
#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The page of the queue's paper (its PageSize, in whole points as the PPD's page headers carry
// it) and colour model; false for a paper size PWG cannot measure.
bool testPageSetup(const CUPSFilter& filter, const JobSettings& settings, PageSetup* page)
{
    const char* size = filter.stringForOption("media");
    if (!size || !pwgMediaForPPD(size))
        size = filter.stringForOption("PageSize");
    const pwg_media_t* media = size ? pwgMediaForPPD(size) : nullptr;
    if (!media)
        return false;
    page->widthPoints = (unsigned)std::lround(media->width * 72.0 / 2540);
    page->heightPoints = (unsigned)std::lround(media->length * 72.0 / 2540);
    page->width = page->widthPoints * kPrinterDpi / 72;
    page->height = page->heightPoints * kPrinterDpi / 72;
    const PaperSize* paper = findPaperSize(size);
    page->paperSize = paper ? paper->code : 255;
    page->mediaType = settings.mediaType;
    const char* model = filter.stringForOption("ColorModel");
    page->format = model && strcasecmp(model, "Gray") == 0 ? PixelFormat::Black : PixelFormat::Cmyk;
    return true;
}

bool printSelfTestPage(CUPSFilter& filter, const JobSettings& settings)
{
    PageSetup page;
    if (!testPageSetup(filter, settings, &page)) {
        fprintf(stderr, "ERROR: The test page cannot be printed on paper of size %s\n",
                filter.stringForOption("PageSize") ? filter.stringForOption("PageSize") : "(none)");
        return false;
    }
    FdOutputSink printer(1);
    CupsMessageSink messages(2);
    Pipeline job(printer, messages, filter.cancelToken());
    const bool printed = printSamplePage(job, settings, page);
    return job.endJob() && printed;
}

} // namespace

int main(int argc, char** argv)
{
    if (!argv || argc == 0) {
        fputs("ERROR: mosaicCommand was started without arguments\n", stderr);
        return 1;
    }
    DebugStart();
    CUPSFilter filter;
    JobSettings settings;
    std::string text;
    std::vector<std::string> commands;
    int status = 0;
    if (!filter.initCUPSFilter(argc, argv) || !filter.jobSettings(&settings)) {
        fprintf(stderr, "ERROR: %s\n", filter.startupError() ? filter.startupError() : "Filter start-up failed");
        status = 1;
    } else if (!readCommandText(filter.inputFD(), &text) || !parseCommandFile(text, &commands)) {
        fputs("ERROR: The print data is not a CUPS command file\n", stderr);
        status = 1;
    }
    // One test page however often the file asks for it: the job is one page.
    bool printed = false;
    CupsMessageSink messages(2);
    const std::string levelsFile = tonerLevelsFile(getenv("CUPS_CACHEDIR"), getenv("PRINTER"));
    Toner toner;
    for (size_t i = 0; status == 0 && i < commands.size(); ++i) {
        const std::string& command = commands[i];
        if (isCommand(command, kPrintSelfTestPage)) {
            if (!printed && !printSelfTestPage(filter, settings))
                status = 1;
            printed = true;
        } else if (isCommand(command, "ReportLevels")) {
            reportTonerLevels(filter, levelsFile, messages);
        } else if (newCartridgeCommand(command, &toner)) {
            if (!noteNewCartridge(toner, filter, levelsFile, messages))
                status = 1;
        } else {
            fprintf(stderr, "INFO: The printer does not support the command %s\n", command.c_str());
        }
    }
    CPSDebugLog("mosaicCommand ending with result %d", status);
    DebugEnd();
    return status;
}
