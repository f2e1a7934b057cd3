// One PAPPL job through the pipeline: the pipeline with the job's own cancel token, device
// sink and message sink, and the PAPPL raster callbacks, which drive it page by page for the
// documents PAPPL rasterizes itself (PWG and Apple raster, JPEG, PNG).
#pragma once

#include "app/CancelWatch.h"
#include "app/JobSinks.h"
#include "pipeline/Pipeline.h"

#include <pappl/pappl.h>

class PrintJob {
public:
    // countPages: whether the pipeline's pages are counted as the job's impressions.
    PrintJob(pappl_job_t* job, pappl_device_t* device, bool countPages);
    PrintJob(const PrintJob&) = delete;
    PrintJob& operator=(const PrintJob&) = delete;

    Pipeline& pipeline() { return job; }
    CancelWatch& cancelWatch() { return watch; }
    pappl_job_t* papplJob() const { return papplJobHandle; }
    // Ends the stream (with the cancel sequence when the job was cancelled or failed); true
    // when the job printed.
    bool finish();
    // What a step of the job answers PAPPL: whether it went through, and true in any case once
    // the job is cancelled (PrintJob.cpp says why).
    bool answer(bool done);

    // The driver's raster callbacks.
    static bool rasterStartJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);
    static bool rasterStartPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, unsigned page);
    static bool rasterWriteLine(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, unsigned y,
                                const unsigned char* line);
    static bool rasterEndPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, unsigned page);
    static bool rasterEndJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);

private:
    pappl_job_t* papplJobHandle;
    CancelToken cancel;
    DeviceOutputSink output;
    JobPreview preview;
    JobMessageSink messages;
    Pipeline job;
    JobSettings settings;
    unsigned pageLines = 0; // of the page being printed, as they came
    // Last, so that it stops before the token it sets goes away.
    CancelWatch watch;
};
