#include "app/PrintJob.h"

#include "app/JobOptions.h"
#include "app/TonerEstimates.h"
#include "raster/RasterFormats.h"

#include <memory>

namespace {

PrintJob* printJobOf(pappl_job_t* job)
{
    return static_cast<PrintJob*>(papplJobGetData(job));
}

} // namespace

PrintJob::PrintJob(pappl_job_t* papplJob, pappl_device_t* device, bool countPages)
    : papplJobHandle(papplJob), output(papplJob, device), messages(papplJob, countPages, preview),
      job(output, messages, cancel), watch(papplJob, cancel)
{
    job.viewFirstPage(preview);
}

bool PrintJob::finish()
{
    watch.check();
    const bool printed = job.endJob();
    addJobToner(papplJobHandle, job.tonerUsed(), preview);
    return printed;
}

// PAPPL 1.3.1 marks a job aborted as soon as one of its print callbacks or its filter answers
// false, and turns a cancelled job's mark into "canceled" only afterwards, once it holds the
// printer's lock, which waits for every client reading the printer. A client that looks in
// between (a print dialog, a queue window, a script that waits for the job) sees the cancelled
// job aborted, for as long as other clients keep the printer busy with requests. So a step of a
// cancelled job answers that it went through: PAPPL then ends the job from its own cancel mark,
// "canceled" from the first look. Safe: the stream still ends with the cancel sequence (the
// pipeline stops on the job's cancel token, whatever PAPPL is told), PAPPL's loops stop at its
// cancel mark, and a PAPPL that ends cancelled jobs as cancelled whatever they answer ends them
// the same.
bool PrintJob::answer(bool done)
{
    return done || watch.check();
}

bool PrintJob::rasterStartJob(pappl_job_t* papplJob, pappl_pr_options_t* options, pappl_device_t* device)
{
    // PAPPL counts the pages it rasterizes as impressions itself.
    auto printJob = std::make_unique<PrintJob>(papplJob, device, false);
    printJob->settings = jobSettings(papplJob, *options);
    if (!printJob->answer(printJob->job.startJob(printJob->settings))) {
        // PAPPL calls no rendjob after a failed rstartjob: the stream ends here.
        printJob->finish();
        return false;
    }
    papplJobSetData(papplJob, printJob.release());
    return true;
}

bool PrintJob::rasterStartPage(pappl_job_t* papplJob, pappl_pr_options_t* options, pappl_device_t*, unsigned page)
{
    PrintJob* printJob = printJobOf(papplJob);
    if (!printJob)
        return false;
    const PageSetup setup = pageSetup(*options, printJob->settings);
    if (!rasterFormatOf(options->header) || Pipeline::pageProblem(setup))
        papplJobSetReasons(papplJob, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, PAPPL_JREASON_NONE);
    if (!rasterFormatOf(options->header)) {
        printJob->job.log().error("Unsupported page %u: the printer takes 8-bit sRGB, sGray, CMYK or black raster",
                                  page);
        return false;
    }
    printJob->pageLines = 0;
    return printJob->answer(printJob->job.startPage(setup));
}

bool PrintJob::rasterWriteLine(pappl_job_t* papplJob, pappl_pr_options_t*, pappl_device_t*, unsigned,
                               const unsigned char* line)
{
    PrintJob* printJob = printJobOf(papplJob);
    if (!printJob)
        return false;
    ++printJob->pageLines;
    return printJob->answer(printJob->job.writeLine(line));
}

bool PrintJob::rasterEndPage(pappl_job_t* papplJob, pappl_pr_options_t* options, pappl_device_t*, unsigned page)
{
    PrintJob* printJob = printJobOf(papplJob);
    if (!printJob)
        return false;
    // PAPPL ends a page whose lines stop coming (a cut document) as if it were whole.
    if (printJob->pageLines < options->header.cupsHeight && !printJob->watch.check()) {
        papplJobSetReasons(papplJob, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
        printJob->job.log().error("Page %u ends after %u of its %u lines: the raster document is cut short", page,
                                  printJob->pageLines, options->header.cupsHeight);
    }
    return printJob->answer(printJob->job.endPage());
}

bool PrintJob::rasterEndJob(pappl_job_t* papplJob, pappl_pr_options_t*, pappl_device_t*)
{
    std::unique_ptr<PrintJob> printJob(printJobOf(papplJob));
    papplJobSetData(papplJob, nullptr);
    return printJob && printJob->answer(printJob->finish());
}
