/*
 * Runs tasks on a set of threads fed from one first-in, first-out queue. submit marks tasks as not
 * done and queues them, loop pops each one and runs it outside the lock, and wait sleeps until the
 * done flag is set. One mutex guards the queue; ready wakes workers and finished wakes waiters.
 * The queue holds bare pointers, so a task must stay alive until it is done.
 */
#include "util/WorkerPool.h"

#include <algorithm>
#include <csignal>
#include <unistd.h>

WorkerPool::~WorkerPool()
{
    stop();
}

void WorkerPool::start(int maxThreads)
{
    if (!threads.empty())
        return;
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    // With maxThreads 4, 8 cores give 4 workers and 2 cores give 2; a failed query (-1) gives 1.
    const int count = cores < 1 ? 1 : cores > maxThreads ? maxThreads : (int)cores;
    stopping = false;
    // The workers block every signal, so SIGTERM and SIGPIPE reach the main thread, whose
    // reads and writes they are meant to interrupt.
    sigset_t all, previous;
    sigfillset(&all);
    // New threads inherit this mask, so it must be in place before the first pthread_create.
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    for (int i = 0; i < count; ++i) {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, &WorkerPool::threadMain, this) != 0)
            break; // fewer workers, or none: submit then runs tasks in place
        threads.push_back(thread);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void WorkerPool::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (WorkerTask* task : queue)
            task->done.store(true, std::memory_order_release);
        queue.clear();
        // With the queue emptied, each worker leaves loop after the task it is running, which the
        // join below waits for.
        stopping = true;
    }
    ready.notify_all();
    finished.notify_all();
    for (pthread_t thread : threads)
        pthread_join(thread, nullptr);
    threads.clear();
}

void WorkerPool::submit(WorkerTask* const* tasks, int count)
{
    if (threads.empty()) {
        for (int i = 0; i < count; ++i)
            tasks[i]->run();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (int i = 0; i < count; ++i) {
            tasks[i]->done.store(false, std::memory_order_relaxed);
            queue.push_back(tasks[i]);
        }
    }
    if (count == 1)
        ready.notify_one();
    else if (count > 1)
        ready.notify_all();
}

void WorkerPool::wait(WorkerTask& task)
{
    if (task.isDone())
        return;
    std::unique_lock<std::mutex> lock(mutex);
    finished.wait(lock, [&task] { return task.isDone(); });
}

bool WorkerPool::withdraw(WorkerTask& task)
{
    std::lock_guard<std::mutex> lock(mutex);
    auto it = std::find(queue.begin(), queue.end(), &task);
    if (it == queue.end())
        return false;
    queue.erase(it);
    task.done.store(true, std::memory_order_release);
    return true;
}

void WorkerPool::settle(WorkerTask& task)
{
    if (!withdraw(task))
        wait(task);
}

void* WorkerPool::threadMain(void* pool)
{
    static_cast<WorkerPool*>(pool)->loop();
    return nullptr;
}

void WorkerPool::loop()
{
    for (;;) {
        WorkerTask* task;
        {
            std::unique_lock<std::mutex> lock(mutex);
            ready.wait(lock, [this] { return stopping || !queue.empty(); });
            // The wait has ended, so an empty queue here means stopping is set.
            if (queue.empty())
                return;
            task = queue.front();
            queue.pop_front();
        }
        task->run();
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Set under the mutex so that a waiter cannot test the flag, miss this change and then
            // sleep through the notify.
            task->done.store(true, std::memory_order_release);
        }
        finished.notify_all();
    }
}
