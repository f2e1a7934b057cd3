// PPD defaults and job options: the bytes before the first NUL are the PPD file, the rest
// the job's option text. Start-up, the job settings and the option readers must cope.
#include "filter/CUPSFilter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
std::string ppdPath;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* dir = getenv("TMPDIR");
    ppdPath = std::string(dir && *dir ? dir : "/tmp") + "/fuzz-options-" + std::to_string(getpid()) + ".ppd";
    setenv("PPD", ppdPath.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint8_t* nul = static_cast<const uint8_t*>(memchr(data, 0, size));
    const size_t ppdLength = nul ? (size_t)(nul - data) : size;
    std::string optionText = nul ? std::string((const char*)nul + 1, size - ppdLength - 1) : std::string();
    optionText = optionText.c_str(); // an argument ends at its first NUL

    FILE* f = fopen(ppdPath.c_str(), "wb");
    if (!f)
        abort();
    fwrite(data, 1, ppdLength, f);
    fclose(f);

    char* argv[] = {(char*)"fuzz-queue", (char*)"1", (char*)"user", (char*)"title", (char*)"2",
                    const_cast<char*>(optionText.c_str()), nullptr};
    CUPSFilter filter;
    if (filter.initCUPSFilter(6, argv)) {
        filter.run();
        filter.canDuplexPaperSize();
        for (const char* name : {"Duplex", "PageSize", "media", "MediaType", "Gradiation", "InputSlot", ""}) {
            const char* value = filter.stringForOption(name);
            if (value)
                (void)strlen(value);
            filter.boolForOption(name);
            filter.intForOption(name);
        }
    }
    return 0;
}
