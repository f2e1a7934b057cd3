// The CUPS filter's diagnostic log, one per process as the filter runs one job per process:
// its start-up writes here, and its job's diagnostic lines through the CUPS message sink
// (util/CupsMessageSink); no stage writes here. Off unless the marker file exists; when on,
// time-stamped lines are appended to a fixed file under /tmp. No log call ever changes a
// result.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

extern FILE* gDebugFile;

void DebugStart();
void DebugEnd();
void CPSDebugLog(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void CPSDebugAssert_(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void CPSDebugLogV(const char* fmt, va_list ap) __attribute__((format(printf, 1, 0)));
void CPSDebugAssertV(const char* fmt, va_list ap) __attribute__((format(printf, 1, 0)));

// Test seam: the marker and log paths are fixed in the product; tests point them elsewhere
// so they never touch a /tmp file that another process owns.
void CPSDebugSetPathsForTesting(const char* markerPath, const char* logPath);
