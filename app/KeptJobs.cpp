#include "app/KeptJobs.h"

#include <dlfcn.h>

#include <ctime>

namespace {

// PAPPL 1.3.1 saves a job that prints as "processing" and loads it back as such: a job still
// printing when the server ended (its one-minute stop wait ran out, or it was killed) comes
// back in that state, which no job thread ever takes. It would say "Job printing." for good,
// and every later stop would wait a minute for it. Such a job goes back to the queue and prints
// again from its start, whole, as a print server requeues an interrupted job; its document is
// still in the spool (PAPPL removes it only as a job ends, and loads a job whose document is
// gone as aborted, so a job that ended after the last save never prints twice).
//
// Safe: this runs after the state is loaded and before the server runs, when no job thread has
// taken a job (app/OneJobPerPrinter lets none start before the server runs), so a processing
// job here can only be one the state file brought back; a PAPPL that loads such jobs as pending
// gives none. PAPPL has no public call to set a job's state, so its own is looked up; where it
// is missing the job is left as PAPPL loaded it.
void requeueInterrupted(pappl_job_t* job, void*)
{
    using SetState = void (*)(pappl_job_t*, ipp_jstate_t);
    static const SetState setState = reinterpret_cast<SetState>(dlsym(RTLD_DEFAULT, "_papplJobSetState"));
    if (!setState || papplJobGetState(job) != IPP_JSTATE_PROCESSING)
        return;
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "The server ended while the job printed: it prints again from its start.");
    papplJobSetReasons(job, PAPPL_JREASON_NONE, PAPPL_JREASON_JOB_PRINTING);
    setState(job, IPP_JSTATE_PENDING);
}

void requeueAll(pappl_printer_t* printer, void*)
{
    papplPrinterIterateActiveJobs(printer, requeueInterrupted, nullptr, 1, 0);
}

// Resuming an idle printer starts its pending jobs. The state file keeps no printer state, so
// every printer is idle after a restart and resuming changes nothing else; with a PAPPL that
// starts kept jobs itself, the job threads find the jobs taken (app/OneJobPerPrinter).
void resumeWithJobs(pappl_printer_t* printer, void*)
{
    if (papplPrinterGetNumberOfActiveJobs(printer) > 0 && papplPrinterGetState(printer) == IPP_PSTATE_IDLE)
        papplPrinterResume(printer);
}

bool startJobs(pappl_system_t* system, void*)
{
    papplSystemIteratePrinters(system, resumeWithJobs, nullptr);
    return false; // once
}

} // namespace

void startKeptJobs(pappl_system_t* system)
{
    papplSystemIteratePrinters(system, requeueAll, nullptr);
    papplSystemAddTimerCallback(system, time(nullptr), 0, startJobs, nullptr);
}
