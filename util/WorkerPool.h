// The job's worker threads. The main thread hands them tasks (screening a batch of lines,
// compressing a band plane) and waits for the ones whose results it needs; workers take
// tasks in the order they were given. Without any worker (threads refused) a task runs in
// place when it is given, so callers never depend on threads being there.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <vector>

class CWorkerTask {
public:
    virtual ~CWorkerTask() = default;
    virtual void run() = 0;
    // True unless the task is queued or running; what run() wrote is visible once true.
    bool isDone() const { return done.load(std::memory_order_acquire); }

private:
    friend class CWorkerPool;
    std::atomic<bool> done{true};
};

class CWorkerPool {
public:
    CWorkerPool() = default;
    ~CWorkerPool();
    CWorkerPool(const CWorkerPool&) = delete;
    CWorkerPool& operator=(const CWorkerPool&) = delete;

    // Starts one worker per online core, at most maxThreads; nothing when already started.
    void start(int maxThreads);
    // Takes back every task not yet begun (they count as done without running) and joins.
    void stop();
    // Queues the tasks in this order, or runs them at once when there is no worker.
    void submit(CWorkerTask* const* tasks, int count);
    void wait(CWorkerTask& task);
    // Takes a queued task back before any worker begins it; it then counts as done without
    // having run. False when the task is running or done already.
    bool withdraw(CWorkerTask& task);
    // Withdraws the task, or waits for it when a worker has it.
    void settle(CWorkerTask& task);

private:
    void loop();
    static void* threadMain(void* pool);

    std::deque<CWorkerTask*> queue;
    std::mutex mutex;
    std::condition_variable ready;
    std::condition_variable finished;
    bool stopping = false;
    std::vector<pthread_t> threads;
};
