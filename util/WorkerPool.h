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

class WorkerTask {
public:
    virtual ~WorkerTask() = default;
    virtual void run() = 0;
    // True unless the task is queued or running; what run() wrote is visible once true.
    bool isDone() const { return done.load(std::memory_order_acquire); }

private:
    friend class WorkerPool;
    std::atomic<bool> done{true};
};

class WorkerPool {
public:
    WorkerPool() = default;
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Starts one worker per online core, at most maxThreads; nothing when already started.
    void start(int maxThreads);
    // Takes back every task not yet begun (they count as done without running) and joins.
    void stop();
    // Queues the tasks in this order, or runs them at once when there is no worker.
    void submit(WorkerTask* const* tasks, int count);
    void wait(WorkerTask& task);
    // Takes a queued task back before any worker begins it; it then counts as done without
    // having run. False when the task is running or done already.
    bool withdraw(WorkerTask& task);
    // Withdraws the task, or waits for it when a worker has it.
    void settle(WorkerTask& task);

private:
    void loop();
    static void* threadMain(void* pool);

    std::deque<WorkerTask*> queue;
    std::mutex mutex;
    std::condition_variable ready;
    std::condition_variable finished;
    bool stopping = false;
    std::vector<pthread_t> threads;
};
