// One job at a time on a printer's device, whichever way the job arrives.
//
// PAPPL 1.3 marks a printer busy (its processing job) only once a job has started, and checks
// that mark before starting one without holding its lock in between. So:
// - a job thread can start while another is still starting, for the next job or for the same
//   one (two submissions that end together, or a submission and the end of the previous job);
// - a PWG or Apple raster job, which PAPPL prints while the client sends it, on the client's
//   thread, passes that check while a spooled job's thread is starting, and both then print;
// - the end of a job can start a job thread for a streamed job that is still pending, which has
//   no document file.
// Two jobs then write into one device stream, and the first to end closes the device under the
// other: streams hold a second job's header, jobs abort with I/O errors, the server can crash.
// And where PAPPL itself refuses a streamed job (busy, or holding new jobs), it locks the
// printer and then the system, while saving the state locks them the other way round: a refusal
// that meets a save deadlocks the whole server.
//
// Both ways in reach the library's own dynamic symbols (a job thread starts in
// _papplJobProcess, a Print-Job's or Send-Document's data is taken by _papplJobCopyDocumentData,
// each through the symbol table), so the definitions below come first. Each printer has one
// turn, held for the whole of a job from the start to the closing of its device:
// - a job thread waits for the turn, then prints only a spooled job (one with a document file)
//   that is still pending; a thread that lost the race ends without touching the job. When a
//   job ends PAPPL looks for the next pending one itself, so no job is left behind.
// - a streamed job takes the turn only if it is free at once; otherwise, or when the printer
//   holds new jobs, it is refused here, before PAPPL looks: as PAPPL refuses it (the client
//   sends it again), but cancelled without PAPPL's locking, and without touching the device.
//   Waiting instead would hold the client's upload for a whole job. With the turn held no other
//   job prints, so PAPPL's own refusal is never reached.
// Where PAPPL has no such race the turn is always free when PAPPL itself lets a job start, and
// nothing changes.
//
// With its turn, a job first makes sure its device answers (app/DeviceStatus): a spooled job
// waits for it, a streamed one is refused as busy when it does not answer.
//
// PAPPL 1.3.1 can also start a job thread while it loads its state, before the server runs: it
// asks each loaded printer's status, and closing the device it opened for that looks for jobs.
// Its start of a job then finds the server not running, sets the job back to pending, and when
// no device is open ends it there, with its document removed: the job never prints. So a job
// thread that starts before the server runs leaves the job alone; the kept jobs start once it
// runs (app/KeptJobs), which also relies on no job having been taken before then.
#include "app/DeviceStatus.h"

#include <pappl/pappl.h>

#include <dlfcn.h>
#include <malloc.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

using JobProcess = void* (*)(pappl_job_t*);
using CopyDocument = void (*)(pappl_client_t*, pappl_job_t*);

std::mutex& turnOf(pappl_printer_t* printer)
{
    static std::mutex guard;
    static std::map<pappl_printer_t*, std::mutex> turns;
    const std::lock_guard<std::mutex> lock(guard);
    return turns[printer];
}

bool streamed(pappl_job_t* job)
{
    const char* format = papplJobGetFormat(job);
    return format && (strcmp(format, "image/pwg-raster") == 0 || strcmp(format, "image/urf") == 0);
}

// The streamed job has no document file yet and no job thread takes a job without one:
// cancelling it here ends it before anything reached the device.
void refuse(pappl_job_t* job, pappl_client_t* client, ipp_status_t status, const std::string& why)
{
    // The rest of the document must be read for the answer to reach the client.
    http_t* http = papplClientGetHTTP(client);
    char buffer[8192];
    while (httpRead2(http, buffer, sizeof buffer) > 0) {
    }
    papplJobSetMessage(job, "%s", why.c_str());
    papplJobCancel(job);
    // As PAPPL answers its own refusals: with the job the client can look up.
    ipp_t* response = papplClientRespondIPP(client, status, "%s", why.c_str());
    ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-id", papplJobGetID(job));
    ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_ENUM, "job-state", (int)papplJobGetState(job));
}

// A job's pages come and go in blocks of megabytes on the threads of PAPPL's job and client, and
// the allocator keeps what each thread freed for that thread: a server that lives for months
// would hold the largest job of every thread it ever ran. At the end of each job's turn what is
// free goes back to the system.
void endTurn()
{
    malloc_trim(0);
}

} // namespace

extern "C" void* _papplJobProcess(pappl_job_t* job)
{
    static const JobProcess process = reinterpret_cast<JobProcess>(dlsym(RTLD_NEXT, "_papplJobProcess"));
    pappl_printer_t* printer = papplJobGetPrinter(job);
    if (!papplSystemIsRunning(papplPrinterGetSystem(printer)))
        return nullptr;
    const std::lock_guard<std::mutex> turn(turnOf(printer));
    if (papplJobGetState(job) != IPP_JSTATE_PENDING || !papplJobGetFilename(job) || !waitForDevice(job))
        return nullptr;
    process(job);
    finishDeviceWait(job);
    endTurn();
    return nullptr;
}

extern "C" void _papplJobCopyDocumentData(pappl_client_t* client, pappl_job_t* job)
{
    static const CopyDocument copy = reinterpret_cast<CopyDocument>(dlsym(RTLD_NEXT, "_papplJobCopyDocumentData"));
    if (!streamed(job)) {
        copy(client, job);
        return;
    }
    pappl_printer_t* printer = papplJobGetPrinter(job);
    std::unique_lock<std::mutex> turn(turnOf(printer), std::try_to_lock);
    if (!turn.owns_lock()) {
        refuse(job, client, IPP_STATUS_ERROR_BUSY, "Currently printing another job.");
        return;
    }
    if (papplPrinterIsHoldingNewJobs(printer)) {
        refuse(job, client, IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS, "Currently holding new jobs.");
        return;
    }
    std::string why;
    if (!openDeviceForStream(job, &why)) {
        refuse(job, client, IPP_STATUS_ERROR_BUSY, "The printer cannot be reached: " + why);
        return;
    }
    copy(client, job);
    finishDeviceWait(job);
    endTurn();
}
