/*
 * Turns a job's messages into prefixed lines on a descriptor, or hands them to the diagnostic log
 * for the Diagnostic and Fault levels. The result of a write is ignored, so the caller never
 * learns of a failure.
 */
#include "util/CupsMessageSink.h"

#include "util/CUPSDebug.h"

#include <unistd.h>

#include <cstdio>

namespace {

void writeLine(int fd, const char* prefix, const char* text)
{
    char line[600];
    int n = snprintf(line, sizeof line, "%s%s\n", prefix, text);
    if (n < 0)
        return;
    // snprintf returns the length the full line needs, which can exceed the buffer; the write is
    // capped at 599 bytes.
    size_t len = (size_t)n < sizeof line ? (size_t)n : sizeof line - 1;
    (void)!::write(fd, line, len);
}

} // namespace

void CupsMessageSink::message(MessageLevel level, const char* text)
{
    switch (level) {
    case MessageLevel::Debug:
        writeLine(fd, "DEBUG: ", text);
        break;
    case MessageLevel::Info:
        writeLine(fd, "INFO: ", text);
        break;
    case MessageLevel::Error:
        writeLine(fd, "ERROR: ", text);
        break;
    case MessageLevel::Diagnostic:
        // Passed through %s so that a percent sign in the text is not taken as a format.
        CPSDebugLog("%s", text);
        break;
    case MessageLevel::Fault:
        CPSDebugAssert_("%s", text);
        break;
    }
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
