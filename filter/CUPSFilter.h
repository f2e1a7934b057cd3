// The root of the filter: start-up from the CUPS filter arguments, the environment and the
// queue's PPD; the job's option store; the job settings read by the later stages; and the
// signals through which CUPS cancels a job.
#pragma once

#include "util/Dictionary.h"

#include <cups/ppd.h>
#include <signal.h>

extern volatile sig_atomic_t gSigTerm;
extern volatile sig_atomic_t gSigPipe;

void signalHandler(int sig, siginfo_t* info, void* context);

class CUPSFilter {
public:
    CUPSFilter();
    virtual ~CUPSFilter();
    CUPSFilter(const CUPSFilter&) = delete;
    CUPSFilter& operator=(const CUPSFilter&) = delete;

    // Fixes the job settings from argv and the option store; always true.
    virtual bool run();

    bool initCUPSFilter(int argc, char** argv);
    void loadOptions();
    bool canDuplexPaperSize();
    bool cancelled();

    const char* stringForOption(const char* name) const;
    bool boolForOption(const char* name) const;
    int intForOption(const char* name) const;
    const char* stringForPPDAttr(const char* name) const;
    bool boolForPPDAttr(const char* name) const;

    // Why start-up failed, for the CUPS "ERROR:" line; null while start-up is fine.
    const char* startupError() const { return startupFailure; }
    // True once the job has reported an "ERROR: " line: it can no longer end as printed.
    bool jobFailed() const { return jobErrorReported; }

protected:
    // Writes the job's "ERROR: " line for CUPS; only the first cause of a failed job is reported.
    void reportJobError(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    const char* ppdFile = nullptr;
    ppd_file_t* ppd = nullptr;
    int argc = 0;
    char** argv = nullptr;
    int sourceFD = 0;
    const char* jobName = nullptr;
    CDictionary* options;
    int copies = 1;
    bool collate = false;
    bool duplex = false;
    bool duplexNoTumble = false;
    bool doTonerSave = false;
    float tonerSaveDegree = 1.0f;
    bool isBlackWithK = false;

private:
    const char* startupFailure = nullptr;
    bool jobErrorReported = false;
};
