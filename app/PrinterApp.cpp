#include "app/PrinterApp.h"

#include "app/KeptJobs.h"
#include "app/Labels.h"
#include "app/PdfFilter.h"
#include "app/PrinterDriver.h"
#include "app/TestPage.h"
#include "app/TonerEstimates.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace {

constexpr char kSystemName[] = "Mosaic Printer Application";

// PAPPL's web pages; configuration stays with local clients unless listening is widened,
// and a password can be set on the security page. TLS is off: PAPPL 1.3 otherwise reports
// printer URIs whose uri-security-supported its listeners cannot keep.
constexpr pappl_soptions_t kOptions =
    PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE | PAPPL_SOPTIONS_WEB_SECURITY | PAPPL_SOPTIONS_NO_TLS;

// PAPPL decodes a whole JPEG or PNG image in memory before it scales it to the page, and by
// default takes up to 1 GiB of decoded pixels, 16384 a side: one compressible 16,000-pixel
// square photograph took the server to 758 MiB. No page needs more pixels than the printer's
// largest paper (its custom maximum, 297 x 431.8 mm) holds at its resolution (600 dpi): 7016 x
// 10200, 214,689,600 bytes in RGB; either side may be the long one for an image turned to fit.
constexpr int kMaxImageSide = 10200;
constexpr size_t kMaxImageBytes = (size_t)7016 * 10200 * 3;

} // namespace

pappl_system_t* PrinterApp::createSystem(int count, cups_option_t* options, void* data)
{
    return static_cast<PrinterApp*>(data)->create(count, options);
}

bool PrinterApp::saveState(pappl_system_t* system, void* data)
{
    return papplSystemSaveState(system, static_cast<PrinterApp*>(data)->config.stateFile.c_str());
}

pappl_system_t* PrinterApp::create(int count, cups_option_t* options)
{
    std::string error;
    if (!config.parse(count, options, &error) || !config.makeFolders(&error)) {
        fprintf(stderr, "mosaic-printer-app: %s\n", error.c_str());
        return nullptr;
    }
    // Spool files, the state file and the log are the owner's alone.
    umask(077);
    pappl_system_t* system = papplSystemCreate(
        kOptions, kSystemName, config.port, "_print,_universal", config.spoolDirectory.c_str(), config.logFile.c_str(),
        config.logLevel, config.authService.empty() ? nullptr : config.authService.c_str(), false);
    if (!system)
        return nullptr;
    logRotation.start(system, config.logFile,
                      config.logMaxSize >= 0 ? (size_t)config.logMaxSize : papplSystemGetMaxLogSize(system));
    if (!papplSystemAddListeners(system, config.listenHostname == "*" ? nullptr : config.listenHostname.c_str())) {
        fprintf(stderr, "mosaic-printer-app: cannot listen on %s port %d\n", config.listenHostname.c_str(),
                papplSystemGetHostPort(system));
        papplSystemDelete(system);
        return nullptr;
    }
    setTonerEstimatesFolder(config.stateFolder());
    int driverCount = 0;
    pappl_pr_driver_t* drivers = printerDrivers(&driverCount);
    papplSystemSetPrinterDrivers(system, driverCount, drivers, nullptr, printerCreated, printerDriverCallback, this);
    papplSystemAddMIMEFilter(system, "application/pdf", "image/pwg-raster", printPdf, &config);
    papplSystemAddMIMEFilter(system, kCommandFileFormat, "image/pwg-raster", printCommandFile, nullptr);
    papplSystemSetMIMECallback(system, commandFileFormat, nullptr);
    for (const char* language : labelsLanguages()) {
        labels.push_back(labelsText(language));
        papplSystemAddStringsData(system, (std::string("/") + language + ".strings").c_str(), language,
                                  labels.back().c_str());
    }
    // PAPPL's pages look the footer up unconditionally: without one they fail.
    papplSystemSetFooterHTML(system, kWebFooter);
    if (access(config.stateFile.c_str(), R_OK) == 0)
        papplSystemLoadState(system, config.stateFile.c_str());
    // After the state, which brings back the limit of the last run.
    papplSystemSetMaxImageSize(system, kMaxImageBytes, kMaxImageSide, kMaxImageSide);
    startKeptJobs(system);
    papplSystemSetSaveCallback(system, saveState, this);
    return system;
}
