/*
 * Sends the printer stream to the PAPPL device, and turns the pipeline's messages and finished
 * pages into job state, log lines and the preview's go-ahead.
 */
#include "app/JobSinks.h"

#include "app/DeviceStatus.h"

#include <cerrno>

bool DeviceOutputSink::write(const void* data, size_t length, const CancelToken&)
{
    const char* bytes = static_cast<const char*>(data);
    while (length > 0) {
        // Cleared before each call, since one may fail without setting errno and an old value
        // would then pass for the cause.
        errno = 0;
        const ssize_t n = papplDeviceWrite(device, bytes, length);
        if (n <= 0) {
            // A network printer that closed the connection shows as a broken pipe; say what it is.
            if (errno == 0)
                errno = EIO;
            else if (errno == EPIPE)
                errno = ECONNRESET;
            connectionLost(job);
            return false;
        }
        // The device may take only part of the data: 1000 of 4096 bytes leave 3096 for the next
        // turn.
        bytes += n;
        length -= (size_t)n;
    }
    return true;
}

void JobMessageSink::message(MessageLevel level, const char* text)
{
    switch (level) {
    case MessageLevel::Error:
        papplJobSetMessage(job, "%s", text);
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", text);
        break;
    case MessageLevel::Info:
        papplLogJob(job, PAPPL_LOGLEVEL_INFO, "%s", text);
        break;
    case MessageLevel::Debug:
    case MessageLevel::Diagnostic:
    case MessageLevel::Fault:
        papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "%s", text);
        break;
    }
}

void JobMessageSink::pagePrinted(unsigned page, unsigned, const TonerUse&)
{
    preview.pagePrinted(page);
    // PAPPL adds this number to its count, so a page counts once whatever its copies.
    if (countPages)
        papplJobSetImpressionsCompleted(job, 1);
}
