// Where a PAPPL job's printer stream and messages go: the printer's device, and the job's
// IPP state (job-state-message, job-impressions-completed) and PAPPL's log, where the
// pipeline's diagnostic lines go at debug level.
#pragma once

#include "app/JobPreview.h"
#include "util/JobContext.h"

#include <pappl/pappl.h>

class DeviceOutputSink : public OutputSink {
public:
    DeviceOutputSink(pappl_job_t* job, pappl_device_t* device) : job(job), device(device) {}
    // A device that takes no more data has lost its printer: errno says how, and the printer
    // is reported offline.
    bool write(const void* data, size_t length, const CancelToken& cancel) override;

private:
    pappl_job_t* job;
    pappl_device_t* device;
};

class JobMessageSink : public MessageSink {
public:
    // countPages: whether pages leaving the pipeline are the job's completed impressions;
    // PAPPL counts them itself for the documents it rasterizes. The preview learns when the
    // first page has gone.
    JobMessageSink(pappl_job_t* job, bool countPages, JobPreview& preview)
        : job(job), countPages(countPages), preview(preview)
    {
    }
    void message(MessageLevel level, const char* text) override;
    void pagePrinted(unsigned page, unsigned copies, const TonerUse& toner) override;

private:
    pappl_job_t* job;
    bool countPages;
    JobPreview& preview;
};
