// Entry point of the mosaicPrint CUPS filter.
#include "filter/GDIFilter.h"
#include "util/CUPSDebug.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (!argv || argc == 0) {
        fputs("no argc and argv!\n", stderr);
        fputs("ERROR: mosaicPrint was started without arguments\n", stderr);
        return 1;
    }
    DebugStart();
    CPSDebugLog("mosaicPrint starting");

    int status;
    GDIFilter* filter = new GDIFilter;
    if (!filter->initCUPSFilter(argc, argv)) {
        // A failed start-up must not look like a printed job to CUPS.
        fprintf(stderr, "ERROR: %s\n", filter->startupError() ? filter->startupError() : "Filter start-up failed");
        delete filter;
        status = 1;
    } else {
        status = filter->run() ? 0 : 1;
        delete filter;
    }

    CPSDebugLog("mosaicPrint ending with result %d", status);
    DebugEnd();
    return status;
}
