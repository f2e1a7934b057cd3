#include "util/Date.h"

uint32_t dateFromTime(const struct tm& t)
{
    // Each field is masked to its width so an out-of-range value cannot spill into its
    // neighbour (a leap second gives 30 in the 5-bit seconds field, which still fits).
    const uint32_t hour = static_cast<uint32_t>(t.tm_hour) & 0x1f;
    const uint32_t minute = static_cast<uint32_t>(t.tm_min) & 0x3f;
    const uint32_t halfSeconds = (static_cast<uint32_t>(t.tm_sec) / 2) & 0x1f;
    const uint32_t year = static_cast<uint32_t>(t.tm_year - 80) & 0x3f;
    const uint32_t month = static_cast<uint32_t>(t.tm_mon) & 0x0f;
    const uint32_t day = static_cast<uint32_t>(t.tm_mday) & 0x1f;
    return hour | minute << 5 | halfSeconds << 11 | year << 16 | month << 23 | day << 27;
}

uint32_t date()
{
    time_t now = time(nullptr);
    struct tm local {};
    // localtime_r: the keep-alive thread runs alongside, so no shared static result.
    if (!localtime_r(&now, &local))
        return 0;
    return dateFromTime(local);
}
