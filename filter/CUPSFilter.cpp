/*
 * Turns the CUPS filter arguments, the PPD and the job's options into an open input, an option
 * store and a JobSettings value. initCUPSFilter has to run first: it installs the signal handling,
 * opens the input, stores the PPD defaults and then lays the job's options over them. jobSettings
 * and canDuplexPaperSize read that store through stringForOption. Failures leave their reason in
 * startupFailure for the caller to print, and SIGTERM reaches the job through the cancel token,
 * which gCancelOnSigterm points to while the filter lives.
 */
#include "filter/CUPSFilter.h"

#include "records/MediaTable.h"
#include "util/CUPSDebug.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The filter runs one job per process; its SIGTERM handler can only reach that job's token
// through a process-wide pointer.
CancelToken* gCancelOnSigterm = nullptr;

void onSigterm(int)
{
    // The pointer is null once the filter is destroyed, so a late SIGTERM does nothing instead of
    // touching a dead token.
    if (gCancelOnSigterm)
        gCancelOnSigterm->cancel();
}

bool installHandlers(CancelToken* token)
{
    // Set before the handler is installed, so that a SIGTERM arriving straight afterwards already
    // finds its token.
    gCancelOnSigterm = token;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    // Interrupted reads and writes resume where the system can restart them, so a cancel has to be
    // noticed through the token, not through EINTR.
    action.sa_flags = SA_RESTART;
    action.sa_handler = onSigterm;
    bool ok = sigaction(SIGTERM, &action, nullptr) == 0;
    // A printer that goes away fails the next write (EPIPE) instead of ending the process.
    action.sa_handler = SIG_IGN;
    // ok is tested last so that SIGPIPE is set to be ignored even when the SIGTERM handler could
    // not be installed.
    return sigaction(SIGPIPE, &action, nullptr) == 0 && ok;
}

// A keyword matches when the first min(L, K + 1) bytes of the value equal those of the
// keyword (its NUL counting as its last byte): the keyword or any beginning of it, exactly.
bool matchesKeyword(const char* value, const char* keyword)
{
    // Against NoSave, the value "No" compares 2 bytes and matches, while "NoSaveX" compares 7
    // bytes, meets the keyword's NUL at the X and fails. An empty value compares no bytes and
    // matches whatever the keyword, so callers test for it first.
    size_t n = strlen(value);
    size_t k = strlen(keyword) + 1;
    return strncmp(value, keyword, n < k ? n : k) == 0;
}

} // namespace

CUPSFilter::CUPSFilter() = default;

CUPSFilter::~CUPSFilter()
{
    // The pointer is cleared only if it still names this filter's token, leaving one that another
    // filter has installed.
    if (gCancelOnSigterm == &cancel)
        gCancelOnSigterm = nullptr;
    if (ppd) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations" // the PPD API is CUPS's filter interface
        ppdClose(ppd);
#pragma GCC diagnostic pop
    }
    // Descriptor 0 is standard input, which this class did not open and therefore leaves open.
    if (sourceFD > 0)
        close(sourceFD);
}

bool CUPSFilter::initCUPSFilter(int count, char** vector)
{
    if (!installHandlers(&cancel))
        CPSDebugLog("Failed to set SIGTERM handler");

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
            // Back to 0 from the failed open's -1; the destructor then has nothing to close.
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
    const char* ppdFile = getenv("PPD");
    if (lookUpPPD) {
        // The PPD variable wins; otherwise the PPD is looked up by argv[0], in which CUPS passes
        // the queue's name.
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
            for (int i = 0; i < ppd->num_attrs; ++i) {
                const ppd_attr_t* attr = ppd->attrs[i];
                if (strncmp(attr->name, "Default", 7) != 0)
                    continue;
                // Skips the 7 letters of "Default", so DefaultPageSize is stored as PageSize, the
                // name under which a job option would arrive. A missing value is stored as an
                // empty string, which jobSettings mostly treats like an option not given.
                const char* key = attr->name + 7;
                const char* value = attr->value ? attr->value : "";
                options.setObjectForKey(value, key);
                CPSDebugLog("ppd default %s = %s", key, value);
            }
        }
    }
