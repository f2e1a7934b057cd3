/*
 * A watcher thread samples the child's processor time about every 100 ms and kills it once the
 * current page has used more than the limit. A change in the job's completed impressions starts a
 * new baseline. stop() joins the thread before it reads the result.
 */
#include "app/PageTimeLimit.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr std::chrono::milliseconds kPollInterval(100);

// The processor time the process has used, in clock ticks; -1 when it cannot be read.
long processorTicks(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* file = fopen(path.c_str(), "r");
    if (!file)
        return -1;
    char text[1024];
    const size_t n = fread(text, 1, sizeof text - 1, file);
    fclose(file);
    text[n] = '\0';
    // pid (comm) state ppid ... utime (14th field) stime (15th)
    const char* end = strrchr(text, ')');
    unsigned long user = 0, system = 0;
    // Skips fields 3 to 13, counted from the last parenthesis because the command name may itself
    // hold spaces or parentheses.
    if (!end || sscanf(end + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system) != 2)
        return -1;
    return (long)(user + system);
}

} // namespace

PageTimeLimit::PageTimeLimit(pappl_job_t* job, pid_t ghostscript, unsigned seconds)
    : job(job), ghostscript(ghostscript), limitTicks((long)seconds * sysconf(_SC_CLK_TCK))
{
    watcher = std::thread([this] { run(); });
}

PageTimeLimit::~PageTimeLimit()
{
    stop();
}

bool PageTimeLimit::stop()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        // Set under the lock, or the watcher could miss the wake-up between testing the flag and
        // going to sleep.
        stopping = true;
    }
    wake.notify_all();
    if (watcher.joinable())
        watcher.join();
    return expired;
}

void PageTimeLimit::run()
{
    int pages = papplJobGetImpressionsCompleted(job);
    long pageStart = processorTicks(ghostscript);
    std::unique_lock<std::mutex> guard(lock);
    while (!stopping && !expired) {
        wake.wait_for(guard, kPollInterval, [this] { return stopping; });
        if (stopping)
            break;
        const long ticks = processorTicks(ghostscript);
        const int now = papplJobGetImpressionsCompleted(job);
        // A baseline of -1 (a failed reading) is replaced in the next round. With a limit of 6000
        // ticks and a baseline of 1000, 7000 passes and 7001 kills.
        if (now != pages || pageStart < 0) {
            pages = now;
            pageStart = ticks;
        } else if (ticks >= 0 && ticks - pageStart > limitTicks) {
            kill(ghostscript, SIGKILL);
            expired = true;
        }
    }
}
