// The CUPS side of the filter's start-up: the filter arguments, the environment and the
// queue's PPD; the job's option store; the job settings made from it; and the signal through
// which CUPS cancels a job.
#pragma once

#include "settings/JobSettings.h"
#include "util/Dictionary.h"
#include "util/JobContext.h"

#include <cups/ppd.h>

#include <string>

class CUPSFilter {
public:
    CUPSFilter();
    ~CUPSFilter();
    CUPSFilter(const CUPSFilter&) = delete;
    CUPSFilter& operator=(const CUPSFilter&) = delete;

    // Opens the input and the PPD and fills the option store with the PPD's defaults, then
    // the job's options. Makes SIGTERM cancel this filter's job. False (with startupError
    // telling why) when the job cannot start.
    bool initCUPSFilter(int argc, char** argv);
    // The job settings from the option store; false (with startupError telling why) for an
    // option value the printer cannot honour.
    bool jobSettings(JobSettings* settings);

    // The stored value of an option (the job's, else the PPD's default), or null.
    const char* stringForOption(const char* name) const;

    // Why start-up failed, for the CUPS "ERROR:" line; null while start-up is fine.
    const char* startupError() const { return startupFailure.empty() ? nullptr : startupFailure.c_str(); }
    // The raster input: the file named by the arguments, or standard input.
    int inputFD() const { return sourceFD; }
    CancelToken& cancelToken() { return cancel; }

private:
    void loadOptions();
    // Whether the duplex unit takes the job's paper size and media type.
    bool canDuplexPaperSize() const;

    int argc = 0;
    char** argv = nullptr;
    int sourceFD = 0;
    ppd_file_t* ppd = nullptr;
    Dictionary options;
    CancelToken cancel;
    std::string startupFailure;
};
