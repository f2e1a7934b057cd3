// The printer stream's time stamp: the local time packed into 32 bits.
#pragma once

#include <cstdint>
#include <ctime>

// Bits 0-4 hour, 5-10 minute, 11-15 second / 2, 16-21 year - 1980 (mod 64), 22 zero,
// 23-26 month 0-11, 27-31 day of month. Host order; the job header stores it big-endian.
uint32_t dateFromTime(const struct tm& local);

// dateFromTime of the current local time.
uint32_t date();
