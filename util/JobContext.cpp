/*
 * Sends a job's stream bytes to a descriptor and its messages to a MessageSink.
 * FdOutputSink::write alternates poll and small writes until all bytes are taken, an error occurs,
 * or a cancelled job's reader stays idle too long. The JobLog methods format their arguments into
 * a bounded buffer and pass them on with a level; both error overloads meet in reportError, which
 * lets through one user error per JobLog.
 */
#include "util/JobContext.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstring>

bool FdOutputSink::write(const void* data, size_t length, const CancelToken& cancel)
{
    // Waits in slices so that a cancel is noticed while the printer takes nothing; pieces of
    // PIPE_BUF bytes never block once poll has reported room for them.
    constexpr int kSliceMilliseconds = 100;
    // Five slices of 100 ms: a cancelled write gives up after at most about half a second without
    // room. Slices before the cancel are not counted.
    constexpr int kCancelledSlices = 5;
    // Once given up, later writes fail at once instead of waiting again.
    if (abandoned) {
        errno = ECANCELED;
        return false;
    }
    if (fd < 0) { // poll would skip it and wait for ever
        errno = EBADF;
        return false;
    }
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    int idleSlices = 0;
    while (length > 0) {
        struct pollfd p = {fd, POLLOUT, 0};
        int ready = poll(&p, 1, kSliceMilliseconds);
        if (ready <= 0) {
            if (ready < 0 && errno != EINTR)
                return false;
            if (cancel.cancelled() && ++idleSlices >= kCancelledSlices) {
                abandoned = true;
                errno = ECANCELED;
                return false;
            }
            continue;
        }
        idleSlices = 0;
        // With PIPE_BUF at 4096, 10000 bytes go out as 4096, 4096 and 1808 if each write is taken
        // whole. A later failure does not undo the pieces already sent.
        ssize_t written = ::write(fd, bytes, length < PIPE_BUF ? length : PIPE_BUF);
        if (written > 0) {
            bytes += written;
            length -= static_cast<size_t>(written);
            continue;
        }
        if (written < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        // A zero return sets no errno, so one is supplied for the caller.
        if (written == 0)
            errno = EIO;
        return false;
    }
    return true;
}

namespace {

void sendFormatted(MessageSink& sink, MessageLevel level, const char* fmt, va_list ap)
{
    // Longer text is cut to 511 characters plus the terminator.
    char text[512];
    vsnprintf(text, sizeof text, fmt, ap);
    sink.message(level, text);
}

} // namespace

FaultText::FaultText(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
}

void JobLog::log(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    sendFormatted(sink, MessageLevel::Diagnostic, fmt, ap);
    va_end(ap);
}

void JobLog::fault(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    sendFormatted(sink, MessageLevel::Fault, fmt, ap);
    va_end(ap);
}

void JobLog::debug(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    sendFormatted(sink, MessageLevel::Debug, fmt, ap);
    va_end(ap);
}

void JobLog::info(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    sendFormatted(sink, MessageLevel::Info, fmt, ap);
    va_end(ap);
}

void JobLog::error(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    reportError(nullptr, fmt, ap);
    va_end(ap);
}

void JobLog::error(const FaultText& diagnostic, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    reportError(diagnostic.c_str(), fmt, ap);
    va_end(ap);
}

void JobLog::reportError(const char* diagnostic, const char* fmt, va_list ap)
{
    // Sent even when the user error below is suppressed, so later causes still reach the
    // diagnostic log.
    if (diagnostic)
        sink.message(MessageLevel::Fault, diagnostic);
    // The exchange is atomic: of two threads failing together, just one sees false and reports.
    if (!errorReported.exchange(true))
        sendFormatted(sink, MessageLevel::Error, fmt, ap);
}
