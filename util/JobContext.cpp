#include "util/JobContext.h"

#include "util/CUPSDebug.h"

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
    constexpr int kCancelledSlices = 5;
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
        ssize_t written = ::write(fd, bytes, length < PIPE_BUF ? length : PIPE_BUF);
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

namespace {

void sendFormatted(MessageSink& sink, MessageLevel level, const char* fmt, va_list ap)
{
    char text[512];
    vsnprintf(text, sizeof text, fmt, ap);
    sink.message(level, text);
}

} // namespace

void JobLog::log(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    CPSDebugLogV(fmt, ap);
    va_end(ap);
}

void JobLog::fault(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    CPSDebugAssertV(fmt, ap);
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
    if (errorReported.exchange(true))
        return;
    va_list ap;
    va_start(ap, fmt);
    sendFormatted(sink, MessageLevel::Error, fmt, ap);
    va_end(ap);
}

namespace {

void writeLine(int fd, const char* prefix, const char* text)
{
    char line[600];
    int n = snprintf(line, sizeof line, "%s%s\n", prefix, text);
    if (n < 0)
        return;
    size_t len = (size_t)n < sizeof line ? (size_t)n : sizeof line - 1;
    (void)!::write(fd, line, len);
}

} // namespace

void CupsMessageSink::message(MessageLevel level, const char* text)
{
    static const char* const kPrefixes[] = {"DEBUG: ", "INFO: ", "ERROR: "};
    writeLine(fd, kPrefixes[static_cast<int>(level)], text);
}

void CupsMessageSink::attributes(const char* text)
{
    writeLine(fd, "ATTR: ", text);
}

void CupsMessageSink::pagePrinted(unsigned page, unsigned copies, const TonerUse&)
{
    char text[32];
    snprintf(text, sizeof text, "%u %u", page, copies);
    writeLine(fd, "PAGE: ", text);
}
