// PPD defaults and job options: the bytes before the first NUL are the PPD file, the rest
// the job's option text. Start-up, the job settings and the option readers must cope.
#include "filter/CUPSFilter.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
int ppdFD = -1;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The PPD lives in memory; libcups opens it by its /proc path.
    ppdFD = memfd_create("ppd", 0);
    setenv("PPD", ("/proc/self/fd/" + std::to_string(ppdFD)).c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint8_t* nul = static_cast<const uint8_t*>(memchr(data, 0, size));
    const size_t ppdLength = nul ? (size_t)(nul - data) : size;
    std::string optionText = nul ? std::string((const char*)nul + 1, size - ppdLength - 1) : std::string();
    optionText = optionText.c_str(); // an argument ends at its first NUL

    if (ftruncate(ppdFD, 0) != 0 || pwrite(ppdFD, data, ppdLength, 0) != (ssize_t)ppdLength)
        abort();

    char* argv[] = {(char*)"fuzz-queue",
                    (char*)"1",
                    (char*)"user",
                    (char*)"title",
                    (char*)"2",
                    const_cast<char*>(optionText.c_str()),
                    nullptr};
    CUPSFilter filter;
    if (filter.initCUPSFilter(6, argv)) {
        JobSettings settings;
        if (!filter.jobSettings(&settings))
            (void)strlen(filter.startupError());
        for (const char* name : {"Duplex", "PageSize", "media", "MediaType", "Gradiation", "InputSlot", ""}) {
            const char* value = filter.stringForOption(name);
            if (value)
                (void)strlen(value);
        }
    }
    return 0;
}
