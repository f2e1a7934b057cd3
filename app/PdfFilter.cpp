#include "app/PdfFilter.h"

#include "app/GhostscriptChild.h"
#include "app/JobOptions.h"
#include "app/PageTimeLimit.h"
#include "app/PdfPageCount.h"
#include "app/PdfPlacement.h"
#include "app/PrintJob.h"
#include "app/ServerConfig.h"
#include "raster/RasterJob.h"
#include "records/MediaTable.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

// cups_cspace_t values as Ghostscript's cups device takes them.
constexpr int kCupsCmyk = 6;
constexpr int kCupsBlack = 3;

} // namespace

std::vector<std::string> ghostscriptArguments(const pappl_pr_options_t& options, const JobSettings& settings,
                                              ipp_orient_t orientation)
{
    // The page header names the paper and media as the PPD does: the raster loop takes their
    // codes from there.
    const PaperSize* paper = findPaperSize(options.media.size_name);
    const MediaType* type = mediaTypeOfCode(settings.mediaType);
    const bool colour = options.print_color_mode != PAPPL_COLOR_MODE_MONOCHROME;
    std::vector<std::string> args = {
        "gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-dNOINTERPOLATE", "-sDEVICE=cups",
        // PostScript's own output would land in the raster stream.
        "-sstdout=%stderr", "-sOutputFile=%stdout",
        "-r" + std::to_string(options.printer_resolution[0]) + "x" + std::to_string(options.printer_resolution[1]),
        "-dcupsColorSpace=" + std::to_string(colour ? kCupsCmyk : kCupsBlack), "-dcupsBitsPerColor=8",
        "-dcupsColorOrder=0",
        // The job's paper, whatever the document's pages ask for.
        "-dDEVICEWIDTHPOINTS=" + std::to_string(mediaPoints(options.media.size_width)),
        "-dDEVICEHEIGHTPOINTS=" + std::to_string(mediaPoints(options.media.size_length)), "-dFIXEDMEDIA",
        "-sMediaClass=" + std::string(paper ? paper->name : "Custom"),
        "-sMediaType=" + std::string(type ? type->name : ""),
        // Copies and collation go to the printer's job header through the first page header.
        "-dNumCopies=" + std::to_string(settings.copies), settings.collate ? "-dCollate=true" : "-dCollate=false"};
    if (options.first_page > 1)
        args.push_back("-dFirstPage=" + std::to_string(options.first_page));
    if (options.last_page > 0 && options.last_page < INT32_MAX)
        args.push_back("-dLastPage=" + std::to_string(options.last_page));
    const std::vector<std::string> placement = placementArguments(orientation, options.print_scaling);
    args.insert(args.end(), placement.begin(), placement.end());
    return args;
}

bool printPdf(pappl_job_t* job, pappl_device_t* device, void* context)
{
    const ServerConfig& config = *static_cast<const ServerConfig*>(context);
    PrintOptions options(papplJobCreatePrintOptions(job, 0, true));
    if (!options) {
        papplJobSetMessage(job, "The job's options could not be read");
        return false;
    }
    const char* file = papplJobGetFilename(job);
    if (!file) {
        papplJobSetMessage(job, "The job has no document");
        return false;
    }
    const JobSettings settings = jobSettings(job, *options);
    PrintJob printJob(job, device, true);
    if (const unsigned pages = countPdfPages(job, file, printJob.cancelWatch(), config.pageTimeLimit))
        papplJobSetImpressions(job, printedPages(pages, *options));
    int fd = -1;
    const pid_t gs =
        spawnGhostscript(ghostscriptArguments(*options, settings, pdfOrientation(job, *options)), file, &fd);
    if (gs == 0) {
        papplJobSetMessage(job, "Ghostscript could not be started: %s", strerror(errno));
        return false;
    }
    printJob.cancelWatch().watchChild(gs);
    printJob.cancelWatch().check();
    PageTimeLimit pageTime(job, gs, config.pageTimeLimit);
    RasterJob raster(fd);
    bool printed = raster.printPages(printJob.pipeline(), settings);
    printJob.cancelWatch().watchChild(0);
    const bool tooLong = pageTime.stop();
    close(fd);
    int status = 0;
    // A job that stopped early leaves Ghostscript with nowhere to write: it ends on SIGPIPE,
    // or here.
    if (!printed)
        kill(gs, SIGTERM);
    while (waitpid(gs, &status, 0) < 0 && errno == EINTR) {
    }
    const bool gsFailed = !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Ghostscript failing after its pages fails the job before it ends: its stream then ends
    // with the cancel command too.
    if (printed && gsFailed && !printJob.cancelWatch().check() && printJob.pipeline().pages() > 0)
        printJob.pipeline().log().error("The PDF document could not be printed to its end: Ghostscript failed (%s %d)",
                                        WIFSIGNALED(status) ? "signal" : "status",
                                        WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
    printed = printJob.finish() && printed;
    const bool cancelled = printJob.cancelWatch().check();
    if (cancelled || (printed && !gsFailed))
        return printJob.answer(printed && !cancelled);
    // Where Ghostscript made nothing of the document, the raster loop's message would speak of
    // raster; the user sent a PDF.
    if (tooLong) {
        papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, PAPPL_JREASON_NONE);
        papplJobSetMessage(job, "Page %u of the PDF document took more than %u s to render: the job was stopped",
                           printJob.pipeline().pages() + 1, config.pageTimeLimit);
        return false;
    }
    papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
    if (printJob.pipeline().pages() == 0)
        papplJobSetMessage(job, "The PDF document could not be read: Ghostscript found no page to print");
    return false;
}
