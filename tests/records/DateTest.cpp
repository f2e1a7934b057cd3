#include "util/Date.h"

#include "records/PrinterRecords.h"

#include <gtest/gtest.h>

namespace {

struct tm makeTime(int year, int month1, int day, int hour, int minute, int second)
{
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month1 - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

TEST(Date, PackedFields)
{
    struct Case {
        struct tm time;
        uint32_t packed;
    } cases[] = {
        {makeTime(2026, 12, 14, 16, 27, 12), 0x75AE3370}, {makeTime(1980, 1, 1, 0, 0, 0), 0x08000000},
        {makeTime(1980, 1, 1, 0, 0, 1), 0x08000000},      // seconds are halved, rounded down
        {makeTime(2043, 12, 31, 23, 59, 59), 0xFDBFEF77}, // every field at its largest
        {makeTime(2044, 1, 1, 0, 0, 0), 0x08000000},      // the year wraps at 64
        {makeTime(2000, 2, 29, 12, 30, 60), 0xE894F3CC},  // a leap second still fits its field
    };
    for (const Case& c : cases)
        EXPECT_EQ(dateFromTime(c.time), c.packed) << std::hex << c.packed;
}

TEST(Date, StoredBigEndianInTheJobHeader)
{
    JobHeaderValues v;
    v.timeStamp = dateFromTime(makeTime(2026, 12, 14, 16, 27, 12));
    JOBCMDBUF buf;
    buildJobHeader(&buf, v);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&buf);
    EXPECT_EQ(b[20], 0x75);
    EXPECT_EQ(b[21], 0xAE);
    EXPECT_EQ(b[22], 0x33);
    EXPECT_EQ(b[23], 0x70);
}

TEST(Date, NowIsTheLocalTime)
{
    // Taken between two clock reads, so either of them matches unless a second boundary
    // fell in between, which the second read covers.
    time_t before = time(nullptr);
    uint32_t now = date();
    time_t after = time(nullptr);
    struct tm a {
    }, b{};
    ASSERT_TRUE(localtime_r(&before, &a));
    ASSERT_TRUE(localtime_r(&after, &b));
    EXPECT_TRUE(now == dateFromTime(a) || now == dateFromTime(b)) << std::hex << now;
}

} // namespace
