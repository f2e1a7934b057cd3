// PAPPL 1.3 starts a job's thread before the printer is marked busy. Two submissions that end
// together, or a submission and the end of the previous job, can then start a second thread for
// the same job or for the next one while the first is still starting: both print on the one
// device, and the second to finish closes it under the first, which can crash the server.
//
// Every job thread starts in _papplJobProcess, which the library reaches through the dynamic
// symbol table, so the definition below comes first. It lets one job thread of a printer run at
// a time, and only for a job that is still pending when its turn comes; a thread that lost the
// race ends without touching the job. When a job ends, PAPPL looks for the next pending one
// itself, so no job is left behind.
#include <pappl/pappl.h>

#include <dlfcn.h>

#include <map>
#include <mutex>

namespace {

using JobProcess = void* (*)(pappl_job_t*);

std::mutex& turnOf(pappl_printer_t* printer)
{
    static std::mutex guard;
    static std::map<pappl_printer_t*, std::mutex> turns;
    const std::lock_guard<std::mutex> lock(guard);
    return turns[printer];
}

} // namespace

extern "C" void* _papplJobProcess(pappl_job_t* job)
{
    static const JobProcess process = reinterpret_cast<JobProcess>(dlsym(RTLD_NEXT, "_papplJobProcess"));
    const std::lock_guard<std::mutex> turn(turnOf(papplJobGetPrinter(job)));
    if (papplJobGetState(job) != IPP_JSTATE_PENDING)
        return nullptr;
    return process(job);
}
