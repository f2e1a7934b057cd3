// A PDF page that never finishes rendering (a document built to loop) would hold the printer
// for ever. The limit ends the job's Ghostscript once it has spent more processor time than
// the limit on one page: processor time, not time on the clock, so that a printer that takes
// its data slowly, or a busy machine, never cuts a page short.
#pragma once

#include <pappl/pappl.h>
#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <thread>

class PageTimeLimit {
public:
    // Watches Ghostscript (pid) while it renders the job's pages; a page ends when the job's
    // completed impressions change.
    PageTimeLimit(pappl_job_t* job, pid_t ghostscript, unsigned seconds);
    ~PageTimeLimit();
    PageTimeLimit(const PageTimeLimit&) = delete;
    PageTimeLimit& operator=(const PageTimeLimit&) = delete;

    // Stops watching; after it, Ghostscript can be reaped without a signal reaching a reused
    // process id. True when the limit ended Ghostscript.
    bool stop();

private:
    void run();

    pappl_job_t* job;
    pid_t ghostscript;
    long limitTicks;
    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
    bool expired = false;
    std::thread watcher;
};
