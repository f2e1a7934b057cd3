#include "filter/CUPSFilter.h"

#include "util/CUPSDebug.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

volatile sig_atomic_t gSigTerm = 0;
volatile sig_atomic_t gSigPipe = 0;

void signalHandler(int sig, siginfo_t*, void*)
{
    if (sig == SIGTERM)
        gSigTerm = 1;
    else if (sig == SIGPIPE)
        gSigPipe = 1;
}

namespace {

// A keyword matches when the first min(L, K + 1) bytes of the value equal those of the
// keyword (its NUL counting as its last byte): the keyword or any beginning of it, exactly.
bool matchesKeyword(const char* value, const char* keyword)
{
    size_t n = strlen(value);
    size_t k = strlen(keyword) + 1;
    return strncmp(value, keyword, n < k ? n : k) == 0;
}

bool installHandler(int sig)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    action.sa_sigaction = signalHandler;
    return sigaction(sig, &action, nullptr) == 0;
}

} // namespace

CUPSFilter::CUPSFilter() : options(new CDictionary) {}

CUPSFilter::~CUPSFilter()
{
    delete options;
    if (ppd) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations" // the PPD API is CUPS's filter interface
        ppdClose(ppd);
#pragma GCC diagnostic pop
    }
    if (sourceFD > 0)
        close(sourceFD);
}

bool CUPSFilter::initCUPSFilter(int count, char** vector)
{
    if (!installHandler(SIGTERM))
        CPSDebugLog("Failed to set SIGTERM handler");
    if (!installHandler(SIGPIPE))
        CPSDebugLog("Failed to set SIGPIPE handler");

    argc = count;
    argv = vector;
    setbuf(stderr, nullptr);

    bool result = false;
    bool lookUpPPD = false;
    if (argc > 6) {
        sourceFD = open(argv[6], O_RDONLY | O_CLOEXEC);
        if (sourceFD >= 0) {
            lookUpPPD = true;
        } else {
            sourceFD = 0;
            CPSDebugAssert_("Unable to open argv[6]");
            startupFailure = "Unable to open the print file";
        }
    } else if (argc == 6) {
        lookUpPPD = true;
    } else {
        CPSDebugAssert_("Not enough arguments");
        startupFailure = "Not enough arguments (usage: job-id user title copies options [file])";
    }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations" // the PPD API is CUPS's filter interface
    ppdFile = getenv("PPD");
    if (lookUpPPD) {
        if (!ppdFile)
            ppdFile = cupsGetPPD(argv[0]);
        if (ppdFile) {
            result = true;
        } else {
            CPSDebugAssert_("Unable to get ppd file");
            startupFailure = "Unable to find the printer's PPD file";
        }
    }

    if (argc > 0)
        CPSDebugLog("argv[0] = %s", argv[0]);
    if (argc > 4)
        CPSDebugLog("argv[4] = %s", argv[4]);
    if (argc > 6)
        CPSDebugLog("argv[6] = %s", argv[6]);
    CPSDebugLog("ppdFile = %s", ppdFile ? ppdFile : "(null)");
    CPSDebugLog("sourceFD = %d", sourceFD);

    if (result) {
        ppd = ppdOpenFile(ppdFile);
        if (!ppd) {
            CPSDebugAssert_("Unable to open ppd file");
        } else {
            if (ppd->num_filters > 0 && ppd->filters && ppd->filters[0]) {
                CPSDebugLog("fileter path =  %s", ppd->filters[0]);
                char* parent = getParentPath(ppd->filters[0]);
                CPSDebugLog("fileter path =  %s", parent ? parent : "(null)");
                free(parent);
            }
            for (int i = 0; i < ppd->num_attrs; ++i) {
                const ppd_attr_t* attr = ppd->attrs[i];
                if (strncmp(attr->name, "Default", 7) != 0)
                    continue;
                const char* key = attr->name + 7;
                const char* value = attr->value ? attr->value : "";
                options->setObjectForKey(value, key);
                CPSDebugLog("ppd default %s = %s", key, value);
            }
        }
    }
#pragma GCC diagnostic pop

    loadOptions();
    return result;
}

void CUPSFilter::loadOptions()
{
    if (argc < 6 || !argv[5])
        return;
    cups_option_t* parsed = nullptr;
    int count = cupsParseOptions(argv[5], 0, &parsed);
    for (int i = 0; i < count; ++i) {
        options->setObjectForKey(parsed[i].value, parsed[i].name);
        CPSDebugLog("Option %s = %s", parsed[i].name, parsed[i].value);
    }
    cupsFreeOptions(count, parsed);
}

