/*
 * Formats a printf-style line in a stack buffer and writes it to standard error without stdio
 * buffering.
 */
#include "halftone/ErrorLine.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>

void writeErrorLine(const char* fmt, ...)
{
    char line[256];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    // vsnprintf returns the untruncated length, so a 300-byte line is cut to 255 bytes.
    size_t len = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
    (void)!write(STDERR_FILENO, line, len);
}
