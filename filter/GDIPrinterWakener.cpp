#include "filter/GDIPrinterWakener.h"

#include "filter/PrinterRecords.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <chrono>
#include <cstring>

GDIPrinterWakener::GDIPrinterWakener(int fd, unsigned tick) : outputFD(fd), tickMicroseconds(tick)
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
    bool ok = writeLocked(data, length);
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
    (void)writeLocked(kNullCommand, kNullCommandSize);
    resetCounter();
}

bool GDIPrinterWakener::writeLocked(const void* data, size_t length)
{
    // Waits in slices so that a cancel is noticed while the printer takes nothing; pieces of
    // PIPE_BUF bytes never block once poll has reported room for them.
    constexpr int kSliceMilliseconds = 100;
    constexpr int kCancelledSlices = 5;
    if (outputAbandoned) {
        errno = ECANCELED;
        return false;
    }
    if (outputFD < 0) { // poll would skip it and wait for ever
        errno = EBADF;
        return false;
    }
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    int idleSlices = 0;
    while (length > 0) {
        struct pollfd p = {outputFD, POLLOUT, 0};
        int ready = poll(&p, 1, kSliceMilliseconds);
        if (ready <= 0) {
            if (ready < 0 && errno != EINTR)
                return false;
            if (cancelFlag && *cancelFlag && ++idleSlices >= kCancelledSlices) {
                outputAbandoned = true;
                errno = ECANCELED;
                return false;
            }
            continue;
        }
        idleSlices = 0;
        ssize_t written = ::write(outputFD, bytes, length < PIPE_BUF ? length : PIPE_BUF);
        if (written > 0) {
            bytes += written;
            length -= static_cast<size_t>(written);
            continue;
        }
        if (written < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (written == 0)
            errno = EIO;
        return false;
    }
    return true;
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