bool CUPSFilter::run()
{
    CPSDebugLog("CUPSFIlter run: ");

    copies = (argc > 4 && argv[4]) ? (int)strtol(argv[4], nullptr, 10) : 0;
    if (copies == 0)
        copies = 1;
    CPSDebugLog("copies= %d", copies);

    jobName = argc > 3 ? argv[3] : nullptr;
    CPSDebugLog("jobName= %s", jobName ? jobName : "(null)");

    const char* duplexValue = stringForOption("Duplex");
    CPSDebugLog("duplexValue= %s", duplexValue ? duplexValue : "(null)");
    if (strCmp(duplexValue, "DuplexNoTumble") == 0) {
        duplex = canDuplexPaperSize();
        CPSDebugLog("CUPSFIlter  duplex = %d", duplex);
        duplexNoTumble = true;
    } else if (strCmp(duplexValue, "DuplexTumble") == 0) {
        duplex = canDuplexPaperSize();
        CPSDebugLog("CUPSFIlter  duplex = %d", duplex);
    }

    doTonerSave = false;
    tonerSaveDegree = 1.0f;
    const char* tonerSave = stringForOption("TonerSave");
    if (tonerSave && *tonerSave) {
        if (matchesKeyword(tonerSave, "NoSave")) {
            // off
        } else if (matchesKeyword(tonerSave, "WeakSave")) {
            doTonerSave = true;
            tonerSaveDegree = 0.75f;
        } else if (matchesKeyword(tonerSave, "Save")) {
            doTonerSave = true;
            tonerSaveDegree = 0.5f;
        }
    }

    const char* gray = stringForOption("GrayReproduction");
    isBlackWithK = !gray || !*gray || matchesKeyword(gray, "K");

    CPSDebugLog("CUPSFIlter run: exiting with result %d", 1);
    return true;
}

bool CUPSFilter::canDuplexPaperSize()
{
    static const char* const kSimplexSizes[] = {
        "A5",       "B6",    "A6",       "Statement",       "Env10",       "EnvMonarch", "EnvC5",
        "EnvC6",    "EnvDL", "Postcard", "DoublePostcardRotated", "A5Rotated", "EnvChou3",   "EnvYoh3",
    };
    static const char* const kSimplexPapers[] = {
        "Plain90", "Thick", "Thick160", "Bond", "Cardstock", "Labels", "Envelope",
    };

    const char* media = stringForOption("media");
    if (!media)
        media = stringForOption("PageSize");
    const char* paperType = stringForOption("MediaType");
    CPSDebugLog("media =%s -- paperType  = %s", media ? media : "(null)", paperType ? paperType : "(null)");

    bool result = true;
    if (media) {
        if (strncasecmp(media, "Custom", 6) == 0)
            result = false;
        for (const char* size : kSimplexSizes)
            if (strCmp(media, size) == 0)
                result = false;
    }
    if (paperType)
        for (const char* paper : kSimplexPapers)
            if (strCmp(paperType, paper) == 0)
                result = false;
    CPSDebugLog("canDuplexPaperSize result = %d", result);
    return result;
}

void CUPSFilter::reportJobError(const char* fmt, ...)
{
    if (jobErrorReported)
        return;
    jobErrorReported = true;
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    fprintf(stderr, "ERROR: %s\n", text);
}

bool CUPSFilter::cancelled()
{
    if (gSigTerm)
        CPSDebugLog("Detected SIGTERM");
    if (gSigPipe)
        CPSDebugLog("Detected SIGPIPE");
    return gSigTerm != 0;
}

const char* CUPSFilter::stringForOption(const char* name) const
{
    return options->objectForKey(name);
}

bool CUPSFilter::boolForOption(const char* name) const
{
    const char* value = stringForOption(name);
    return value && (strCmp(value, "true") == 0 || strCmp(value, "yes") == 0);
}

int CUPSFilter::intForOption(const char* name) const
{
    const char* value = stringForOption(name);
    return value ? (int)strtol(value, nullptr, 10) : 0;
}

const char* CUPSFilter::stringForPPDAttr(const char*) const
{
    return nullptr;
}

bool CUPSFilter::boolForPPDAttr(const char*) const
{
    return false;
}
