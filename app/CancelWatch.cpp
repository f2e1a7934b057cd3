/*
 * check() does the work, and a thread repeats it about every 20 ms from construction until the
 * destructor wakes and joins it.
 */
#include "app/CancelWatch.h"

#include <signal.h>

#include <chrono>

namespace {

// How often the job's cancel mark is looked at: short against a page's time.
constexpr std::chrono::milliseconds kPollInterval(20);

} // namespace

CancelWatch::CancelWatch(pappl_job_t* job, CancelToken& token) : job(job), token(token)
{
    watcher = std::thread([this] { run(); });
}

CancelWatch::~CancelWatch()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        // Set under the lock, so the watcher cannot miss the wake-up between testing the flag and
        // sleeping.
        stopping = true;
    }
    wake.notify_all();
    watcher.join();
}

void CancelWatch::watchChild(pid_t pid)
{
    std::lock_guard<std::mutex> guard(childLock);
    child = pid;
}

bool CancelWatch::check()
{
    if (!papplJobIsCanceled(job))
        return token.cancelled();
    token.cancel();
    std::lock_guard<std::mutex> guard(childLock);
    if (child > 0)
        kill(child, SIGTERM);
    // Later polls then send no second signal, while a child registered after the cancel is still
    // ended by the next one.
    child = 0;
    return true;
}

void CancelWatch::run()
{
    std::unique_lock<std::mutex> guard(lock);
    while (!stopping) {
        check();
        wake.wait_for(guard, kPollInterval, [this] { return stopping; });
    }
}
