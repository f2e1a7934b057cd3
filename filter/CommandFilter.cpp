// The mosaicCommand CUPS filter: a CUPS command file in (a file argument or standard input),
// the printer stream of what it asks for out on standard output. PrintSelfTestPage prints the
// built-in sample page with the queue's defaults and the job's options, as a document would
// print; ReportLevels reports the toners, whose levels a host-based printer does not tell.
#include "filter/CUPSFilter.h"
#include "raster/CommandFile.h"
#include "pipeline/Pipeline.h"
#include "records/MediaTable.h"
#include "samplepage/SamplePageJob.h"
#include "util/CUPSDebug.h"
#include "util/CupsMessageSink.h"

#include <cups/cups.h>
#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr unsigned kDpi = 600;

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
    page->width = page->widthPoints * kDpi / 72;
    page->height = page->heightPoints * kDpi / 72;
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

// The toners, as the Printer Application lists its supplies; -1: the printer does not tell.
void reportLevels()
{
    fputs("ATTR: marker-colors=#00FFFF,#FF00FF,#FFFF00,#000000\n"
          "ATTR: marker-names=\"Cyan Toner\",\"Magenta Toner\",\"Yellow Toner\",\"Black Toner\"\n"
          "ATTR: marker-types=toner,toner,toner,toner\n"
          "ATTR: marker-levels=-1,-1,-1,-1\n",
          stderr);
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
    for (size_t i = 0; status == 0 && i < commands.size(); ++i) {
        const std::string& command = commands[i];
        if (isCommand(command, kPrintSelfTestPage)) {
            if (!printed && !printSelfTestPage(filter, settings))
                status = 1;
            printed = true;
        } else if (isCommand(command, "ReportLevels")) {
            reportLevels();
        } else {
            fprintf(stderr, "INFO: The printer does not support the command %s\n", command.c_str());
        }
    }
    CPSDebugLog("mosaicCommand ending with result %d", status);
    DebugEnd();
    return status;
}
