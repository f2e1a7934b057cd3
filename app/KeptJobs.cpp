#include "app/KeptJobs.h"

#include <ctime>

namespace {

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
    papplSystemAddTimerCallback(system, time(nullptr), 0, startJobs, nullptr);
}
