// Keeps the printer awake while the filter is busy: a background thread writes a null
// command whenever nothing has been written for ten ticks (seconds), and every job starts
// and ends with a run of 32 null commands. It also owns the lock through which every write
// to the printer goes, so a null command always falls between two writes, never inside one.
#pragma once

#include "util/JobContext.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

class GDIPrinterWakener {
public:
    static constexpr int kCounterStart = 10;
    static constexpr unsigned kDefaultTickMicroseconds = 1000000;
    static constexpr int kShiftDataCommands = 32;

    // output: where the printer stream goes; cancel: the job's, which lets the output give up
    // a write the printer does not take. tickMicroseconds: the keep-alive thread's sleep
    // between two checks.
    GDIPrinterWakener(OutputSink& output, const CancelToken& cancel,
                      unsigned tickMicroseconds = kDefaultTickMicroseconds);
    // Stops and joins a thread still running; writes nothing.
    ~GDIPrinterWakener();
    GDIPrinterWakener(const GDIPrinterWakener&) = delete;
    GDIPrinterWakener& operator=(const GDIPrinterWakener&) = delete;

    void countDown();
    void resetCounter();
    int counter() const;
    // Called after every write of the main thread, successful or not.
    void setCheckpoint();

    // 32 null commands as one uninterrupted run; write errors are ignored.
    void sendShiftData();
    // Starts the thread, then sends the leading shift data. A thread that cannot be created
    // leaves the job without keep-alive; the shift data still goes out.
    void start();
    // Ends the thread (woken at once, then joined), then sends the closing shift data.
    void stop();
    static void* wakeProc(void* object);

    // Writes all bytes under the output lock and resets the idle counter before releasing
    // the lock. False when the output refuses bytes (errno tells why).
    bool write(const void* data, size_t length);

    // For tests. Set before start().
    void setTick(unsigned microseconds) { tickMicroseconds = microseconds; }
    bool running() const { return threadStarted; }

private:
    // The keep-alive's null command, written only if no write completed since the counter
    // ran out.
    void writeNullIfIdle();
    // Sleeps one tick or until stop() asks; true when the thread should end.
    bool sleepTick();
    void joinThread();

    std::atomic<int> counterValue{kCounterStart};
    std::atomic<bool> stopFlag{false};
    pthread_t thread{};
    bool threadStarted = false;

    OutputSink& output;
    const CancelToken& cancel;
    unsigned tickMicroseconds;
    std::mutex outputLock;
    std::mutex sleepLock;
    std::condition_variable sleepWake;
};
