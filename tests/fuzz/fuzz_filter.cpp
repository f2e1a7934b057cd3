// The whole filter in one process on an in-memory raster stream: the first byte picks the
// job options, the rest is the raster input on standard input. The printer stream goes to
// /dev/null; the filter must neither crash nor touch memory it does not own.
#include "filter/CUPSFilter.h"
#include "pipeline/Pipeline.h"
#include "raster/RasterJob.h"
#include "util/CupsMessageSink.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

int inputFD = -1;

const char* const kOptions[] = {
    "",
    "Gradiation=Standard",
    "Gradiation=Fine",
    "Duplex=DuplexNoTumble",
    "Duplex=DuplexTumble MediaType=Letterhead Gradiation=Standard",
    "TonerSave=Save GrayReproduction=CMY+K",
    "Duplex=DuplexNoTumble Gradiation=Fine TonerSave=WeakSave",
    "MediaType=Thick Gradiation=Fine",
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
    setenv("PPD", MOSAIC_TEST_DATA "/minimal.ppd", 1);
    inputFD = memfd_create("raster", 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const char* options = kOptions[data[0] % (sizeof kOptions / sizeof kOptions[0])];
    if (ftruncate(inputFD, 0) != 0 || pwrite(inputFD, data + 1, size - 1, 0) != (ssize_t)(size - 1))
        abort();
    lseek(inputFD, 0, SEEK_SET);
    dup2(inputFD, 0);

    char* argv[] = {(char*)"fuzz-queue", (char*)"1",     (char*)"user", (char*)"title",
                    (char*)"1",          (char*)options, nullptr};
    CUPSFilter filter;
    JobSettings settings;
    if (filter.initCUPSFilter(6, argv) && filter.jobSettings(&settings)) {
        FdOutputSink printer(1);
        CupsMessageSink messages(2);
        Pipeline job(printer, messages, filter.cancelToken());
        RasterJob(filter.inputFD()).run(job, settings);
    }
    return 0;
}
