// Jobs kept in the state file across a restart.
#pragma once

#include <pappl/pappl.h>

// Before the server runs, after its state was loaded: queues again the jobs that were printing
// when the server last ended, and once it runs starts the pending jobs the state file brought
// back. PAPPL 1.3 loads them but starts a printer's jobs only when a new job arrives or the
// printer is resumed, so a job accepted before the server stopped would wait for the next one.
void startKeptJobs(pappl_system_t* system);