#pragma GCC diagnostic pop

    // Comes after the PPD defaults so that the job's values take precedence over them.
    loadOptions();
    return result;
}

void CUPSFilter::loadOptions()
{
    if (argc < 6 || !argv[5])
        return;
    // cupsParseOptions adds to an existing array, so it has to start from null with a count of 0.
    cups_option_t* parsed = nullptr;
    int count = cupsParseOptions(argv[5], 0, &parsed);
    for (int i = 0; i < count; ++i) {
        options.setObjectForKey(parsed[i].value, parsed[i].name);
        CPSDebugLog("Option %s = %s", parsed[i].name, parsed[i].value);
    }
    cupsFreeOptions(count, parsed);
}

bool CUPSFilter::jobSettings(JobSettings* settings)
{
    // Filled locally and copied out at the end, so a refused option leaves the caller's settings
    // untouched. Unknown Gradiation and MediaType values refuse the job; an unknown InputSlot,
    // Duplex or TonerSave value just keeps the default in JobSettings.
    JobSettings s;
    // Copies and collation come from the raster's page header, which the printer follows.
    s.title = argc > 3 && argv[3] ? argv[3] : "";
    CPSDebugLog("jobName= %s", s.title.c_str());

    const char* gradiation = stringForOption("Gradiation");
    if (gradiation && *gradiation && !findQuality(gradiation, &s.quality)) {
        startupFailure = std::string("The printer does not support Gradiation=") + gradiation;
        return false;
    }
    const char* mediaType = stringForOption("MediaType");
    if (mediaType && *mediaType) {
        const MediaType* type = findMediaType(mediaType);
        if (!type) {
            startupFailure = std::string("The printer does not support MediaType=") + mediaType;
            return false;
        }
        s.mediaType = type->code;
    }
    if (const InputSlot* slot = findInputSlot(stringForOption("InputSlot")))
        s.inputSlot = slot->code;

    const char* duplexValue = stringForOption("Duplex");
    CPSDebugLog("duplexValue= %s", duplexValue ? duplexValue : "(null)");
    if (strCmp(duplexValue, "DuplexNoTumble") == 0 && canDuplexPaperSize())
        s.duplex = Duplex::LongEdge;
    else if (strCmp(duplexValue, "DuplexTumble") == 0 && canDuplexPaperSize())
        s.duplex = Duplex::ShortEdge;

    const char* tonerSave = stringForOption("TonerSave");
    if (tonerSave && *tonerSave) {
        if (matchesKeyword(tonerSave, "NoSave"))
            s.toner = TonerSave::None;
        else if (matchesKeyword(tonerSave, "WeakSave"))
            s.toner = TonerSave::Light;
        else if (matchesKeyword(tonerSave, "Save"))
            s.toner = TonerSave::Strong;
    }

    const char* gray = stringForOption("GrayReproduction");
    // A missing or empty value means black only. The keyword is a single letter, so "K" matches
    // but "KCMY" does not, and other values select four toners.
    s.gray = !gray || !*gray || matchesKeyword(gray, "K") ? GrayReproduction::BlackOnly : GrayReproduction::FourToners;
    *settings = s;
    return true;
}

bool CUPSFilter::canDuplexPaperSize() const
{
    // PageSize is consulted only when media is absent; an unrecognised media value does not fall
    // back to it.
    const char* media = stringForOption("media");
    if (!media)
        media = stringForOption("PageSize");
    const char* paperType = stringForOption("MediaType");
    CPSDebugLog("media =%s -- paperType  = %s", media ? media : "(null)", paperType ? paperType : "(null)");

    const MediaType* type = findMediaType(paperType);
    const PaperSize* paper = findPaperSize(media);
    // A paper that is neither the table's nor a custom size (or none named) leaves the
    // decision to the media type.
    const bool named = paper || (media && strncasecmp(media, "Custom", 6) == 0);
    // For a custom size paper is null here, and sheetTurns has to decide without a table entry.
    const bool result = named ? sheetTurns(paper, type) : mediaTypeTurns(type);
    CPSDebugLog("canDuplexPaperSize result = %d", result);
    return result;
}

const char* CUPSFilter::stringForOption(const char* name) const
{
    return options.objectForKey(name);
}
