// Turns a PAPPL cancel (Cancel-Job, the web page) into the job's cancel token: PAPPL only
// marks the job, so a thread of the job's own looks at the mark while the job runs, and also
// ends the job's helper process, if it has one, so that nothing is left running.
#pragma once

#include "util/JobContext.h"

#include <pappl/pappl.h>
#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <thread>

class CancelWatch {
public:
    CancelWatch(pappl_job_t* job, CancelToken& token);
    ~CancelWatch();
    CancelWatch(const CancelWatch&) = delete;
    CancelWatch& operator=(const CancelWatch&) = delete;

    // The helper process to end on cancel (0: none). Once it is set back to 0 the process is
    // left alone, so it can be reaped without a signal reaching a reused process id.
    void watchChild(pid_t pid);
    // Sets the token now if the job is cancelled; true when it is.
    bool check();

private:
    void run();

    pappl_job_t* job;
    CancelToken& token;
    std::mutex childLock;
    pid_t child = 0;
    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
    std::thread watcher;
};
