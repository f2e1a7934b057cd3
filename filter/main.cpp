// The mosaicPrint CUPS filter: CUPS raster in (a file argument or standard input), the
// printer stream out on standard output, CUPS's message lines on standard error.
#include "filter/CUPSFilter.h"
#include "filter/TonerReport.h"
#include "pipeline/Pipeline.h"
#include "raster/RasterJob.h"
#include "util/CUPSDebug.h"
#include "util/CupsMessageSink.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (!argv || argc == 0) {
        fputs("no argc and argv!\n", stderr);
        fputs("ERROR: mosaicPrint was started without arguments\n", stderr);
        return 1;
    }
    DebugStart();
    CPSDebugLog("mosaicPrint starting");

    int status = 1;
    CUPSFilter filter;
    JobSettings settings;
    // A failed start-up must not look like a printed job to CUPS, and prints nothing.
    if (!filter.initCUPSFilter(argc, argv) || !filter.jobSettings(&settings)) {
        fprintf(stderr, "ERROR: %s\n", filter.startupError() ? filter.startupError() : "Filter start-up failed");
    } else {
        FdOutputSink printer(1);
        CupsMessageSink messages(2);
        Pipeline job(printer, messages, filter.cancelToken());
        status = RasterJob(filter.inputFD()).run(job, settings) ? 0 : 1;
        reportJobToner(job.tonerUsed(), filter, tonerLevelsFile(getenv("CUPS_CACHEDIR"), getenv("PRINTER")), job.log(),
                       messages);
    }

    CPSDebugLog("mosaicPrint ending with result %d", status);
    DebugEnd();
    return status;
}
