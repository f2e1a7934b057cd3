// Keeps the printer awake while the filter is busy: a background thread writes a null
// command whenever nothing has been written for ten ticks (seconds), and every job starts
// and ends with a run of 32 null commands. It also owns the lock through which every write
// to the printer goes, so a null command always falls between two writes, never inside one.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

class GDIPrinterWakener {
public:
    static constexpr int kCounterStart = 10;
    static constexpr unsigned kDefaultTickMicroseconds = 1000000;
    static constexpr int kShiftDataCommands = 32;

    // fd: where the printer stream goes (standard output in the filter, a pipe in tests).
    // tickMicroseconds: the keep-alive thread's sleep between two checks.
    explicit GDIPrinterWakener(int fd = 1, unsigned tickMicroseconds = kDefaultTickMicroseconds);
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

    // Writes all bytes under the output lock, retrying partial writes and interruptions, and
    // resets the idle counter before releasing the lock. False when the output refuses bytes
    // (errno tells why).
    bool write(const void* data, size_t length);

    // For tests and for a filter whose output is not descriptor 1. Set before start().
    void setOutput(int fd) { outputFD = fd; }
    void setTick(unsigned microseconds) { tickMicroseconds = microseconds; }
    // Once *flag is set (the job was cancelled), an output that takes no byte for half a
    // second is given up: that write and every later one fail at once instead of blocking
    // on a printer that no longer reads.
    void setCancelFlag(const volatile sig_atomic_t* flag) { cancelFlag = flag; }
    bool running() const { return threadStarted; }

private:
    bool writeLocked(const void* data, size_t length);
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

    int outputFD;
    unsigned tickMicroseconds;
    const volatile sig_atomic_t* cancelFlag = nullptr;
    bool outputAbandoned = false; // guarded by outputLock
    std::mutex outputLock;
    std::mutex sleepLock;
    std::condition_variable sleepWake;
};
