// The band memory a job keeps from page to page.
#include "planar/BandPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

bool zeroBytes(const uint8_t* buffer, size_t bytes)
{
    return buffer && std::all_of(buffer, buffer + bytes, [](uint8_t b) { return b == 0; });
}

} // namespace

// A buffer given back is the next one taken, as zeros again; new buffers are made only when
// more are in use at once than before, or when the bands grow.
TEST(BandPool, BuffersGivenBackAreTakenAgainAsZeros)
{
    BandPool pool;
    ASSERT_TRUE(pool.fit(1000));
    uint8_t* a = pool.take();
    uint8_t* b = pool.take();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_TRUE(zeroBytes(a, 1000) && zeroBytes(b, 1000));
    EXPECT_EQ(pool.made(), 2u);
    memset(a, 0xAB, 1000);
    pool.give(a);
    EXPECT_EQ(pool.take(), a);
    EXPECT_TRUE(zeroBytes(a, 1000)) << "a band starts as zeros";
    pool.give(a);
    pool.give(b);

    // Smaller bands keep the buffers; larger ones get new buffers.
    ASSERT_TRUE(pool.fit(500));
    uint8_t* c = pool.take();
    EXPECT_TRUE(c == a || c == b);
    pool.give(c);
    EXPECT_EQ(pool.made(), 2u);
    ASSERT_TRUE(pool.fit(4000));
    uint8_t* d = pool.take();
    memset(d, 0xCD, 4000); // written to its end: a buffer of the new size
    EXPECT_EQ(pool.made(), 3u);
    pool.give(d);
    EXPECT_TRUE(zeroBytes(pool.zeros(), 4000));
}
