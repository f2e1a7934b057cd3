#include "stream/GDIPrinterWakener.h"

#include "records/PrinterRecords.h"

#include <chrono>
#include <cstring>

GDIPrinterWakener::GDIPrinterWakener(OutputSink& output, const CancelToken& cancel, unsigned tick)
    : output(output), cancel(cancel), tickMicroseconds(tick)
{
}

GDIPrinterWakener::~GDIPrinterWakener()
{
    // The thread reads this object; it must be gone before the object is.
    joinThread();
}

void GDIPrinterWakener::countDown()
{
    // Decrease only above zero, as one step, so a concurrent reset is never undone.
    int value = counterValue.load();
    while (value > 0 && !counterValue.compare_exchange_weak(value, value - 1)) {
    }
}

void GDIPrinterWakener::resetCounter()
{
    counterValue.store(kCounterStart);
}

int GDIPrinterWakener::counter() const
{
    return counterValue.load();
}

void GDIPrinterWakener::setCheckpoint()
{
    resetCounter();
}

bool GDIPrinterWakener::write(const void* data, size_t length)
{
    std::lock_guard<std::mutex> guard(outputLock);
    bool ok = output.write(data, length, cancel);
    // Reset before the lock is released: a keep-alive thread waiting for the lock while this
    // write was blocked must then find the output busy, not idle, and write nothing between
    // two pieces of a record.
    resetCounter();
    return ok;
}

void GDIPrinterWakener::writeNullIfIdle()
{
    std::lock_guard<std::mutex> guard(outputLock);
    if (counter() != 0)
        return; // a write completed while this thread waited for the lock
    (void)output.write(kNullCommand, kNullCommandSize, cancel);
    resetCounter();
}

void GDIPrinterWakener::sendShiftData()
{
    unsigned char run[kShiftDataCommands * kNullCommandSize];
    for (int i = 0; i < kShiftDataCommands; ++i)
        memcpy(run + i * kNullCommandSize, kNullCommand, kNullCommandSize);
    // Failures are left for the main thread's next write to report.
    (void)write(run, sizeof(run));
}

void GDIPrinterWakener::start()
{
    if (!threadStarted) {
        // Cleared before the thread exists, so it cannot see a stop left from an earlier job.
        stopFlag.store(false);
        threadStarted = pthread_create(&thread, nullptr, wakeProc, this) == 0;
    }
    sendShiftData();
}

void GDIPrinterWakener::stop()
{
    joinThread();
    sendShiftData();
}

void GDIPrinterWakener::joinThread()
{
    {
        std::lock_guard<std::mutex> guard(sleepLock);
        stopFlag.store(true);
    }
    sleepWake.notify_all();
    if (threadStarted) {
        pthread_join(thread, nullptr);
        threadStarted = false;
    }
}

bool GDIPrinterWakener::sleepTick()
{
    std::unique_lock<std::mutex> guard(sleepLock);
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(tickMicroseconds);
    return sleepWake.wait_until(guard, until, [this] { return stopFlag.load(); });
}

void* GDIPrinterWakener::wakeProc(void* object)
{
    GDIPrinterWakener* self = static_cast<GDIPrinterWakener*>(object);
    if (self->stopFlag.load())
        return nullptr;
    for (;;) {
        if (self->counter() == 0)
            self->writeNullIfIdle();
        self->countDown();
        if (self->sleepTick())
            return nullptr;
    }
}
