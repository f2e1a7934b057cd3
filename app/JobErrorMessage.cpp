// PAPPL 1.3.1 ends a job on a document it cannot read itself (a JPEG that is damaged or no
// JPEG at all, raster pages of a depth it does not take) with the cause in its log alone: the
// job's "job-state-message" stays "Job aborted.", and whoever sent the job never learns why.
//
// PAPPL logs a job's errors through papplLogJob, which the library reaches through the dynamic
// symbol table, so the definition below comes first: it passes every line on to PAPPL's, and
// makes the first error logged for a job its job-state-message when the job has none yet. The
// app's own stages set a message before they log, so theirs stands. With a PAPPL that sets a
// message itself, that message stands.
#include <pappl/pappl.h>

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>

extern "C" void papplLogJob(pappl_job_t* job, pappl_loglevel_t level, const char* message, ...)
{
    using Log = void (*)(pappl_job_t*, pappl_loglevel_t, const char*, ...);
    static const Log papplLog = reinterpret_cast<Log>(dlsym(RTLD_NEXT, "papplLogJob"));
    char text[1024];
    va_list args;
    va_start(args, message);
    vsnprintf(text, sizeof text, message, args);
    va_end(args);
    if (job && level >= PAPPL_LOGLEVEL_ERROR && !papplJobGetMessage(job))
        papplJobSetMessage(job, "%s", text);
    papplLog(job, level, "%s", text);
}
