/*
 * Appends time-stamped diagnostic lines to one process-wide stream, gDebugFile, which is null
 * while logging is off. DebugStart opens the stream if the marker file exists, falling back to
 * standard error, and DebugEnd closes it. Ordinary lines are dropped until DebugStart has run,
 * whereas an assert line calls DebugStart itself. Both kinds write their own prefix and leave the
 * text, newline and flush to finishLine.
 */
#include "util/CUPSDebug.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdarg>
#include <ctime>

FILE* gDebugFile = nullptr;

namespace {

const char* gMarkerPath = "/tmp/gdidebug";
const char* gLogPath = "/tmp/CUPSDebug.log";

const char kFallbackMessage[] = "DEBUG: Unable to open debug log for writing, switching to stderr\n";

// Opens the log for appending without following a symbolic link at its path, and opens
// it up to every user (jobs run as different users) through the descriptor, never by path.
FILE* openLog()
{
    // The umask may trim 0666 here, which is why fchmod sets the mode again below.
    int fd = open(gLogPath, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    // On success the stream owns the descriptor, so fclose closes both; on failure it is still
    // ours to close.
    FILE* f = fdopen(fd, "a");
    if (!f) {
        close(fd);
        return nullptr;
    }
    (void)fchmod(fd, 0666);
    setbuf(f, nullptr);
    return f;
}

// The caller's text, the one newline the log adds, and a flush so the line is on disk.
void finishLine(const char* fmt, va_list ap)
{
    vfprintf(gDebugFile, fmt, ap);
    fputc('\n', gDebugFile);
    fflush(gDebugFile);
}

} // namespace

// Keeps the pointers, not copies, so both strings must outlive their use; a log already open is
// unaffected.
void CPSDebugSetPathsForTesting(const char* markerPath, const char* logPath)
{
    gMarkerPath = markerPath;
    gLogPath = logPath;
}

void DebugStart()
{
    if (gDebugFile)
        return;
    struct stat st;
    if (stat(gMarkerPath, &st) != 0)
        return;
    gDebugFile = openLog();
    if (!gDebugFile) {
        (void)fwrite(kFallbackMessage, 1, sizeof kFallbackMessage - 1, stderr);
        gDebugFile = stderr;
    }
}

void DebugEnd()
{
    // Standard error is not ours to close; after a fallback it stays the log, and a later
    // DebugStart returns at once.
    if (gDebugFile && gDebugFile != stderr) {
        fclose(gDebugFile);
        gDebugFile = nullptr;
    }
}

void CPSDebugLog(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    CPSDebugLogV(fmt, ap);
    va_end(ap);
}

void CPSDebugLogV(const char* fmt, va_list ap)
{
    if (!gDebugFile)
        return;
    fputs("DEBUG:", gDebugFile);
    time_t now = time(nullptr);
    struct tm tmNow;
    localtime_r(&now, &tmNow);
    fprintf(gDebugFile, "%2.2d/%2.2d/%2.2d %2.2d:%2.2d.%4.4d (%d) ", tmNow.tm_mon + 1, tmNow.tm_mday,
            tmNow.tm_year + 1900, tmNow.tm_hour, tmNow.tm_min, tmNow.tm_sec, (int)getpid());
    finishLine(fmt, ap);
}

void CPSDebugAssert_(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    CPSDebugAssertV(fmt, ap);
    va_end(ap);
}

void CPSDebugAssertV(const char* fmt, va_list ap)
{
    DebugStart();
    if (!gDebugFile)
        return;
    int pid = (int)getpid();
    struct timeval tv;
    if (gettimeofday(&tv, nullptr) == 0) {
        time_t now = time(nullptr);
        struct tm tmNow;
        localtime_r(&now, &tmNow);
        fprintf(gDebugFile, "%2.2d/%2.2d/%2.2d %2.2d:%2.2d:%2.2d(%d) ", tmNow.tm_mon + 1, tmNow.tm_mday,
                tmNow.tm_year + 1900, tmNow.tm_hour, tmNow.tm_min, tmNow.tm_sec, pid);
    }
    fputs("ASSERT: ", gDebugFile);
    finishLine(fmt, ap);
}
