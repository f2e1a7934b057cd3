// PAPPL 1.3.1 reports no "job-media-sheets": a client learns how many pages a job has
// (job-impressions) but not how much paper it takes, which differs when it prints two-sided.
//
// PAPPL copies a job's attributes into every response (Get-Job-Attributes, Get-Jobs) through
// _papplJobCopyAttributesNoLock, which the library reaches through the dynamic symbol table, so
// the definition below comes first: it lets PAPPL copy them, then adds job-media-sheets for a
// job whose impressions are known (PDF jobs count theirs before they print): one sheet per
// impression, or two impressions to a sheet when the job's options make it two-sided (the same
// decision it prints with, which paper and media type the duplex unit turns), times the copies.
// Safe: it only adds an attribute PAPPL never sends, asked for by name or with all of them. The
// options are read under the printer's read lock, which Get-Jobs already holds on this thread:
// a second read lock of glibc's (reader-preferring) lock does not wait.
#include "app/JobOptions.h"

#include <pappl/pappl.h>

#include <dlfcn.h>

namespace {

bool asked(cups_array_t* requested)
{
    return !requested || cupsArrayFind(requested, const_cast<char*>("job-media-sheets"));
}

} // namespace

extern "C" void _papplJobCopyAttributesNoLock(pappl_job_t* job, pappl_client_t* client, cups_array_t* requested)
{
    using Copy = void (*)(pappl_job_t*, pappl_client_t*, cups_array_t*);
    static const Copy papplCopy = reinterpret_cast<Copy>(dlsym(RTLD_NEXT, "_papplJobCopyAttributesNoLock"));
    papplCopy(job, client, requested);
    const int impressions = papplJobGetImpressions(job);
    if (impressions <= 0 || !asked(requested))
        return;
    PrintOptions options(papplJobCreatePrintOptions(job, 0, true));
    if (!options)
        return;
    const JobSettings settings = jobSettings(job, *options);
    const int perCopy = settings.duplex == Duplex::None ? impressions : (impressions + 1) / 2;
    ippAddInteger(papplClientGetResponse(client), IPP_TAG_JOB, IPP_TAG_INTEGER, "job-media-sheets",
                  perCopy * (int)settings.copies);
}
