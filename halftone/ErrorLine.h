// Fixed failure lines of the halftoning code, written straight to standard error where
// CUPS picks up "DEBUG:" lines; they never go to the diagnostic log.
#pragma once

// Formats the line and writes it with a single write(2), so it is never interleaved.
void writeErrorLine(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
